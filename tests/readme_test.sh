#!/bin/sh
# Checks that the README holds when followed: every excerpt of an example
# document in it is a run of that document's lines, the usage commands run
# as written, and the recipe for many data sets writes, for each generated
# data set, what a single run writes.
#
#   sh tests/readme_test.sh LYRDUMP SOURCE_DIR
#
# The recipe needs shapelib's tools (shpcreate, shpadd, dbfcreate, dbfadd;
# Debian: shapelib) to write its data sets; without them that part is left
# out and the script exits with status 77 once the rest has passed.
set -u

if [ "$#" -ne 2 ]; then
    echo "usage: sh readme_test.sh LYRDUMP SOURCE_DIR" >&2
    exit 2
fi
LYRDUMP=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
SOURCE_DIR=$(cd "$2" && pwd)
README=$SOURCE_DIR/README.md

nFailed=0
fail()
{
    printf 'FAIL: %s\n' "$*" >&2
    nFailed=$((nFailed + 1))
}

TMP=$(mktemp -d) || exit 2
trap 'rm -rf "$TMP"' EXIT

# Writes the fenced block that follows the n-th line matching the pattern in
# the README (counted from 1) to standard output.
block_after()
{
    awk -v pattern="$1" -v n="$2" '
        index($0, pattern) == 1 { if (++seen == n) bWant = 1; next }
        bWant && !bIn && /^```/ { bIn = 1; next }
        bIn && /^```/ { exit }
        bIn { print }
    ' "$README"
}

# Whether the lines of file $1 stand, one after the other, among those of $2.
is_excerpt()
{
    awk 'NR == FNR { want[nWant++] = $0; next }
         { have[nHave++] = $0 }
         END {
             if (nWant == 0) exit 1
             for (i = 0; i + nWant <= nHave; i++)
             {
                 for (k = 0; k < nWant && have[i + k] == want[k]; k++) {}
                 if (k == nWant) exit 0
             }
             exit 1
         }' "$1" "$2"
}

# The excerpts of the examples.
nExcerpts=0
i=1
while :; do
    marker=$(grep '^<!-- excerpt of ' "$README" | sed -n "${i}p")
    [ -n "$marker" ] || break
    example=$(printf '%s\n' "$marker" | sed 's/^<!-- excerpt of \([^ ,]*\).*/\1/')
    block_after '<!-- excerpt of ' "$i" >"$TMP/excerpt"
    if ! is_excerpt "$TMP/excerpt" "$SOURCE_DIR/$example"; then
        fail "README excerpt $i is not a run of lines of $example"
    fi
    nExcerpts=$((nExcerpts + 1))
    i=$((i + 1))
done
[ "$nExcerpts" -ge 2 ] || fail "fewer than two excerpts found in the README"
# The comparison must be able to fail.
printf '<layer>\n</layer>\n' >"$TMP/not-excerpt"
is_excerpt "$TMP/not-excerpt" "$SOURCE_DIR/examples/roads.txt" &&
    fail "the excerpt check accepts lines that are not in the example"

# The usage commands, from a copy of the repository's examples, with
# build/lyrdump in place; /tmp/ is the test's own.
mkdir "$TMP/repo" "$TMP/repo/build" "$TMP/tmp"
cp -R "$SOURCE_DIR/examples" "$TMP/repo/examples"
ln -s "$LYRDUMP" "$TMP/repo/build/lyrdump"
block_after '<!-- run by tests/readme_test.sh -->' 1 |
    sed "s#/tmp/#$TMP/tmp/#g" >"$TMP/usage.sh"
grep -q lyrdump "$TMP/usage.sh" || fail "no usage commands found in the README"
if ! (cd "$TMP/repo" && sh -e "$TMP/usage.sh" >"$TMP/usage.out" 2>&1); then
    fail "the usage commands fail: $(cat "$TMP/usage.out")"
fi
cmp -s "$TMP/tmp/roads.txt" "$SOURCE_DIR/examples/roads.txt" ||
    fail "the usage commands did not write the roads document"

# The version the README shows is the one the program prints, in the
# usage commands' comment and in the package's name.
printed=$("$LYRDUMP" --version)
shown=$(sed -n 's/^lyrdump --version  *# //p' "$TMP/usage.sh")
[ -n "$printed" ] && [ "$shown" = "$printed" ] ||
    fail "the README shows --version as \"$shown\", not \"$printed\""
grep -o 'lyrdump_[^ ]*_amd64\.deb' "$README" | sort -u >"$TMP/debs"
printf 'lyrdump_%s_amd64.deb\n' "${printed#lyrdump }" >"$TMP/deb"
cmp -s "$TMP/deb" "$TMP/debs" ||
    fail "the README names the package $(tr '\n' ' ' <"$TMP/debs")," \
        "not $(cat "$TMP/deb")"

# The README's lists of what building needs are bootstrap's.
sed -n '/^BUILD_PACKAGES=(/,/)/p' "$SOURCE_DIR/scripts/bootstrap.sh" |
    sed 's/^BUILD_PACKAGES=(//; s/).*//' | tr -s ' \n' '  ' |
    sed 's/^ //; s/ $//' >"$TMP/build-packages"
tr '\n' ' ' <"$README" | grep -o '`build-essential [^`]*`' | tr -d '`' |
    tr -s ' ' >"$TMP/listed-packages"
[ -s "$TMP/listed-packages" ] || fail "the README lists no build packages"
while IFS= read -r listed; do
    [ "$listed" = "$(cat "$TMP/build-packages")" ] ||
        fail "the README lists the build packages as \"$listed\", not" \
            "\"$(cat "$TMP/build-packages")\" as scripts/bootstrap.sh has them"
done <"$TMP/listed-packages"

# The build steps of the package and of the install from source configure
# the program alone, in a folder they then build, install or package from.
nBuilds=0
while :; do
    block_after '<!-- build steps, configured by' $((nBuilds + 1)) >"$TMP/steps.sh"
    [ -s "$TMP/steps.sh" ] || break
    nBuilds=$((nBuilds + 1))
    configure=$(grep '^cmake -S \. -B ' "$TMP/steps.sh")
    dir=$(printf '%s\n' "$configure" | sed 's/^cmake -S \. -B \([^ ]*\).*/\1/')
    if [ -z "$dir" ] || [ "$dir" = build ]; then
        fail "build steps $nBuilds configure no folder of their own: $configure"
        continue
    fi
    grep -v '^cmake -S ' "$TMP/steps.sh" | grep -E '^(sudo )?cmake |^cd ' |
        grep -v -e "--build $dir " -e "--install $dir " -e "cd $dir " >"$TMP/other" &&
        fail "build steps $nBuilds leave $dir: $(cat "$TMP/other")"
    # A machine may have no sudo: each such line names the command as root.
    if grep '^sudo ' "$TMP/steps.sh" | grep -v '# .*as root: ' >"$TMP/sudo"; then
        fail "build steps $nBuilds use sudo with no command for root: $(cat "$TMP/sudo")"
    fi
    args=$(printf '%s\n' "$configure" | sed 's/^cmake -S \. -B [^ ]*//')
    # shellcheck disable=SC2086
    if ! cmake -S "$SOURCE_DIR" -B "$TMP/configured" $args >"$TMP/cmake.out" 2>&1; then
        fail "build steps $nBuilds do not configure: $(tail -5 "$TMP/cmake.out")"
    else
        cmake --build "$TMP/configured" --target help >"$TMP/targets" 2>&1
        grep -q '^\.\.\. lyrdump$' "$TMP/targets" ||
            fail "build steps $nBuilds build no lyrdump"
        grep -q -e '^\.\.\. lyrdump_tests$' -e '^\.\.\. lyrgen$' "$TMP/targets" &&
            fail "build steps $nBuilds build the tests or the benchmark too"
    fi
    rm -rf "$TMP/configured"
done
[ "$nBuilds" -eq 2 ] || fail "$nBuilds sets of build steps found, not 2"

# The environment, as "What it is for" says: none without --exact or --to,
# PROJ's folder under --to.
PROJ_DATA=/nonexistent PROJ_LIB=/nonexistent "$LYRDUMP" \
    "$SOURCE_DIR/examples/roads.shp" >"$TMP/env.txt" 2>"$TMP/env.err"
cmp -s "$TMP/env.txt" "$SOURCE_DIR/examples/roads.txt" && [ ! -s "$TMP/env.err" ] ||
    fail "PROJ_DATA changes the default document"
grep -q 'PROJ_DATA=/nonexistent' "$README" ||
    fail "the README does not say what PROJ_DATA does"
if PROJ_DATA=/nonexistent "$LYRDUMP" --to EPSG:4326 \
    "$SOURCE_DIR/examples/roads.shp" >"$TMP/env.txt" 2>"$TMP/env.err" ||
    ! grep -q 'no database context specified' "$TMP/env.err"; then
    fail "PROJ_DATA=/nonexistent does not stop --to as the README says:" \
        "$(cat "$TMP/env.err")"
fi

# The recipe for many data sets.
for tool in shpcreate shpadd dbfcreate dbfadd; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is missing (Debian package shapelib): the recipe is not run"
        [ "$nFailed" -eq 0 ] || exit 1
        exit 77
    fi
done
block_after '<!-- recipe run by tests/readme_test.sh -->' 1 >"$TMP/recipe.sh"
grep -q 'lyrdump' "$TMP/recipe.sh" || fail "no recipe found in the README"

# Writes data set $1 of shape type $2 with $3 records.
make_set()
{
    mkdir -p "$(dirname "$1")"
    shpcreate "$1" "$2" && dbfcreate "$1" -s NAME 12 -n SIZE 8 2 || return 1
    k=0
    while [ "$k" -lt "$3" ]; do
        case "$2" in
        point) shpadd "$1" "$k" "$((k * 2))" ;;
        arc) shpadd "$1" 0 "$k" 1 "$((k + 1))" 2 "$k" ;;
        polygon) shpadd "$1" 0 0 "$k" 0 "$k" 1 0 0 ;;
        esac || return 1
        dbfadd "$1" "set $k" "$k.25" || return 1
        k=$((k + 1))
    done
}
work=$TMP/work
make_set "$work/data/a/points" point 40 &&
    make_set "$work/data/a/lines" arc 300 &&
    make_set "$work/data/b/parcels" polygon 120 &&
    make_set "$work/data/b/c/empty" polygon 0 &&
    make_set "$work/data/broken/broken" arc 3 ||
    fail "cannot write the data sets"
cp "$SOURCE_DIR/examples/roads."* "$work/data/b/c/"
# A data set of upper-case names, which lyrdump reads as any other.
mkdir "$work/data/b/d"
for ext in dbf prj shp shx; do
    upper=$(printf '%s' "$ext" | tr a-z A-Z)
    cp "$SOURCE_DIR/examples/roads.$ext" "$work/data/b/d/ROADS.$upper"
done
# A refused data set keeps the document of an earlier run.
rm "$work/data/broken/broken.dbf"
printf 'earlier\n' >"$work/data/broken/broken.txt"

(cd "$work" && PATH=$(dirname "$LYRDUMP"):$PATH sh "$TMP/recipe.sh" \
    >"$TMP/recipe.out" 2>"$TMP/recipe.err")
status=$?
[ "$status" -eq 123 ] ||
    fail "the recipe ends with status $status, not 123 for the refused set"
[ -s "$TMP/recipe.out" ] && fail "the recipe wrote to standard output"
# Some messages end without a line feed, so the name may follow on its line.
grep -q 'data/broken/broken\.shp: refused$' "$TMP/recipe.err" ||
    fail "the refused data set is not named: $(cat "$TMP/recipe.err")"
[ "$(cat "$work/data/broken/broken.txt")" = earlier ] ||
    fail "the refused data set's earlier document was touched"
# The good data sets, one a line.
find "$work/data" -iname '*.shp' ! -path '*/broken/*' | sort >"$TMP/good-sets"
# Compares the document the recipe named $1 wrote for each good data set
# with a single run's, then removes it.
compare_with_single_runs()
{
    nSets=0
    while IFS= read -r shp; do
        nSets=$((nSets + 1))
        "$LYRDUMP" "$shp" >"$TMP/single" 2>"$TMP/single.err" ||
            fail "a single run on $shp fails"
        cmp -s "$TMP/single" "${shp%.*}.txt" ||
            fail "$1: the document of $shp differs from a single run's"
        case "$shp" in
        */roads.shp | */ROADS.SHP)
            cmp -s "${shp%.*}.txt" "$SOURCE_DIR/examples/roads.txt" ||
                fail "$1: the document of $shp is not examples/roads.txt"
            ;;
        esac
        rm -f "${shp%.*}.txt"
    done <"$TMP/good-sets"
    [ "$nSets" -eq 6 ] || fail "$1: $nSets data sets compared, not 6"
}
compare_with_single_runs xargs
checked="the recipe with xargs"

if command -v parallel >/dev/null 2>&1; then
    block_after '<!-- recipe with GNU parallel, run by' 1 >"$TMP/parallel.sh"
    grep -q 'parallel' "$TMP/parallel.sh" ||
        fail "no recipe with GNU parallel found in the README"
    (cd "$work" && PATH=$(dirname "$LYRDUMP"):$PATH sh "$TMP/parallel.sh" \
        >"$TMP/parallel.out" 2>"$TMP/parallel.err" </dev/null)
    status=$?
    # GNU parallel's status is the number of runs that failed.
    [ "$status" -eq 1 ] ||
        fail "the recipe with GNU parallel ends with status $status, not 1"
    [ "$(cat "$work/data/broken/broken.txt")" = earlier ] ||
        fail "GNU parallel: the refused data set's earlier document was touched"
    compare_with_single_runs "GNU parallel"
    checked="$checked, with GNU parallel"

    # Over ssh: a stand-in that runs the command as sshd does, in the login
    # directory, here one of its own, and with the login shell in SHELL,
    # which GNU parallel's remote worker runs each job with (a test run may
    # have no SHELL of its own); the data sets are under /shared.
    mkdir "$TMP/bin" "$TMP/home" "$TMP/node-home"
    cat >"$TMP/bin/ssh" <<'SSH'
#!/bin/sh
while [ "$#" -gt 0 ]; do
    case "$1" in
    -*) shift ;;
    *) break ;;
    esac
done
echo "$1" >>"$NODE_HOME/../ssh-hosts"
shift
[ "${1:-}" = "--" ] && shift
cd "$NODE_HOME" && SHELL=/bin/sh exec sh -c "$*"
SSH
    chmod +x "$TMP/bin/ssh"
    block_after '<!-- recipe over ssh, run by' 1 | sed "s#/shared#$work#g" |
        awk -v dir="$TMP" '/^[^ ]/ { n++ } { print > (dir "/ssh" n ".sh") }'
    [ -s "$TMP/ssh1.sh" ] && [ -s "$TMP/ssh2.sh" ] ||
        fail "not two recipes over ssh in the README"
    # Runs recipe $1 over ssh; $2 is what it is called in messages.
    run_over_ssh()
    {
        (cd "$work" && HOME=$TMP/home NODE_HOME=$TMP/node-home \
            PARALLEL_SSH=$TMP/bin/ssh PATH=$(dirname "$LYRDUMP"):$PATH \
            sh "$1" >"$TMP/ssh.out" 2>"$TMP/ssh.err" </dev/null)
        status=$?
    }
    for n in 1 2; do
        grep -q -- '--sshlogin node1,node2' "$TMP/ssh$n.sh" ||
            fail "recipe $n over ssh names no other machines"
        run_over_ssh "$TMP/ssh$n.sh"
        [ "$status" -eq 1 ] ||
            fail "recipe $n over ssh ends with status $status, not 1:" \
                "$(cat "$TMP/ssh.err")"
        compare_with_single_runs "recipe $n over ssh"
    done
    # Relative paths without --workdir fail, as the README says.
    grep -q -- '--workdir \. ' "$TMP/ssh2.sh" ||
        fail "the recipe over ssh with relative paths has no --workdir ."
    sed 's/--workdir \. //' "$TMP/ssh2.sh" >"$TMP/ssh3.sh"
    run_over_ssh "$TMP/ssh3.sh"
    grep -q '^Cannot write to data/' "$TMP/ssh.err" ||
        fail "relative paths over ssh without --workdir do not fail as" \
            "the README says: $(cat "$TMP/ssh.err")"
    grep -q node1 "$TMP/ssh-hosts" && grep -q node2 "$TMP/ssh-hosts" ||
        fail "the recipes over ssh ran nothing on node1 and node2"
    checked="$checked, over ssh"
fi

# Under Slurm: a stand-in for sbatch that runs each task of the array one
# after the other and refuses an array beyond MaxArraySize, as Slurm does.
# Its limit is 101 here, so that the 110 data sets below outgrow it as
# 1,002 outgrow Slurm's default of 1001.
mkdir -p "$TMP/bin" "$TMP/slurm/data"
cat >"$TMP/bin/sbatch" <<'SBATCH'
#!/bin/sh
array=
wrap=
while [ "$#" -gt 0 ]; do
    case "$1" in
    --array=*) array=${1#--array=} ;;
    --wrap=*) wrap=${1#--wrap=} ;;
    --wrap) shift; wrap=$1 ;;
    --cpus-per-task=*) ;;
    *) echo "sbatch stand-in: the recipe passes $1, which it does not take" >&2; exit 1 ;;
    esac
    shift
done
range=${array%%%*}
first=${range%-*}
last=${range#*-}
case "$first$last" in
'' | *[!0-9]*)
    echo "sbatch stand-in: --array=$array is not a range of task numbers" >&2
    exit 1
    ;;
esac
if [ "$last" -ge "$MAX_ARRAY_SIZE" ] || [ "$first" -gt "$last" ]; then
    echo "sbatch stand-in: --array=$array reaches past the array limit of $MAX_ARRAY_SIZE" >&2
    exit 1
fi
echo "Submitted batch job 1"
i=$first
while [ "$i" -le "$last" ]; do
    echo "$i" >>"$RUN_TASKS"
    SLURM_ARRAY_TASK_ID=$i sh -c "$wrap" || echo "$i" >>"$FAILED_TASKS"
    i=$((i + 1))
done
SBATCH
chmod +x "$TMP/bin/sbatch"
k=0
while [ "$k" -lt 110 ]; do
    mkdir "$TMP/slurm/data/$k"
    for ext in dbf prj shp shx; do
        cp "$SOURCE_DIR/examples/roads.$ext" "$TMP/slurm/data/$k/" || break
    done
    k=$((k + 1))
done
for ext in DBF PRJ SHP SHX; do
    mv "$TMP/slurm/data/7/roads.$(printf '%s' "$ext" | tr A-Z a-z)" \
        "$TMP/slurm/data/7/ROADS.$ext"
done
rm "$TMP/slurm/data/9/roads.dbf"
block_after '<!-- recipe with Slurm, run by' 1 | sed "s#/shared#$TMP/slurm#g" \
    >"$TMP/slurm.sh"
grep -q 'sbatch' "$TMP/slurm.sh" || fail "no recipe with Slurm found in the README"
: >"$TMP/failed-tasks"
(cd "$TMP/slurm" && MAX_ARRAY_SIZE=101 FAILED_TASKS=$TMP/failed-tasks \
    RUN_TASKS=$TMP/run-tasks PATH=$TMP/bin:$(dirname "$LYRDUMP"):$PATH sh -e "$TMP/slurm.sh" \
    >"$TMP/slurm.out" 2>"$TMP/slurm.err" </dev/null) ||
    fail "the recipe with Slurm fails: $(cat "$TMP/slurm.err")"
nSlurm=0
for txt in "$TMP"/slurm/data/*/*.txt; do
    [ -e "$txt" ] || continue
    nSlurm=$((nSlurm + 1))
    cmp -s "$txt" "$SOURCE_DIR/examples/roads.txt" ||
        fail "Slurm: $txt is not examples/roads.txt"
done
[ "$nSlurm" -eq 109 ] || fail "Slurm: $nSlurm documents written, not 109"
[ -e "$TMP/slurm/data/7/ROADS.txt" ] || fail "Slurm: ROADS.SHP was left out"
grep -q "data/9/roads\.shp: refused\$" "$TMP/slurm.err" ||
    fail "Slurm: the refused data set is not named: $(cat "$TMP/slurm.err")"
[ "$(wc -l <"$TMP/failed-tasks")" -eq 1 ] ||
    fail "Slurm: not one task failed, for the one refused data set"
# Fewer data sets than the lists at most make a task each, none idle on an
# empty list.
rm -rf "$TMP/slurm14"
mkdir -p "$TMP/slurm14/data"
k=0
while [ "$k" -lt 14 ]; do
    mkdir "$TMP/slurm14/data/$k"
    cp "$SOURCE_DIR/examples/roads."* "$TMP/slurm14/data/$k/"
    rm -f "$TMP/slurm14/data/$k/roads.txt"
    k=$((k + 1))
done
block_after '<!-- recipe with Slurm, run by' 1 | sed "s#/shared#$TMP/slurm14#g" \
    >"$TMP/slurm14.sh"
: >"$TMP/run-tasks14"
(cd "$TMP/slurm14" && MAX_ARRAY_SIZE=101 FAILED_TASKS=$TMP/failed-tasks14 \
    RUN_TASKS=$TMP/run-tasks14 PATH=$TMP/bin:$(dirname "$LYRDUMP"):$PATH \
    sh -e "$TMP/slurm14.sh" >"$TMP/slurm.out" 2>"$TMP/slurm.err" </dev/null) ||
    fail "the recipe with Slurm fails on 14 data sets: $(cat "$TMP/slurm.err")"
[ "$(wc -l <"$TMP/run-tasks14")" -eq 14 ] ||
    fail "Slurm: 14 data sets ran $(wc -l <"$TMP/run-tasks14") tasks, not 14"
[ "$(ls "$TMP"/slurm14/data/*/roads.txt | wc -l)" -eq 14 ] ||
    fail "Slurm: 14 data sets did not make 14 documents"
checked="$checked and under Slurm"
echo "$nExcerpts excerpts, the usage commands, $nBuilds sets of build steps and $checked on $nSets data sets checked"

if [ "$nFailed" -ne 0 ]; then
    printf '%s\n' "failed checks: $nFailed" >&2
    exit 1
fi
exit 0
