#!/bin/bash
# Builds lyrdump and its tests into build/ (or build-asan/ with "asan", with
# AddressSanitizer and UndefinedBehaviorSanitizer; build-tsan/ with "tsan",
# with ThreadSanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
flags=(-DLYRDUMP_WERROR=ON)
if [ "${1:-}" = asan ]; then
    dir=build-asan
    flags+=(-DLYRDUMP_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
if [ "${1:-}" = tsan ]; then
    dir=build-tsan
    flags+=(-DLYRDUMP_SANITIZE_THREADS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi
cmake -S . -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
