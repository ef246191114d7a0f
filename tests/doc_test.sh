#!/bin/sh
# Checks what lyrdump says about itself against its manual page: --help, -h
# and --version, the usage message, that every message the sources can
# write to standard error is listed in the page's DIAGNOSTICS section, and
# that --version, the page's header, NEWS.md and the package's changelog
# name the same newest release.
#
#   sh tests/doc_test.sh LYRDUMP SOURCE_DIR VERSION CHANGELOG
#
# LYRDUMP is the built binary, SOURCE_DIR the repository's root (with src/,
# doc/lyrdump.1 and NEWS.md), VERSION the project's version, as --version
# prints it, and CHANGELOG the Debian changelog the build made. Needs groff
# (Debian: groff-base) to read the page.
set -u

if [ "$#" -ne 4 ]; then
    echo "usage: sh doc_test.sh LYRDUMP SOURCE_DIR VERSION CHANGELOG" >&2
    exit 2
fi
LYRDUMP=$1
SOURCE_DIR=$2
VERSION=$3
CHANGELOG=$4
PAGE=$SOURCE_DIR/doc/lyrdump.1

nFailed=0
fail()
{
    printf 'FAIL: %s\n' "$*" >&2
    nFailed=$((nFailed + 1))
}

TMP=$(mktemp -d) || exit 2
trap 'rm -rf "$TMP"' EXIT

# Runs lyrdump with the given arguments; leaves stdout, stderr and the
# status in $TMP/out, $TMP/err and $status.
run()
{
    "$LYRDUMP" "$@" >"$TMP/out" 2>"$TMP/err" </dev/null
    status=$?
}

for option in --help -h; do
    run "$option"
    [ "$status" -eq 0 ] || fail "$option: status $status, not 0"
    [ -s "$TMP/out" ] || fail "$option: nothing on standard output"
    grep -qi usage "$TMP/out" || fail "$option: the text does not mention usage"
    [ -s "$TMP/err" ] && fail "$option: standard error is not empty"
done

# Every option stands in --help and in the page's OPTIONS section, each at
# the start of a line of its own.
run --help
cp "$TMP/out" "$TMP/help"
if command -v groff >/dev/null 2>&1; then
    groff -man -Tascii -P-c -P-b -P-u -rLL=4000n "$PAGE" 2>/dev/null |
        sed 's/.\x08//g' |
        awk '/^OPTIONS$/ { bIn = 1; next }
             /^[A-Z][A-Z ]*$/ { bIn = 0 }
             bIn' >"$TMP/options"
    for option in -h --help --version --threads -o --output --progress --exact --to --text --encoding --; do
        grep -Eq -e "^ *(-[-a-z]*[ =,][^ ]*,? )*$option([ =,]|\$)" "$TMP/help" ||
            fail "--help does not list $option"
        grep -Eq -e "^ *(-[-a-z]*[ =,][^ ]*,? )*$option([ =,]|\$)" "$TMP/options" ||
            fail "the OPTIONS section of doc/lyrdump.1 does not list $option"
    done
    grep -Eq -e '^ *--nothing' "$TMP/help" "$TMP/options" &&
        fail "the option search matches an option that is not there"
    # The SYNOPSIS's forms for a data set and for an archive take the same
    # options.
    groff -man -Tascii -P-c -P-b -P-u -rLL=4000n "$PAGE" 2>/dev/null |
        sed 's/.\x08//g' |
        awk '/^SYNOPSIS$/ { bIn = 1; next } /^[A-Z][A-Z ]*$/ { bIn = 0 } bIn' |
        sed 's/^ *//' >"$TMP/synopsis"
    grep ' dataset$' "$TMP/synopsis" | grep -o -- '-[-a-z0-9]*' >"$TMP/set-options"
    grep ' archive\.zip' "$TMP/synopsis" | grep -o -- '-[-a-z0-9]*' >"$TMP/zip-options"
    [ -s "$TMP/set-options" ] && cmp -s "$TMP/set-options" "$TMP/zip-options" ||
        fail "the SYNOPSIS's archive form takes $(tr '\n' ' ' <"$TMP/zip-options")," \
            "the data set's $(tr '\n' ' ' <"$TMP/set-options")"
fi

run --version
printf 'lyrdump %s\n' "$VERSION" >"$TMP/expected"
[ "$status" -eq 0 ] || fail "--version: status $status, not 0"
cmp -s "$TMP/expected" "$TMP/out" ||
    fail "--version: standard output is not exactly \"lyrdump $VERSION\\n\""
[ -s "$TMP/err" ] && fail "--version: standard error is not empty"

# The newest release, as every place that names it says.
newsHeading=$(grep -m 1 '^## ' "$SOURCE_DIR/NEWS.md")
newsVersion=$(printf '%s\n' "$newsHeading" | sed -n 's/^## \([^ ]*\) (\(.*\))$/\1/p')
newsDate=$(printf '%s\n' "$newsHeading" | sed -n 's/^## \([^ ]*\) (\(.*\))$/\2/p')
[ "$newsVersion" = "$VERSION" ] ||
    fail "NEWS.md's newest heading is \"$newsHeading\", not of $VERSION"
pageHeader=$(grep -m 1 '^\.TH ' "$PAGE")
[ "$pageHeader" = ".TH LYRDUMP 1 $newsDate \"lyrdump $VERSION\" \"User Commands\"" ] ||
    fail "the header of doc/lyrdump.1 is \"$pageHeader\", not of $VERSION on $newsDate"
changelogFirst=$(head -n 1 "$CHANGELOG")
[ "$changelogFirst" = "lyrdump ($VERSION) unstable; urgency=medium" ] ||
    fail "the changelog's newest entry is \"$changelogFirst\", not of $VERSION"
# One entry for each heading of NEWS.md, newest first, down to 1.0.0.
grep '^## ' "$SOURCE_DIR/NEWS.md" | sed 's/^## \([^ ]*\) .*/\1/' >"$TMP/news-versions"
sed -n 's/^lyrdump (\([^)]*\)) .*/\1/p' "$CHANGELOG" >"$TMP/changelog-versions"
cmp -s "$TMP/news-versions" "$TMP/changelog-versions" ||
    fail "the changelog's entries are not NEWS.md's:" \
        "$(tr '\n' ' ' <"$TMP/changelog-versions")"
[ "$(tail -n 1 "$TMP/news-versions")" = 1.0.0 ] ||
    fail "NEWS.md's oldest entry is not 1.0.0"
sort -t . -k 1,1nr -k 2,2nr -k 3,3nr -u "$TMP/news-versions" >"$TMP/news-sorted"
cmp -s "$TMP/news-versions" "$TMP/news-sorted" ||
    fail "NEWS.md's entries are not newest first, each once"
if command -v dpkg-parsechangelog >/dev/null 2>&1; then
    parsed=$(dpkg-parsechangelog -l "$CHANGELOG" -S Version 2>&1)
    [ "$parsed" = "$VERSION" ] ||
        fail "dpkg-parsechangelog reads the changelog's version as \"$parsed\""
fi

run
printf 'lyrdump xbase_file\n' >"$TMP/expected"
[ "$status" -eq 255 ] || fail "no argument: status $status, not 255"
cmp -s "$TMP/expected" "$TMP/err" ||
    fail "no argument: standard error is not exactly \"lyrdump xbase_file\\n\""
[ -s "$TMP/out" ] && fail "no argument: standard output is not empty"

# Prints, one a line, the fixed text of every message that the C++ sources
# given as arguments pass to Check(), fprintf(stderr, ...) or fputs(..., stderr).
# A part filled in at run time (a printf conversion, or a value joined to a
# literal with +) becomes the byte \003; line feeds and tabs become spaces.
# A message built into a std::string first and passed by name is found
# through the variable's definition in the same file.
extract_messages()
{
    awk '
    function flush_statement()
    {
        if (stmt ~ /[^ \t\n]/)
        {
            stmts[nStmts++] = stmt
        }
        stmt = ""
    }
    # The arguments of the call whose "(" is at iOpen, split at top-level
    # commas into args[1..n]; literals are opaque, held between \001 and \002.
    function split_args(s, iOpen,    i, c, depth, n, inLit)
    {
        n = 1
        args[1] = ""
        depth = 0
        inLit = 0
        for (i = iOpen + 1; i <= length(s); i++)
        {
            c = substr(s, i, 1)
            if (c == "\001") inLit = 1
            if (c == "\002") inLit = 0
            if (!inLit && (c == "(" || c == "[" || c == "{")) depth++
            if (!inLit && (c == ")" || c == "]" || c == "}"))
            {
                if (depth == 0) break
                depth--
            }
            if (!inLit && c == "," && depth == 0)
            {
                args[++n] = ""
                continue
            }
            args[n] = args[n] c
        }
        return n
    }
    # The message an expression makes: its literals with escapes undone,
    # anything computed between or around them turned into \003.
    function message_of(expr, bPrintf,    out, i, c, code, lit, inLit)
    {
        out = ""
        code = ""
        lit = ""
        inLit = 0
        for (i = 1; i <= length(expr); i++)
        {
            c = substr(expr, i, 1)
            if (c == "\001")
            {
                if (code ~ /[A-Za-z0-9_]/) out = out "\003"
                code = ""
                inLit = 1
                lit = ""
                continue
            }
            if (c == "\002")
            {
                out = out unescape(lit, bPrintf)
                inLit = 0
                continue
            }
            if (inLit) lit = lit c
            else code = code c
        }
        if (code ~ /[A-Za-z0-9_]/) out = out "\003"
        return out
    }
    function unescape(lit, bPrintf,    out, i, c, d)
    {
        out = ""
        for (i = 1; i <= length(lit); i++)
        {
            c = substr(lit, i, 1)
            if (c == "\\" && i < length(lit))
            {
                d = substr(lit, ++i, 1)
                if (d == "n" || d == "t" || d == "r") c = " "
                else c = d
            }
            else if (c == "%" && bPrintf)
            {
                if (substr(lit, i + 1, 1) == "%")
                {
                    i++
                }
                else
                {
                    # Flags, width, precision and length, then the letter.
                    while (i < length(lit) &&
                           substr(lit, i + 1, 1) ~ /[-+ #0-9.*hlLqjzt]/) i++
                    i++
                    c = "\003"
                }
            }
            out = out c
        }
        return out
    }
    function emit(msg)
    {
        gsub(/[ \t\n]+/, " ", msg)
        sub(/^ /, "", msg)
        sub(/ $/, "", msg)
        if (msg ~ /[A-Za-z]/) print msg
    }
    function statement_messages(s,    n, iCall, rest, name, expr, arg)
    {
        if (match(s, /(^|[^A-Za-z0-9_])Check[ \t\n]*\(/))
        {
            iCall = RSTART + RLENGTH - 1
            n = split_args(s, iCall)
            if (n >= 2) arg = args[2]
            else return
        }
        else if (match(s, /(^|[^A-Za-z0-9_])fprintf[ \t\n]*\([ \t\n]*stderr[ \t\n]*,/))
        {
            iCall = index(substr(s, RSTART), "(") + RSTART - 1
            n = split_args(s, iCall)
            if (n >= 2) emit(message_of(args[2], 1))
            return
        }
        else if (match(s, /(^|[^A-Za-z0-9_])fputs[ \t\n]*\(/))
        {
            iCall = RSTART + RLENGTH - 1
            n = split_args(s, iCall)
            if (n >= 2 && args[2] ~ /stderr/) arg = args[1]
            else return
        }
        else
        {
            return
        }
        if (index(arg, "\001"))
        {
            emit(message_of(arg, 0))
            return
        }
        # A message held in a string variable of this file.
        rest = arg
        while (match(rest, /[A-Za-z_][A-Za-z0-9_]*/))
        {
            name = substr(rest, RSTART, RLENGTH)
            rest = substr(rest, RSTART + RLENGTH)
            if (name in defs) emit(message_of(defs[name], 0))
        }
    }
    function end_file(    i, s, name, expr)
    {
        flush_statement()
        split("", defs)
        for (i = 0; i < nStmts; i++)
        {
            s = stmts[i]
            if (match(s, /std::string[ \t\n]+[A-Za-z_][A-Za-z0-9_]*[ \t\n]*=/) &&
                index(s, "\001"))
            {
                name = substr(s, RSTART, RLENGTH)
                sub(/^std::string[ \t\n]+/, "", name)
                sub(/[ \t\n]*=$/, "", name)
                defs[name] = substr(s, RSTART + RLENGTH)
            }
        }
        for (i = 0; i < nStmts; i++) statement_messages(stmts[i])
        split("", stmts)
        nStmts = 0
    }
    # Splits the file into statements at ";", "{" and "}", dropping comments
    # and keeping string literals whole between \001 and \002.
    FNR == 1 && NR > 1 { end_file() }
    {
        line = $0 "\n"
        for (i = 1; i <= length(line); i++)
        {
            c = substr(line, i, 1)
            c2 = substr(line, i, 2)
            if (state == "block")
            {
                if (c2 == "*/") { state = ""; i++ }
                continue
            }
            if (state == "str" || state == "chr")
            {
                if (c == "\\") { stmt = stmt c substr(line, i + 1, 1); i++; continue }
                if ((state == "str" && c == "\"") || (state == "chr" && c == "\047"))
                {
                    if (state == "str") stmt = stmt "\002"
                    state = ""
                    continue
                }
                if (state == "str") stmt = stmt c
                continue
            }
            if (c2 == "//") break
            if (c2 == "/*") { state = "block"; i++; continue }
            if (c == "\"") { state = "str"; stmt = stmt "\001"; continue }
            if (c == "\047") { state = "chr"; stmt = stmt "0"; continue }
            if (c == ";" || c == "{" || c == "}") { flush_statement(); continue }
            stmt = stmt c
        }
    }
    END { end_file() }
    ' "$@" | sort -u
}

# The DIAGNOSTICS section of the page as plain text on one line, with runs of
# white space made one space: line breaks and justification cannot matter,
# and the very wide line leaves nothing to hyphenate.
diagnostics_text()
{
    groff -man -Tascii -P-c -P-b -P-u -rLL=4000n "$PAGE" 2>/dev/null |
        sed 's/.\x08//g' |
        awk '/^DIAGNOSTICS$/ { bIn = 1; next }
             /^[A-Z][A-Z ]*$/ { bIn = 0 }
             bIn { printf "%s ", $0 }' |
        tr -s ' \t' '  '
    echo
}

# Whether a message, its run-time parts as \003, stands in the text on
# standard input; each run-time part stands for one to three words there.
message_listed()
{
    pattern=$(printf '%s\n' "$1" |
        sed -e 's/[][\\.*^$+?(){}|/]/\\&/g' \
            -e 's/\x03/[^ ]+( [^ ]+)?( [^ ]+)?/g')
    grep -Eq -e "$pattern"
}

# The page's loop over the data sets of a directory, run on a good data set
# and a refused one with an earlier document: that document stays, and no
# other file is left for the refused set.
if command -v groff >/dev/null 2>&1; then
    groff -man -Tascii -P-c -P-b -P-u "$PAGE" 2>/dev/null |
        sed 's/.\x08//g' |
        awk '/^EXAMPLES$/ { bIn = 1 } /^SEE ALSO$/ { bIn = 0 } bIn' |
        sed -n '/^ *for f in /,/^ *done$/p' >"$TMP/loop.sh"
    mkdir "$TMP/sets"
    for ext in dbf prj shp shx; do
        cp "$SOURCE_DIR/examples/roads.$ext" "$TMP/sets/roads.$ext"
        cp "$SOURCE_DIR/examples/roads.$ext" "$TMP/sets/broken.$ext"
    done
    rm "$TMP/sets/broken.dbf"
    printf 'earlier\n' >"$TMP/sets/broken.txt"
    if ! grep -q lyrdump "$TMP/loop.sh"; then
        fail "no loop over the data sets of a directory in the page's EXAMPLES"
    else
        binDir=$(cd "$(dirname "$LYRDUMP")" && pwd)
        (cd "$TMP/sets" && PATH=$binDir:$PATH \
            sh "$TMP/loop.sh" >"$TMP/loop.out" 2>"$TMP/loop.err")
        grep -q 'broken\.shp: refused$' "$TMP/loop.err" ||
            fail "the page's loop does not name the refused data set"
        [ "$(cat "$TMP/sets/broken.txt")" = earlier ] ||
            fail "the page's loop replaced a refused data set's document"
        cmp -s "$TMP/sets/roads.txt" "$SOURCE_DIR/examples/roads.txt" ||
            fail "the page's loop did not write the roads document"
        [ "$(ls "$TMP/sets" | wc -l)" -eq 9 ] ||
            fail "the page's loop left files behind:" $(ls "$TMP/sets")
    fi
fi

if ! command -v groff >/dev/null 2>&1; then
    fail "groff is needed to read doc/lyrdump.1 (Debian package groff-base)"
else
    diagnostics_text >"$TMP/diagnostics"
    extract_messages "$SOURCE_DIR"/src/*.cpp >"$TMP/messages"
    # The extraction and the search must both be able to see something.
    grep -qx 'lyrdump xbase_file' "$TMP/messages" ||
        fail "the usage message was not found in the sources"
    grep -q 'lyrdump xbase_file' "$TMP/diagnostics" ||
        fail "no DIAGNOSTICS section with the usage message in $PAGE"
    if message_listed 'A message lyrdump never writes' <"$TMP/diagnostics"; then
        fail "the DIAGNOSTICS search matches a message that is not there"
    fi
    nMessages=0
    while IFS= read -r message; do
        nMessages=$((nMessages + 1))
        if ! message_listed "$message" <"$TMP/diagnostics"; then
            fail "not in the DIAGNOSTICS section of doc/lyrdump.1:" \
                "$(printf '%s' "$message" | sed 's/\x03/.../g')"
        fi
    done <"$TMP/messages"
    echo "$nMessages messages of the sources checked against doc/lyrdump.1"
fi

if [ "$nFailed" -ne 0 ]; then
    printf '%s\n' "failed checks: $nFailed" >&2
    exit 1
fi
exit 0
