#!/bin/bash
# Builds lyrdump with warnings as errors, in one of five ways:
#   scripts/build.sh           the program, its tests and the benchmark
#                              generator, in build/
#   scripts/build.sh program   the program alone, in build/
#   scripts/build.sh release   as the first, optimised as the package is,
#                              in build-release/
#   scripts/build.sh asan      as the first, with AddressSanitizer and
#                              UndefinedBehaviorSanitizer, in build-asan/
#   scripts/build.sh tsan      as the first, with ThreadSanitizer, in
#                              build-tsan/
#   scripts/build.sh tsa       the program alone with clang, its locking
#                              checked by clang's thread-safety analysis,
#                              in build-tsa/
# Each way sets every option it depends on: build/ configured one way is
# reconfigured, not taken as it is, the next.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
type=RelWithDebInfo
tests=ON
sanitize=OFF
sanitize_threads=OFF
thread_safety=OFF
compiler=()
case "${1:-}" in
"") ;;
program) tests=OFF ;;
release)
    dir=build-release
    type=Release
    ;;
asan)
    dir=build-asan
    type=Debug
    sanitize=ON
    ;;
tsan)
    dir=build-tsan
    sanitize_threads=ON
    ;;
tsa)
    dir=build-tsa
    tests=OFF
    thread_safety=ON
    compiler=(-DCMAKE_CXX_COMPILER=clang++-14)
    ;;
*)
    echo "usage: scripts/build.sh [program|release|asan|tsan|tsa]" >&2
    exit 2
    ;;
esac
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DLYRDUMP_WERROR=ON \
    -DLYRDUMP_HARDEN=ON -DLYRDUMP_SANITIZE="$sanitize" \
    -DLYRDUMP_SANITIZE_THREADS="$sanitize_threads" \
    -DLYRDUMP_TESTS="$tests" -DLYRDUMP_BENCH="$tests" \
    -DLYRDUMP_THREAD_SAFETY="$thread_safety" "${compiler[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
