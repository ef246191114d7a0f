#!/bin/bash
# Installs what is missing, builds everything and runs every test in build/;
# "release" builds and runs the same suite optimised as the package is, in
# build-release/, and "asan" under the sanitizers, in build-asan/; "tsan"
# runs the tests of the threaded record walk and of the archive members
# (which keep 3 blocks there) under ThreadSanitizer, in build-tsan/.
# --no-sweeps, after the build's name, leaves out the two EPSG sweeps,
# which .ci/run runs in the first build only: they check the conversions
# against PROJ and GDAL, and take most of a run's time.
#   scripts/test.sh [release|asan|tsan] [--no-sweeps]
set -euo pipefail
cd "$(dirname "$0")/.."
tests=()
if [ "${2:-}" = --no-sweeps ]; then
    tests+=(-E '^(epsg_sweep|exact_sweep)$')
elif [ -n "${2:-}" ]; then
    echo "usage: scripts/test.sh [release|asan|tsan] [--no-sweeps]" >&2
    exit 2
fi
case "${1:-}" in
"") dir=build ;;
release) dir=build-release ;;
asan)
    dir=build-asan
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
tsan)
    dir=build-tsan
    export TSAN_OPTIONS=halt_on_error=1:exitcode=66
    tests+=(-R 'ThreadsTest|WakeTest|PipelineTest|BudgetTest|RecordsAcrossTheReadBufferEnd|ArchiveTest|CrcRunsTest|ZippedTest.Archives|ExactTest.SameBytes')
    ;;
*)
    echo "usage: scripts/test.sh [release|asan|tsan] [--no-sweeps]" >&2
    exit 2
    ;;
esac
bash scripts/bootstrap.sh
bash scripts/build.sh "${1:-}"
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$(nproc)" \
    "${tests[@]}"
