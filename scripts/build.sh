#!/bin/bash
# Builds lyrdump with warnings as errors, in one of four ways:
#   scripts/build.sh           the program, its tests and the benchmark
#                              generator, in build/
#   scripts/build.sh program   the program alone, in build/
#   scripts/build.sh release   as the first, optimised as the package is,
#                              in build-release/
#   scripts/build.sh asan      as the first, with AddressSanitizer and
#                              UndefinedBehaviorSanitizer, in build-asan/
# Each way sets every option it depends on: build/ configured one way is
# reconfigured, not taken as it is, the next.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
type=RelWithDebInfo
tests=ON
sanitize=OFF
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
*)
    echo "usage: scripts/build.sh [program|release|asan]" >&2
    exit 2
    ;;
esac
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DLYRDUMP_WERROR=ON \
    -DLYRDUMP_HARDEN=ON -DLYRDUMP_SANITIZE="$sanitize" \
    -DLYRDUMP_TESTS="$tests" -DLYRDUMP_BENCH="$tests" >/dev/null
cmake --build "$dir" -j "$(nproc)"
