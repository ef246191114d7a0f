#!/bin/bash
# Times --text utf-8 and --text ascii against the default on lyrgen's text
# set: N points (200k unless given) with four string fields, every value
# distinct and about a fifth of them outside ASCII, in UTF-8 as the .cpg
# says. Prints the CPUs and the load beside the figures, each command's
# mean time, its ratio to the default and its peak memory, then the time of
# --text ascii on 1, 2, 4, 8 threads and one for each CPU.
#   bash bench/text.sh [N]
# Builds the working tree in Release in build-release/ (scripts/build.sh
# release) and writes the data set to bench/data/text/.
set -euo pipefail
cd "$(dirname "$0")/.."
records=${1:-200000}
bash scripts/build.sh release >/dev/null
lyrdump=$PWD/build-release/lyrdump
dir=bench/data/text
mkdir -p "$dir"
build-release/bench/lyrgen text "$records" "$dir/text"
set_path=$dir/text.shp

echo "nproc $(nproc); load before: $(cut -d ' ' -f 1-3 /proc/loadavg)"
hyperfine --style basic -N --warmup 3 --min-runs 10 \
    --export-json "$dir/hyperfine.json" \
    "$lyrdump $set_path" \
    "$lyrdump --text utf-8 $set_path" \
    "$lyrdump --text ascii $set_path" >/dev/null
echo "load after: $(cut -d ' ' -f 1-3 /proc/loadavg)"
python3 - "$dir/hyperfine.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]["mean"]
for r in results:
    command = "lyrdump " + r["command"].split(" ", 1)[1]
    print("%-50s %9.1f ms  %6.2fx" % (command, r["mean"] * 1000,
                                       r["mean"] / base))
PY
for mode in "" "--text utf-8" "--text ascii"; do
    /usr/bin/time -f "peak memory ${mode:-default}: %M KiB" \
        "$lyrdump" $mode "$set_path" >/dev/null
done
echo "--text ascii by threads; load before: $(cut -d ' ' -f 1-3 /proc/loadavg)"
for threads in 1 2 4 8 "$(nproc)"; do
    hyperfine --style basic -N --warmup 1 --min-runs 8 \
        --export-json "$dir/threads.json" \
        "$lyrdump --threads $threads --text ascii $set_path" >/dev/null
    python3 - "$dir/threads.json" "$threads" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print("  %2s threads %9.1f ms" % (sys.argv[2], r["mean"] * 1000))
PY
done
echo "load after: $(cut -d ' ' -f 1-3 /proc/loadavg)"
