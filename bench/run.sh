#!/usr/bin/env bash
# Times lyrdump against shapelib's dumpers, ogr2ogr and the previous commit's
# lyrdump on generated data sets, and on 1, 2, 4, 8 and all CPUs' threads,
# then prints time ratios and peak memory.
#
#   bench/run.sh [--size 10k|200k|large|all] [--large] [--smoke]
#                [--base REV] [--no-base] [--no-rings]
#                [--limit [--rounds N] [--callgrind]]
#
# Default sizes are 10k and 200k records; --large adds about 1 GB of .shp.
# The projected polygons and the points of the largest size below "large"
# are also read from zip archives (zip -6 and zip -0), against unzip first,
# and the projected polygons converted with --exact, whose time is put
# beside the default's at one thread and at the default thread count.
# --smoke runs the 10k sets once each, for CI.  --base REV compares against
# REV instead of HEAD~1.  --no-rings leaves out the peak memory of huge
# rings.  --limit times only lyrlimit, lyrdump --threads 1, lyrdump and the
# base revision, interleaved, N rounds (7), on the 200k sets unless --size
# says otherwise; --callgrind adds their instruction counts at one thread.
# Data and results go to bench/data/ (not tracked).
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$BENCH_DIR/.." && pwd)
DATA_DIR=$BENCH_DIR/data
RESULTS_DIR=$DATA_DIR/results
BUILD_DIR=${LYRDUMP_BENCH_BUILD:-$BENCH_DIR/build}

SIZES="10k 200k"
SIZE_GIVEN=0
LIMIT=0
ROUNDS=7
CALLGRIND=0
SMOKE=0
RINGS=1
BASE_REV=HEAD~1
USE_BASE=1

usage()
{
    sed -n '2,20s/^# \{0,1\}//p' "$0" >&2
    exit 2
}

while [ $# -gt 0 ]; do
    case "$1" in
    --size)
        [ $# -ge 2 ] || usage
        case "$2" in
        10k | 200k | large) SIZES=$2 ;;
        all) SIZES="10k 200k large" ;;
        *) usage ;;
        esac
        SIZE_GIVEN=1
        shift
        ;;
    --limit) LIMIT=1 ;;
    --rounds)
        [ $# -ge 2 ] && [ "$2" -gt 0 ] 2>/dev/null || usage
        ROUNDS=$2
        shift
        ;;
    --callgrind) CALLGRIND=1 ;;
    --large) SIZES="$SIZES large" ;;
    --smoke) SMOKE=1 ;;
    --base)
        [ $# -ge 2 ] || usage
        BASE_REV=$2
        shift
        ;;
    --no-base) USE_BASE=0 ;;
    --no-rings) RINGS=0 ;;
    -h | --help) usage ;;
    *) usage ;;
    esac
    shift
done
if [ "$LIMIT" = 1 ]; then
    [ "$SIZE_GIVEN" = 1 ] || SIZES=200k
    RINGS=0
fi
if [ "$SMOKE" = 1 ]; then
    SIZES=10k
    RINGS=0
    ROUNDS=1
fi
SIZES=$(for size in 10k 200k large; do
    case " $SIZES " in *" $size "*) printf '%s ' "$size" ;; esac
done)

say()
{
    printf '\n== %s\n' "$*"
}

# Record counts per size.  Polygons average about 1.9 kB of .shp a record and
# lines about 0.9 kB, so "large" is roughly 1 GB of .shp for both; points
# are 28 bytes a record, so their large set is capped by the .dbf's size.
records()
{
    local kind=$1 size=$2
    case "$size" in
    10k) echo 10000 ;;
    200k) echo 200000 ;;
    large)
        case "$kind" in
        polygons) echo 540000 ;;
        lines) echo 1150000 ;;
        points) echo 4000000 ;;
        esac
        ;;
    esac
}

# hyperfine settings per size: warm-up runs, fewest and most timed runs.
# Every command is run once before timing (to check it works), so the page
# cache is warm even with no warm-up run.
hf_settings()
{
    if [ "$SMOKE" = 1 ]; then
        echo "0 1 1"
        return
    fi
    case "$1" in
    10k) echo "2 5 20" ;;
    200k) echo "0 3 10" ;;
    large) echo "0 2 3" ;;
    esac
}

# ogr2ogr is some ten times slower than lyrdump, so it gets its own
# hyperfine call with fewer runs: warm-up and timed runs per size.
ogr_settings()
{
    if [ "$SMOKE" = 1 ]; then
        echo "0 1"
        return
    fi
    case "$1" in
    10k) echo "1 3" ;;
    200k) echo "0 2" ;;
    large) echo "0 1" ;;
    esac
}

# Installs the tools this script runs, if any is missing.
install_tools()
{
    local missing=""
    command -v hyperfine >/dev/null || missing="$missing hyperfine"
    command -v shpdump >/dev/null || missing="$missing shapelib"
    command -v dbfdump >/dev/null || missing="$missing shapelib"
    command -v ogr2ogr >/dev/null || missing="$missing gdal-bin"
    command -v zip >/dev/null || missing="$missing zip"
    command -v unzip >/dev/null || missing="$missing unzip"
    [ -x /usr/bin/time ] || missing="$missing time"
    command -v cmake >/dev/null || missing="$missing cmake"
    if [ "$CALLGRIND" = 1 ]; then
        command -v valgrind >/dev/null || missing="$missing valgrind"
    fi
    command -v git >/dev/null || missing="$missing git"
    command -v c++ >/dev/null || missing="$missing build-essential"
    command -v pkg-config >/dev/null || missing="$missing pkg-config"
    pkg-config --exists shapelib 2>/dev/null || missing="$missing libshp-dev"
    pkg-config --exists proj 2>/dev/null || missing="$missing libproj-dev proj-data"
    [ -n "$missing" ] || return 0
    # Like apt's own output, this goes to standard error: standard output
    # is the benchmark's.
    say "installing:$missing" >&2
    local sudo=""
    if [ "$(id -u)" != 0 ]; then
        command -v sudo >/dev/null || {
            echo "run.sh: need$missing; install them or run as root" >&2
            exit 1
        }
        sudo=sudo
    fi
    $sudo apt-get update -q >&2
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q $missing >&2
}

# Configures and builds the given targets of source tree $1 in $2 (Release).
build_tree()
{
    local src=$1 dir=$2
    shift 2
    cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release \
        -DLYRDUMP_TESTS=OFF -DLYRDUMP_WERROR=OFF >"$dir.log" 2>&1 &&
        cmake --build "$dir" -j "$(nproc)" --target "$@" >>"$dir.log" 2>&1
}

# Builds lyrdump of revision $BASE_REV in a temporary worktree and sets
# BASE_BIN to it; leaves BASE_BIN empty if there is no such revision or it
# does not build.  The binary is kept, named by commit, for later runs.
build_base()
{
    local sha wt bin
    BASE_BIN=""
    sha=$(git -C "$ROOT" rev-parse --verify -q "$BASE_REV^{commit}") || return 0
    bin=$BUILD_DIR/lyrdump-$sha
    if [ -x "$bin" ]; then
        BASE_BIN=$bin
        return 0
    fi
    wt=$(mktemp -d "${TMPDIR:-/tmp}/lyrdump-base.XXXXXX")
    rmdir "$wt"
    git -C "$ROOT" worktree add -q --detach "$wt" "$sha" || return 0
    WORKTREE=$wt
    if [ -f "$wt/src/lyrdump.cpp" ] &&
        build_tree "$wt" "$BUILD_DIR/base" lyrdump; then
        cp "$BUILD_DIR/base/lyrdump" "$bin"
        BASE_BIN=$bin
    else
        echo "$BASE_REV ($sha) has no lyrdump or it does not build" \
            "(see $BUILD_DIR/base.log)"
    fi
    remove_worktree
    rm -rf "$BUILD_DIR/base"
}

# Removes the temporary worktree of the base revision, if there is one.
WORKTREE=""
remove_worktree()
{
    if [ -n "$WORKTREE" ]; then
        git -C "$ROOT" worktree remove --force "$WORKTREE" || true
        WORKTREE=""
    fi
}
trap remove_worktree EXIT

# Writes the data set of kind $1 and size $2 unless it is up to date.
# The no-.prj polygons share the files of the projected ones through hard
# links, so both read the same bytes from the same cache pages.
make_data()
{
    local kind=$1 size=$2 base n ext
    n=$(records "$kind" "$size")
    base=$DATA_DIR/$kind-$size
    if [ ! -f "$base.shp" ] || [ "$LYRGEN" -nt "$base.shp" ]; then
        echo "generating $kind-$size ($n records)"
        # Written under another name first: a stopped run leaves no .shp
        # that looks complete.
        "$LYRGEN" "$kind" "$n" "$base.part"
        for ext in dbf shx prj shp; do
            mv -f "$base.part.$ext" "$base.$ext"
        done
    fi
    if [ "$kind" = polygons ]; then
        local np=$DATA_DIR/polygons-noprj-$size
        if [ ! -f "$np.shp" ] || [ "$base.shp" -nt "$np.shp" ]; then
            rm -f "$np".*
            for ext in shp shx dbf; do
                ln "$base.$ext" "$np.$ext" 2>/dev/null ||
                    cp "$base.$ext" "$np.$ext"
            done
        fi
    fi
}

# Runs a command once with its output hashed; prints the hash, or "FAILED".
# This is also the run that warms the page cache for the timed runs.
try_once()
{
    local out
    if out=$(sh -c "$1" 2>/dev/null | md5sum); then
        echo "${out%% *}"
    else
        echo FAILED
    fi
}

# Times every command on data set $1 (size $2) with hyperfine.
time_set()
{
    local set=$1 size=$2 shp=$DATA_DIR/$1-$2.shp dbf=$DATA_DIR/$1-$2.dbf
    local tag=$set-$size warm min max hash
    read -r warm min max <<<"$(hf_settings "$size")"
    say "$tag: $(du -h "$shp" | cut -f1) .shp, $(du -h "$dbf" | cut -f1) .dbf"

    local lyr="'$LYRDUMP' '$shp' > /dev/null"
    local lyr_hash
    lyr_hash=$(try_once "'$LYRDUMP' '$shp'")
    if [ "$lyr_hash" = FAILED ]; then
        echo "lyrdump FAILED on $shp; not timed" >&2
        STATUS=1
        return 0
    fi
    local args=(-n lyrdump "$lyr")
    # lyrdump on each thread count, to /dev/null and to a file; the default
    # is the row above.
    local threads name
    for threads in $THREAD_COUNTS; do
        name="lyrdump --threads $threads"
        [ "$threads" = "$ALL_THREADS" ] && name="$name (all)"
        hash=$(try_once "'$LYRDUMP' --threads $threads '$shp'")
        [ "$hash" = "$lyr_hash" ] ||
            echo "output DIFFERS on $threads threads from the default"
        args+=(-n "$name" "'$LYRDUMP' --threads $threads '$shp' > /dev/null")
        args+=(-n "$name > file"
            "'$LYRDUMP' --threads $threads '$shp' > '$OUT_FILE'")
    done
    # PROJ's exact inverse of the projected polygons, at one thread and the
    # default, beside the default's rows above.
    if [ "$set" = polygons ]; then
        for threads in "" "--threads 1"; do
            args+=(-n "lyrdump --exact${threads:+ $threads}"
                "'$LYRDUMP' --exact $threads '$shp' > /dev/null")
        done
    fi
    args+=(-n "shpdump+dbfdump" "sh -c \"shpdump '$shp'; dbfdump '$dbf'\" > /dev/null")
    if [ -n "$BASE_BIN" ]; then
        hash=$(try_once "'$BASE_BIN' '$shp'")
        if [ "$hash" = FAILED ]; then
            echo "lyrdump $BASE_LABEL fails on this set; left out"
        else
            [ "$hash" = "$lyr_hash" ] && echo "output same as $BASE_LABEL" ||
                echo "output DIFFERS from $BASE_LABEL"
            args+=(-n "lyrdump $BASE_LABEL" "'$BASE_BIN' '$shp' > /dev/null")
        fi
    fi
    cut -d' ' -f1 /proc/loadavg >"$RESULTS_DIR/$tag.load"
    hyperfine --style basic --warmup "$warm" --min-runs "$min" \
        --max-runs "$max" --export-json "$RESULTS_DIR/$tag.json" "${args[@]}"
    rm -f "$OUT_FILE"

    if [ "$set" = polygons ] && [ "$HAVE_OGR" = 1 ]; then
        # No trial run here: at 200k records one ogr2ogr run takes minutes.
        local ogr="ogr2ogr -f GML /vsistdout/ '$shp' -t_srs EPSG:4326"
        read -r warm min <<<"$(ogr_settings "$size")"
        hyperfine --style basic --warmup "$warm" --runs "$min" \
            --export-json "$RESULTS_DIR/$tag.ogr.json" \
            -n "ogr2ogr GML" "$ogr > /dev/null" ||
            echo "ogr2ogr fails on this set; left out"
    fi
}

# Writes the data set $1 (size $2) zipped with zip -6 and stored (zip -0)
# into $ZIP_DIR, unless they are up to date.
make_archives()
{
    local base=$DATA_DIR/$1-$2 level archive
    for level in 6 0; do
        archive=$ZIP_DIR/$1-$2-$level.zip
        if [ ! -f "$archive" ] || [ "$base.shp" -nt "$archive" ]; then
            echo "zipping $1-$2 with zip -$level"
            rm -f "$archive"
            zip -q -j "-$level" "$archive" "$base.shp" "$base.shx" \
                "$base.dbf" "$base.prj"
        fi
    done
}

# Times lyrdump reading the data set $1 (size $2) in place from its
# archives against unzip -q into a folder followed by lyrdump there, at one
# thread and the default; the plain files, the table's base, beside them.
time_zipped()
{
    local set=$1 size=$2 tag=$1-$2-zip warm min max hash threads level
    local shp=$DATA_DIR/$1-$2.shp unpacked=$ZIP_DIR/unpacked
    read -r warm min max <<<"$(hf_settings "$size")"
    make_archives "$set" "$size"
    say "$tag: $(du -h "$ZIP_DIR/$set-$size-6.zip" | cut -f1) zip -6," \
        "$(du -h "$ZIP_DIR/$set-$size-0.zip" | cut -f1) zip -0"
    local lyr_hash
    lyr_hash=$(try_once "'$LYRDUMP' '$shp'")
    local args=(-n lyrdump "'$LYRDUMP' '$shp' > /dev/null"
        -n "lyrdump --threads 1" "'$LYRDUMP' --threads 1 '$shp' > /dev/null")
    for level in 6 0; do
        local archive=$ZIP_DIR/$set-$size-$level.zip
        for threads in "" "--threads 1"; do
            hash=$(try_once "'$LYRDUMP' $threads '$archive'")
            [ "$hash" = "$lyr_hash" ] ||
                echo "output DIFFERS from the plain files: zip -$level $threads"
            args+=(-n "zip -$level in place${threads:+ $threads}"
                "'$LYRDUMP' $threads '$archive' > /dev/null")
        done
    done
    for threads in "" "--threads 1"; do
        args+=(-n "unzip -6, then${threads:+ $threads}"
            "rm -rf '$unpacked' && unzip -q -d '$unpacked' '$ZIP_DIR/$set-$size-6.zip' && '$LYRDUMP' $threads '$unpacked/$set-$size.shp' > /dev/null")
    done
    cut -d' ' -f1 /proc/loadavg >"$RESULTS_DIR/$tag.load"
    hyperfine --style basic --warmup "$warm" --min-runs "$min" \
        --max-runs "$max" --export-json "$RESULTS_DIR/$tag.json" "${args[@]}"
    rm -rf "$unpacked"
}

# Prints lyrdump's peak resident set size on data set $1 in kilobytes, with
# the thread option $2 if given.
peak_rss()
{
    local opt=()
    [ -z "${2:-}" ] || opt=(--threads "$2")
    /usr/bin/time -v "$LYRDUMP" "${opt[@]}" "$1" 2>&1 >/dev/null |
        sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p'
}

# Prints the speed-up of each thread count over --threads 1, to /dev/null
# and to a file, with the load average when each set was timed.
print_threads_table()
{
    python3 - "$RESULTS_DIR" "$ALL_THREADS" "${SETS_RUN[@]}" <<'EOF'
import json, os, sys

results_dir, all_threads, tags = sys.argv[1], sys.argv[2], sys.argv[3:]
print("%-22s %5s %-9s %10s %8s %10s %8s" % ("data set", "load", "threads",
      "/dev/null", "speed-up", "file", "speed-up"))
for tag in tags:
    path = os.path.join(results_dir, tag + ".json")
    if not os.path.exists(path):
        continue
    with open(path) as f:
        found = {r["command"]: r["median"] for r in json.load(f)["results"]}
    with open(os.path.join(results_dir, tag + ".load")) as f:
        load = f.read().strip()
    def median(threads, to_file):
        name = "lyrdump --threads " + threads
        if threads == all_threads:
            name += " (all)"
        return found.get(name + (" > file" if to_file else ""))
    one, one_file = median("1", False), median("1", True)
    shown = set()
    for threads in ["1", "2", "4", "8", all_threads]:
        null, file = median(threads, False), median(threads, True)
        if null is None or file is None or threads in shown:
            continue
        shown.add(threads)
        label = threads + (" (all)" if threads == all_threads else "")
        print("%-22s %5s %-9s %9.3fs %7.2fx %9.3fs %7.2fx"
              % (tag, load, label, null, one / null, file, one_file / file))
EOF
}

# Prints --exact's time over the default's on the projected polygons, at
# one thread and at the default thread count.
print_exact_table()
{
    python3 - "$RESULTS_DIR" "${SETS_RUN[@]}" <<'EOF'
import json, os, sys

results_dir, tags = sys.argv[1], sys.argv[2:]
print("%-16s %5s %-9s %10s %10s %7s" % ("data set", "load", "threads",
      "default", "--exact", "ratio"))
for tag in tags:
    path = os.path.join(results_dir, tag + ".json")
    if not tag.startswith("polygons-") or "noprj" in tag or \
            tag.endswith("-zip") or not os.path.exists(path):
        continue
    with open(path) as f:
        found = {r["command"]: r["median"] for r in json.load(f)["results"]}
    with open(os.path.join(results_dir, tag + ".load")) as f:
        load = f.read().strip()
    one = "lyrdump --threads 1"
    if one not in found:
        one += " (all)"
    for label, plain, exact in (("1", one, "lyrdump --exact --threads 1"),
                                ("default", "lyrdump", "lyrdump --exact")):
        if plain in found and exact in found:
            print("%-16s %5s %-9s %9.3fs %9.3fs %6.2fx"
                  % (tag, load, label, found[plain], found[exact],
                     found[exact] / found[plain]))
EOF
}

# Prints the ratio table from the hyperfine JSON files in $RESULTS_DIR.
print_table()
{
    python3 - "$RESULTS_DIR" "${SETS_RUN[@]}" <<'EOF'
import json, os, sys

results_dir, tags = sys.argv[1], sys.argv[2:]
print("%-22s %-34s %9s %19s %5s" % ("data set", "command", "median",
                                     "min - max", "runs"))
for tag in tags:
    found = {}
    for suffix in (".json", ".ogr.json"):
        path = os.path.join(results_dir, tag + suffix)
        if os.path.exists(path):
            with open(path) as f:
                for r in json.load(f)["results"]:
                    found[r["command"]] = r
    if "lyrdump" not in found:
        continue
    base = found.pop("lyrdump")
    print("%-22s %-34s %8.3fs %8.3fs - %6.3fs %5d"
          % (tag, "lyrdump (seconds)", base["median"], base["min"],
             base["max"], len(base["times"])))
    # The range is that of the ratio over every pair of runs.
    for name, r in found.items():
        print("%-22s %-34s %8.2fx %8.2fx - %6.2fx %5d"
              % (tag, name, r["median"] / base["median"],
                 r["min"] / base["max"], r["max"] / base["min"],
                 len(r["times"])))
EOF
}

# Times lyrlimit, lyrdump --threads 1, lyrdump on its default thread count
# and the base revision's two on data set $1 (size $2), one run of each in
# turn for $ROUNDS rounds, so that a change of load falls on all of them;
# prints each command's fastest run and its ratio over lyrlimit's, with the
# load average before and after. The documents are compared first.
time_limit_set()
{
    local set=$1 size=$2 shp=$DATA_DIR/$1-$2.shp
    local want got
    want=$(try_once "'$LYRLIMIT' '$shp'")
    got=$(try_once "'$LYRDUMP' '$shp'")
    if [ "$want" != "$got" ]; then
        echo "$set-$size: lyrdump's document DIFFERS from lyrlimit's"
        STATUS=1
    fi
    local cmds=("lyrlimit" "'$LYRLIMIT' '$shp'"
        "lyrdump --threads 1" "'$LYRDUMP' --threads 1 '$shp'"
        "lyrdump" "'$LYRDUMP' '$shp'")
    if [ -n "$BASE_BIN" ]; then
        cmds+=("$BASE_LABEL --threads 1" "'$BASE_BIN' --threads 1 '$shp'"
            "$BASE_LABEL" "'$BASE_BIN' '$shp'")
    fi
    python3 - "$set-$size" "$ROUNDS" "$CALLGRIND" "${cmds[@]}" <<'EOF'
import subprocess, sys, time

tag, rounds, callgrind = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
names, commands = sys.argv[4::2], sys.argv[5::2]


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


before = load()
best = [float("inf")] * len(commands)
for _ in range(rounds):
    for i, command in enumerate(commands):
        start = time.perf_counter()
        subprocess.run(command + " > /dev/null", shell=True, check=True)
        best[i] = min(best[i], time.perf_counter() - start)
after = load()
# Instructions at one thread, which the load does not move.
counts = {}
if callgrind:
    for name, command in zip(names, commands):
        if "--threads 1" not in command and name != "lyrlimit":
            continue
        out = subprocess.run("valgrind --tool=callgrind "
                             "--callgrind-out-file=/dev/null " + command +
                             " 2>&1 > /dev/null", shell=True,
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            if "refs:" in line:
                counts[name] = int(line.split()[-1].replace(",", ""))
print("%-20s %-24s %8s %7s %15s %7s  load %s -> %s"
      % (tag, "command", "min", "/limit", "instructions", "/limit",
         before, after))
for name, seconds in zip(names, best):
    count = counts.get(name)
    ratio = ""
    if count is not None and "lyrlimit" in counts:
        ratio = "%.2fx" % (count / counts["lyrlimit"])
    print("%-20s %-24s %7.3fs %6.2fx %15s %7s"
          % (tag, name, seconds, seconds / best[0],
             "" if count is None else "{:,}".format(count), ratio))
EOF
}

# The limit comparison alone (--limit): every set of each size, then the
# script ends.
run_limit()
{
    say "lyrdump against lyrlimit: the fastest of $ROUNDS interleaved rounds"
    {
        echo "$(nproc) CPUs; load average $(cut -d' ' -f1-3 /proc/loadavg)" \
            "before the runs"
        for size in $SIZES; do
            for set in polygons polygons-noprj lines points; do
                time_limit_set "$set" "$size"
            done
        done
    } > >(tee "$RESULTS_DIR/limit.txt")
    exit "$STATUS"
}

install_tools
mkdir -p "$DATA_DIR" "$RESULTS_DIR" "$BUILD_DIR"
rm -f "$RESULTS_DIR"/*.json

say "building lyrdump and lyrgen (Release) in $BUILD_DIR"
if ! build_tree "$ROOT" "$BUILD_DIR/head" lyrgen; then
    echo "run.sh: lyrgen does not build; see $BUILD_DIR/head.log" >&2
    exit 1
fi
if ! build_tree "$ROOT" "$BUILD_DIR/head" lyrdump; then
    echo "run.sh: lyrdump does not build; see $BUILD_DIR/head.log" >&2
    exit 1
fi
if [ "$LIMIT" = 1 ] && ! build_tree "$ROOT" "$BUILD_DIR/head" lyrlimit; then
    echo "run.sh: lyrlimit does not build; see $BUILD_DIR/head.log" >&2
    exit 1
fi
LYRGEN=$BUILD_DIR/head/bench/lyrgen
LYRDUMP=$BUILD_DIR/head/lyrdump
LYRLIMIT=$BUILD_DIR/head/bench/lyrlimit
# Where the runs that write to a file put the document.
OUT_FILE=$DATA_DIR/document.txt

BASE_BIN=""
BASE_LABEL=$BASE_REV
if [ "$USE_BASE" = 1 ]; then
    say "building lyrdump of $BASE_REV"
    build_base
    if [ -z "$BASE_BIN" ]; then
        echo "no lyrdump of $BASE_REV; it is left out"
    fi
fi

HAVE_OGR=0
command -v ogr2ogr >/dev/null && HAVE_OGR=1

say "generating data in $DATA_DIR"
# Huge rings, for peak memory only: 48 polygons of 300,000 vertices (230 MB
# of .shp) and one of 10 million (160 MB).
make_rings()
{
    local base=$DATA_DIR/$1 n=$2 vertices=$3 ext
    if [ ! -f "$base.shp" ] || [ "$LYRGEN" -nt "$base.shp" ]; then
        echo "generating $1 ($n rings of $vertices vertices)"
        "$LYRGEN" rings "$n" "$base.part" "$vertices"
        for ext in dbf shx prj shp; do
            mv -f "$base.part.$ext" "$base.$ext"
        done
    fi
}
if [ "$RINGS" = 1 ]; then
    make_rings rings-48x300k 48 300000
    make_rings ring-1x10m 1 10000000
fi
LARGEST=10k
for size in 10k $SIZES; do
    for kind in polygons lines points; do
        make_data "$kind" "$size"
    done
    LARGEST=$size
done

STATUS=0
[ "$LIMIT" = 0 ] || run_limit

# The thread counts timed besides the default: 1, 2, 4, 8 and all CPUs.
ALL_THREADS=$(nproc)
THREAD_COUNTS=$(printf '%s\n' 1 2 4 8 "$ALL_THREADS" | sort -nu |
    awk -v all="$ALL_THREADS" '$1 <= all')
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)

STATUS=0
SETS_RUN=()
for size in $SIZES; do
    for set in polygons polygons-noprj lines points; do
        time_set "$set" "$size"
        SETS_RUN+=("$set-$size")
    done
done
# The zipped sets: the largest timed size but "large", whose archives would
# take minutes to make.
ZIP_DIR=$DATA_DIR/zip
mkdir -p "$ZIP_DIR"
ZIP_SIZE=10k
for size in $SIZES; do
    [ "$size" = large ] || ZIP_SIZE=$size
done
for set in polygons points; do
    time_zipped "$set" "$ZIP_SIZE"
    SETS_RUN+=("$set-$ZIP_SIZE-zip")
done

say "time of each command over lyrdump's (median; range over all run pairs)"
{
    echo "$ALL_THREADS CPUs; load average $LOAD_BEFORE before the runs," \
        "$(cut -d' ' -f1-3 /proc/loadavg) after"
    print_table
} | tee "$RESULTS_DIR/summary.txt"

say "speed-up over --threads 1 (median), to /dev/null and to a file"
{
    echo "$ALL_THREADS CPUs; load average (1 minute) when each set was timed"
    print_threads_table
} | tee -a "$RESULTS_DIR/summary.txt"

say "--exact over the default on the projected polygons (median)"
{
    echo "$ALL_THREADS CPUs; load average (1 minute) when each set was timed"
    print_exact_table
} | tee -a "$RESULTS_DIR/summary.txt"

say "lyrdump peak memory (max RSS) on its default and on 1, 16 and 64 threads"
{
    echo "$ALL_THREADS CPUs; load average $(cut -d' ' -f1-3 /proc/loadavg) before"
    printf '%-22s %12s %12s %12s %12s\n' "data set" default 1 16 64
    rss_sets=()
    for size in $(printf '%s\n' 10k "$LARGEST" | uniq); do
        for set in polygons polygons-noprj lines points; do
            rss_sets+=("$set-$size")
        done
    done
    [ "$RINGS" = 0 ] || rss_sets+=(rings-48x300k ring-1x10m)
    for set in "${rss_sets[@]}"; do
        printf '%-22s %9s kB %9s kB %9s kB %9s kB\n' "$set" \
            "$(peak_rss "$DATA_DIR/$set.shp")" \
            "$(peak_rss "$DATA_DIR/$set.shp" 1)" \
            "$(peak_rss "$DATA_DIR/$set.shp" 16)" \
            "$(peak_rss "$DATA_DIR/$set.shp" 64)"
    done
    echo "load average $(cut -d' ' -f1-3 /proc/loadavg) after"
    for set in polygons points; do
        zip=$ZIP_DIR/$set-$ZIP_SIZE-6.zip
        printf '%-22s %9s kB %9s kB %9s kB %9s kB\n' "$set-$ZIP_SIZE zip -6" \
            "$(peak_rss "$zip")" "$(peak_rss "$zip" 1)" \
            "$(peak_rss "$zip" 16)" "$(peak_rss "$zip" 64)"
    done
} | tee -a "$RESULTS_DIR/summary.txt"
echo "results: $RESULTS_DIR"
exit "$STATUS"
