#!/bin/bash
# Installs what is missing, builds everything and runs every test; "asan"
# runs the same suite under the sanitizers; "tsan" runs the tests of the
# threaded record walk under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
bash scripts/build.sh "${1:-}"
dir=build
if [ "${1:-}" = asan ]; then
    dir=build-asan
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
tests=()
if [ "${1:-}" = tsan ]; then
    dir=build-tsan
    export TSAN_OPTIONS=halt_on_error=1:exitcode=66
    tests=(-R 'ThreadsTest|PipelineTest|RecordsAcrossTheReadBufferEnd')
fi
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" "${tests[@]}"
