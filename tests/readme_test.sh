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
# Compares the document the recipe named $1 wrote for each good data set
# with a single run's, then removes it.
compare_with_single_runs()
{
    nSets=0
    for shp in "$work"/data/a/*.shp "$work"/data/b/*.shp "$work"/data/b/c/*.shp; do
        nSets=$((nSets + 1))
        "$LYRDUMP" "$shp" >"$TMP/single" 2>"$TMP/single.err" ||
            fail "a single run on $shp fails"
        cmp -s "$TMP/single" "${shp%.shp}.txt" ||
            fail "$1: the document of $shp differs from a single run's"
    done
    [ "$nSets" -eq 5 ] || fail "$1: $nSets data sets compared, not 5"
    cmp -s "$work/data/b/c/roads.txt" "$SOURCE_DIR/examples/roads.txt" ||
        fail "$1: the roads document is not examples/roads.txt"
    for shp in "$work"/data/a/*.shp "$work"/data/b/*.shp "$work"/data/b/c/*.shp; do
        rm -f "${shp%.shp}.txt"
    done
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
    checked="$checked and with GNU parallel"
fi
echo "$nExcerpts excerpts, the usage commands and $checked on $nSets data sets checked"

if [ "$nFailed" -ne 0 ]; then
    printf '%s\n' "failed checks: $nFailed" >&2
    exit 1
fi
exit 0
