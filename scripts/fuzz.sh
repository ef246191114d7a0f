#!/bin/bash
# Builds the fuzzing target into build-fuzz/ and fuzzes the whole program with
# data sets for SECONDS (60), on JOBS (1) processes. New inputs collect in
# build-fuzz/corpus, seeded from build-fuzz/seeds; a crash, leak, hang or
# undefined behaviour is saved under build-fuzz/artifacts/ and fails the run.
# Each input is converted on 1 thread and on THREADS (4), then on both
# again; runs that differ in status, document or messages are a finding.
#   scripts/fuzz.sh [SECONDS] [JOBS] [THREADS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
jobs=${2:-1}
export LYRDUMP_FUZZ_THREADS=${3:-4}
dir=build-fuzz

bash scripts/bootstrap.sh
cmake -S fuzz -B "$dir" -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$dir" -j "$(nproc)"

rm -rf "$dir/seeds" "$dir/artifacts"
"$dir/makeseeds" "$dir/seeds"
mkdir -p "$dir/corpus" "$dir/artifacts"

# Each process writes its data sets in a directory of its own under here.
shm=/dev/shm
if [ ! -w "$shm" ]; then
    shm=${TMPDIR:-/tmp}
fi
work=$(mktemp -d "$shm/lyrdump-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
export LYRDUMP_FUZZ_DIR="$work"
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

flags=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
       -max_len=65536 -dict=fuzz/dataset.dict -close_fd_mask=2
       -artifact_prefix="$dir/artifacts/" -print_final_stats=1)
if [ "$jobs" -gt 1 ]; then
    # Fork mode shares one time limit and one corpus between the processes;
    # timeouts and out-of-memory runs count as findings too.
    flags+=(-fork="$jobs" -ignore_crashes=0 -ignore_timeouts=0
            -ignore_ooms=0)
fi

status=0
"$dir/fuzz_dataset" "${flags[@]}" "$dir/corpus" "$dir/seeds" || status=$?

findings=$(find "$dir/artifacts" -type f | sort)
if [ "$status" -ne 0 ] || [ -n "$findings" ]; then
    echo "fuzz.sh: fuzz_dataset ended with status $status; findings:" >&2
    echo "${findings:-(none saved)}" >&2
    exit 1
fi
echo "fuzz.sh: no findings in ${seconds}s; corpus $(ls "$dir/corpus" | wc -l)" \
     "inputs in $dir/corpus"
