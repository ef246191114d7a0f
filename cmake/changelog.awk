# Writes the Debian changelog of the package from NEWS.md: an entry for each
# "## VERSION (YYYY-MM-DD)" heading, newest first as there, its "- " items
# as "*" items with their lines indented as Debian wants them and their
# backticks dropped. An entry's date is the release's, not the build's.
#
#   awk -v maintainer="NAME <ADDRESS>" -f cmake/changelog.awk NEWS.md
#
# A line of NEWS.md that fits none of these forms, or that is longer than
# 78 characters, stops it with status 1.

# The day YYYY-MM-DD at midnight UTC, as Debian's changelog writes a date.
function debian_date(ymd,    y, m, d, t, yy, dow)
{
    y = substr(ymd, 1, 4) + 0
    m = substr(ymd, 6, 2) + 0
    d = substr(ymd, 9, 2) + 0
    # The day of the week, 0 for Sunday (Sakamoto's method).
    split("0 3 2 5 0 3 5 1 4 6 2 4", t, " ")
    yy = m < 3 ? y - 1 : y
    dow = (yy + int(yy / 4) - int(yy / 100) + int(yy / 400) + t[m] + d) % 7
    return sprintf("%s, %02d %s %d 00:00:00 +0000",
                   substr("SunMonTueWedThuFriSat", dow * 3 + 1, 3), d,
                   substr("JanFebMarAprMayJunJulAugSepOctNovDec",
                          m * 3 - 2, 3), y)
}

function end_entry()
{
    if (version != "" && nItems == 0)
    {
        refuse("the entry of " version " lists nothing before")
    }
    if (version != "")
    {
        printf "\n -- %s  %s\n", maintainer, date
    }
}

function refuse(why)
{
    printf "NEWS.md:%d: %s: %s\n", NR, why, $0 > "/dev/stderr"
    bFailed = 1
    exit 1
}

/^## / {
    if ($0 !~ /^## [0-9]+\.[0-9]+\.[0-9]+ \([0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]\)$/)
    {
        refuse("not a heading \"## VERSION (YYYY-MM-DD)\"")
    }
    end_entry()
    if (version != "")
    {
        print ""
    }
    version = $2
    date = debian_date(substr($3, 2, 10))
    printf "lyrdump (%s) unstable; urgency=medium\n\n", version
    nItems = 0
    next
}
version == "" { next }
/^$/ { next }
# Debian's changelog lines are 80 characters at most, two more than here.
length($0) > 78 { refuse("longer than 78 characters") }
/^- / {
    gsub(/`/, "")
    print "  * " substr($0, 3)
    nItems++
    next
}
/^  [^ ]/ && nItems > 0 {
    gsub(/`/, "")
    print "    " substr($0, 3)
    next
}
{ refuse("neither an item \"- \" nor its next line, indented by two spaces") }

END {
    if (bFailed)
    {
        exit 1
    }
    if (version == "")
    {
        printf "NEWS.md: no heading \"## VERSION (YYYY-MM-DD)\"\n" > "/dev/stderr"
        exit 1
    }
    end_entry()
}
