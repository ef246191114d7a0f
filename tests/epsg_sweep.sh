#!/bin/bash
# Converts a line data set in every EPSG Lambert conformal conic system that
# GDAL writes into a shapefile's .prj, and compares what lyrdump writes with
# the true longitude/latitude, for the system described in four forms: the
# ESRI text ogr2ogr writes (esri), the same with white space between all its
# tokens (esri_spaced), OGC WKT1 (wkt1_gdal) and WKT2 (wkt2_2019, pretty).
#
#   bash tests/epsg_sweep.sh LYRDUMP             the check (status 0 or 1)
#   bash tests/epsg_sweep.sh LYRDUMP --summary   deviation per ellipsoid
#   bash tests/epsg_sweep.sh LYRDUMP --list      one line per system
#
# The systems are the projected ones of PROJ's proj.db whose conversion is
# one of the methods below, not deprecated. For each, four lines across the
# system's area of use (its two diagonals and two middle lines, 1% inside the
# bounding box) are written in the system's own geographic system, reprojected
# by ogr2ogr into the system, which writes the .prj, and read back by lyrdump.
# Every written end point must lie within 1e-3 degrees of arc of its source
# point on GRS 80 and WGS 84; on any other ellipsoid lyrdump's fixed one is
# wrong by the ellipsoids' difference, and within 1e-2 degrees is required.
# Arc, not longitude: near a pole a tiny error spans many degrees of it.
# Each other form's points must also lie within 2e-5 degrees (|dlon| and
# |dlat|) of the ESRI form's: the descriptions are the same system.
#
# The Michigan variant has no WKT1_GDAL text; its systems are counted as
# "noform" in that form and are not a failure.
#
# The "West Orientated" Lambert systems are left out: GDAL writes no ESRI
# text for them, and PROJ has no inverse for them. So is the near-conformal
# conic, which is not a conformal conic.
#
# Needs ogr2ogr (Debian gdal-bin), projinfo (proj-bin) and sqlite3; without
# them, or without proj.db, it exits with status 77, which CTest counts as
# skipped.
set -euo pipefail

SKIPPED=77
# An angle in sexagesimal degrees (D.MMSSsss), as proj.db gives many, to
# degrees; for the awk programs below.
DMS='
        function dms(v,    sign, d, m, sec) {
            sign = v < 0 ? -1 : 1
            v = v * sign
            d = int(v)
            m = int((v - d) * 100 + 1e-9)
            sec = ((v - d) * 100 - m) * 100
            return sign * (d + m / 60 + sec / 3600)
        }'
METHODS="'Lambert Conic Conformal (2SP)', 'Lambert Conic Conformal (1SP)',
         'Lambert Conic Conformal (2SP Michigan)',
         'Lambert Conic Conformal (2SP Belgium)'"

# Does the work for one system: prints one line for each form,
#   CODE METHOD ELLIPSOID SPAN ORIGIN FORM STATUS DEVIATION PLAIN APART
#   [MESSAGE]
# where SPAN is the larger side of the area of use in degrees, ORIGIN the
# distance in degrees of the latitude of origin from the area's middle (a
# long way to the origin carries the fixed ellipsoid's error), DEVIATION the
# largest distance of a written point from the true one in degrees of arc,
# PLAIN the largest |dlon| or |dlat| in degrees, and APART the largest
# |dlon| or |dlat| from the ESRI form's written point; STATUS is ok, over
# (the deviation exceeds the tolerance), apart (more than 2e-5 degrees from
# the ESRI form's points), refused (lyrdump stopped or wrote too few points),
# noform (projinfo has no such text: the Michigan variant in WKT1_GDAL) or
# noreproject (ogr2ogr failed: not lyrdump's fault, but a failure, since the
# system was not checked).
sweep_one()
{
    local lyrdump=$1 work=$2 code=$3 method=$4 geog=$5 ellipsoid=$6
    local west=$7 south=$8 east=$9 north=${10} pm=${11} pm_uom=${12}
    local pm_factor=${13} unit=${14} lat0=${15} lat0_uom=${16}
    local dir=$work/$code
    mkdir -p "$dir"

    # The points, in degrees east of Greenwich, and the same points in the
    # geographic system's own unit and prime meridian for ogr2ogr.
    awk -v w="$west" -v s="$south" -v e="$east" -v n="$north" \
        -v pm="$pm" -v pm_uom="$pm_uom" -v pm_factor="$pm_factor" \
        -v unit="$unit" -v points="$dir/points" -v json="$dir/in.geojson" '
        function wrap(lon) {
            while (lon > 180) lon -= 360
            while (lon < -180) lon += 360
            return lon
        }
        '"$DMS"'
        BEGIN {
            pmdeg = pm_uom == "9110" ? dms(pm) : pm * pm_factor
            if (e < w) e += 360
            dx = (e - w) * 0.01; dy = (n - s) * 0.01
            w += dx; e -= dx; s += dy; n -= dy
            if (s < -88) s = -88
            if (n > 88) n = 88
            mx = (w + e) / 2; my = (s + n) / 2
            split(w " " s " " e " " n " " w " " n " " e " " s " " \
                  w " " my " " e " " my " " mx " " s " " mx " " n, c, " ")
            printf "{\"type\":\"FeatureCollection\",\"features\":[" > json
            for (i = 0; i < 4; i++) {
                printf "%s{\"type\":\"Feature\",\"properties\":{\"id\":%d}," \
                       "\"geometry\":{\"type\":\"LineString\"," \
                       "\"coordinates\":[", (i ? "," : ""), i + 1 > json
                for (j = 0; j < 2; j++) {
                    lon = wrap(c[4 * i + 2 * j + 1]); lat = c[4 * i + 2 * j + 2]
                    printf "%.10f %.10f\n", lon, lat > points
                    printf "%s[%.12f,%.12f]", (j ? "," : ""),
                           wrap(lon - pmdeg) / unit, lat / unit > json
                }
                printf "]}}" > json
            }
            printf "]}\n" > json
        }'

    local tolerance=1e-2
    case $ellipsoid in
    GRS_1980 | WGS_84) tolerance=1e-3 ;;
    esac
    # The larger side of the area, and how far the latitude of origin lies
    # from the area's middle.
    local span
    span=$(awk -v w="$west" -v s="$south" -v e="$east" -v n="$north" \
        -v lat0="$lat0" -v lat0_uom="$lat0_uom" '
        '"$DMS"'
        BEGIN {
            if (e < w) e += 360
            d = e - w
            if (n - s > d) d = n - s
            if (lat0_uom == "9110") lat0 = dms(lat0)
            else if (lat0_uom == "9105") lat0 *= 0.9
            o = lat0 - (s + n) / 2
            printf "%.2f %.2f", d, o < 0 ? -o : o
        }')
    local head="$code $method $ellipsoid $span"
    local form

    if ! ogr2ogr -f "ESRI Shapefile" -s_srs "EPSG:$geog" -t_srs "EPSG:$code" \
        "$dir/out" "$dir/in.geojson" 2>"$dir/ogr.err"; then
        for form in esri esri_spaced wkt1_gdal wkt2_2019; do
            echo "$head $form noreproject - - - $(head -c 200 "$dir/ogr.err" |
                tr '\n' ' ')"
        done
        return
    fi
    mv "$dir/out/in.prj" "$dir/esri.prj"
    # White space of every kind before and after each bracket and comma
    # outside quoted text.
    awk 'BEGIN { RS = "\001"; ORS = "" }
        {
            quoted = 0
            for (i = 1; i <= length($0); i++) {
                c = substr($0, i, 1)
                if (c == "\"") quoted = !quoted
                if (!quoted && (c == "[" || c == "]" || c == ","))
                    printf " \r\n\t%s \n  ", c
                else
                    printf "%s", c
            }
        }' "$dir/esri.prj" >"$dir/esri_spaced.prj"
    # Both texts from one call, which is most of a system's time: WKT2 as
    # printed, WKT1 with its lines joined and their indentation dropped,
    # which is byte for byte what --single-line prints.
    : >"$dir/wkt1_gdal.prj"
    : >"$dir/wkt2_2019.prj"
    projinfo -o WKT1_GDAL,WKT2_2019 "EPSG:$code" 2>/dev/null | awk -v dir="$dir" '
        /^WKT1:GDAL string:$/ { out = dir "/wkt1_gdal.prj"; one = 1; next }
        /^WKT2:2019 string:$/ { out = dir "/wkt2_2019.prj"; one = 0; next }
        out == "" || $0 == "" { next }
        one { sub(/^[ \t]+/, ""); printf "%s", $0 > out; next }
        { print > out }' || true

    for form in esri esri_spaced wkt1_gdal wkt2_2019; do
        if ! grep -q '[[]' "$dir/$form.prj"; then
            local status=refused
            case $form/$method in
            wkt1_gdal/*Michigan*) status=noform ;;
            esac
            echo "$head $form $status - - - projinfo wrote no $form text"
            continue
        fi
        cp "$dir/$form.prj" "$dir/out/in.prj"
        if ! "$lyrdump" "$dir/out/in.shp" >"$dir/$form.doc" 2>"$dir/err"; then
            echo "$head $form refused - - - $(head -c 200 "$dir/err" |
                tr '\n' ' ')"
            continue
        fi
        # The written end points, in record order, against the source
        # points and the ESRI form's written points.
        local reference=/dev/null
        if [ "$form" != esri ] && [ -f "$dir/esri.doc" ]; then
            reference=$dir/esri.doc
        fi
        awk -v tolerance="$tolerance" -v head="$head $form" '
            FILENAME == ARGV[1] { lon[FNR] = $1; lat[FNR] = $2; nPoints = FNR
                                  next }
            # The line of xFrom, yFrom, xTo and yTo, each value in single
            # quotes; a value that is no plain number (nan, inf) is far off.
            /xFrom=/ {
                split($0, field, "\047")
                for (k = 2; k <= 8; k += 2) {
                    if (FILENAME == ARGV[2]) { esri[++nEsri] = field[k]; continue }
                    got[++nGot] = field[k]
                    if (field[k] !~ /^-?[0-9]+\.[0-9]+$/) bad = 1
                }
            }
            END {
                if (nGot != 2 * nPoints) {
                    printf "%s refused - - - %d coordinates written, %d expected\n",
                           head, nGot, 2 * nPoints
                    exit
                }
                worst = 0; plain = 0; apart = 0
                if (bad) { worst = 1e9; plain = 1e9; apart = 1e9; nPoints = 0 }
                for (i = 1; i <= nPoints; i++) {
                    dlon = got[2 * i - 1] - lon[i]
                    while (dlon > 180) dlon -= 360
                    while (dlon < -180) dlon += 360
                    dlat = got[2 * i] - lat[i]
                    # The distance on the sphere, in degrees of arc: a degree
                    # of longitude near a pole is a short way.
                    dx = dlon * cos(lat[i] * 3.141592653589793 / 180)
                    arc = sqrt(dx * dx + dlat * dlat)
                    if (dlon < 0) dlon = -dlon
                    if (dlat < 0) dlat = -dlat
                    # A NaN fails every comparison: count it as the worst.
                    if (!(arc <= 1e9)) { worst = 1e9; plain = 1e9; apart = 1e9
                                         break }
                    if (arc > worst) worst = arc
                    if (dlon > plain) plain = dlon
                    if (dlat > plain) plain = dlat
                    for (k = 2 * i - 1; k <= 2 * i && nEsri; k++) {
                        d = got[k] - esri[k]
                        if (d < 0) d = -d
                        if (!(d <= apart)) apart = d
                    }
                }
                status = worst <= tolerance ? "ok" : "over"
                if (status == "ok" && !(apart <= 2e-5)) status = "apart"
                printf "%s %s %.6g %.6g %s\n", head, status, worst, plain,
                       nEsri ? sprintf("%.6g", apart) : "-"
            }' "$dir/points" "$reference" "$dir/$form.doc"
    done
    rm -rf "$dir"
}

if [ "${1:-}" = --one ]; then
    shift
    sweep_one "$@"
    exit 0
fi

if [ "$#" -lt 1 ] || [ "$#" -gt 2 ]; then
    echo "usage: bash epsg_sweep.sh LYRDUMP [--summary | --list]" >&2
    exit 2
fi
lyrdump=$(realpath "$1")
mode=${2:-check}

for tool in ogr2ogr projinfo sqlite3; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit "$SKIPPED"
    fi
done
db=
while read -r dir; do
    if [ -z "$db" ] && [ -f "$dir/proj.db" ]; then
        db=$dir/proj.db
    fi
done < <(projinfo --searchpaths)
if [ -z "$db" ]; then
    echo "SKIP: no proj.db on PROJ's search path"
    exit "$SKIPPED"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One line per system: code, method, geographic system, ellipsoid, the
# largest of its areas of use (west south east north), the prime meridian
# (value, unit code, radians per unit, in degrees), degrees per unit of
# the geographic system's axes, and the latitude of origin (value, unit
# code): the first parameter of each of these methods.
sqlite3 -separator ' ' "$db" >"$work/systems" <<EOF
SELECT p.code, replace(c.method_name, ' ', '_'), g.code,
  replace(el.name, ' ', '_'),
  (SELECT e.west_lon || ' ' || e.south_lat || ' ' || e.east_lon || ' ' ||
          e.north_lat
     FROM usage u JOIN extent e
       ON e.auth_name = u.extent_auth_name AND e.code = u.extent_code
    WHERE u.object_table_name = 'projected_crs'
      AND u.object_auth_name = p.auth_name AND u.object_code = p.code
    ORDER BY (e.north_lat - e.south_lat) *
             (CASE WHEN e.east_lon >= e.west_lon THEN e.east_lon - e.west_lon
                   ELSE e.east_lon - e.west_lon + 360 END) DESC LIMIT 1),
  pm.longitude, pm.uom_code, ifnull(pu.conv_factor / deg.conv_factor, 0),
  au.conv_factor / deg.conv_factor, c.param1_value, c.param1_uom_code
FROM projected_crs p
JOIN conversion c
  ON c.auth_name = p.conversion_auth_name AND c.code = p.conversion_code
JOIN geodetic_crs g
  ON g.auth_name = p.geodetic_crs_auth_name AND g.code = p.geodetic_crs_code
JOIN geodetic_datum d ON d.auth_name = g.datum_auth_name AND d.code = g.datum_code
JOIN ellipsoid el
  ON el.auth_name = d.ellipsoid_auth_name AND el.code = d.ellipsoid_code
JOIN prime_meridian pm ON pm.auth_name = d.prime_meridian_auth_name
  AND pm.code = d.prime_meridian_code
JOIN unit_of_measure pu ON pu.auth_name = pm.uom_auth_name AND pu.code = pm.uom_code
JOIN axis ax ON ax.coordinate_system_auth_name = g.coordinate_system_auth_name
  AND ax.coordinate_system_code = g.coordinate_system_code
  AND ax.coordinate_system_order = 1
JOIN unit_of_measure au ON au.auth_name = ax.uom_auth_name AND au.code = ax.uom_code
JOIN unit_of_measure deg ON deg.auth_name = 'EPSG' AND deg.code = 9122
WHERE p.auth_name = 'EPSG' AND p.deprecated = 0 AND c.method_name IN ($METHODS)
ORDER BY p.code;
EOF
nSystems=$(wc -l <"$work/systems")
# The joins above must drop none: each system needs all its parts.
nListed=$(sqlite3 "$db" "SELECT count(*) FROM projected_crs p JOIN conversion c
    ON c.auth_name = p.conversion_auth_name AND c.code = p.conversion_code
    WHERE p.auth_name = 'EPSG' AND p.deprecated = 0
      AND c.method_name IN ($METHODS)")
if [ "$nSystems" -eq 0 ] || [ "$nSystems" -ne "$nListed" ]; then
    echo "FAIL: of the $nListed Lambert conformal conic systems in $db," \
        "$nSystems have an area of use, ellipsoid and units"
    exit 1
fi

start=$SECONDS
# A worker that died leaves no line: such a system is listed as "lost" in
# each form it left out.
xargs -P "$(nproc)" -L 1 bash "$0" --one "$lyrdump" "$work" \
    <"$work/systems" >"$work/lines" || true
awk 'FNR == NR { seen[$1 " " $6] = 1; print; next }
     {
         for (f = split("esri esri_spaced wkt1_gdal wkt2_2019", form, " ");
              f > 0; f--)
             if (!(($1 " " form[f]) in seen))
                 print $1, $2, $4, "-", "-", form[f], "lost", "-", "-", "-"
     }' "$work/lines" "$work/systems" | sort -k1,1n -k6,6 >"$work/results"
elapsed=$((SECONDS - start))

if [ "$mode" = --list ]; then
    cat "$work/results"
    exit 0
fi

# One line per form: how many systems came back within tolerance, how many
# have no text in that form, how many failed, and the largest deviation
# from the true position and from the ESRI form's points.
per_form()
{
    awk '
        BEGIN { split("esri esri_spaced wkt1_gdal wkt2_2019", form, " ") }
        { n[$6]++ }
        $7 == "ok" { ok[$6]++ }
        $7 == "noform" { none[$6]++ }
        $8 != "-" && $8 > worst[$6] { worst[$6] = $8; worstCode[$6] = $1 }
        $10 != "-" && $10 > apart[$6] { apart[$6] = $10 }
        END {
            for (f = 1; f <= 4; f++) {
                k = form[f]
                printf "%-12s %7d %7d %7d %7d %9.1e %-6s %9.1e\n", k, n[k],
                       ok[k], none[k], n[k] - ok[k] - none[k], worst[k],
                       worstCode[k], apart[k]
            }
        }' "$work/results"
}
FORMS_HEADER=$(printf '%-12s %7s %7s %7s %7s %9s %-6s %9s' form systems ok \
    noform failed largest in from_esri)

# Prints a table from lines "GROUP DEVIATION PLAIN" sorted by group, then by
# deviation; "-" for both is a system lyrdump did not convert.
table()
{
    awk '
        function flush() {
            if (name == "") return
            printf "%-30s %7d %9d %9s %9s %9s\n", name, n, m,
                   m ? sprintf("%.1e", d[int((m + 1) / 2)]) : "-",
                   m ? sprintf("%.1e", d[m]) : "-",
                   m ? sprintf("%.1e", plain) : "-"
        }
        # A leading "N:" only orders the groups.
        $1 != key {
            flush(); key = $1; name = key; sub(/^[0-9]:/, "", name)
            n = 0; m = 0; plain = 0
        }
        { n++ }
        $2 != "-" { d[++m] = $2; if ($3 > plain) plain = $3 }
        END { flush() }'
}

if [ "$mode" = --summary ]; then
    echo "Deviation from the true position in degrees of arc (the largest"
    echo "over a system's points), per form of the description; from_esri"
    echo "is the largest |dlon| or |dlat| from the ESRI form's points:"
    echo "$FORMS_HEADER"
    per_form
    echo
    echo "The ESRI form: median and max over the systems; 'plain' is the"
    echo "largest |dlon| or |dlat| in degrees. Per ellipsoid:"
    printf '%-30s %7s %9s %9s %9s %9s\n' ellipsoid systems converted \
        median max plain
    awk '$6 == "esri" { print $3, $8, $9 }' \
        "$work/results" | sort -k1,1 -k2,2g | table
    echo
    echo "GRS 1980 and WGS 84 by the larger side of the area of use:"
    printf '%-30s %7s %9s %9s %9s %9s\n' span systems converted median max \
        plain
    awk '$6 == "esri" && ($3 == "GRS_1980" || $3 == "WGS_84") {
             if ($4 < 5) b = "1:under_5_degrees"
             else if ($4 < 15) b = "2:5_to_15_degrees"
             else if ($4 < 40) b = "3:15_to_40_degrees"
             else b = "4:40_degrees_or_more"
             print b, $8, $9 }' \
        "$work/results" | sort -k1,1 -k2,2g | table
    echo
    echo "GRS 1980 and WGS 84 by the latitude of origin's distance from the"
    echo "middle of the area of use:"
    printf '%-30s %7s %9s %9s %9s %9s\n' distance systems converted median \
        max plain
    awk '$6 == "esri" && ($3 == "GRS_1980" || $3 == "WGS_84") {
             if ($5 < 2) b = "1:under_2_degrees"
             else if ($5 < 10) b = "2:2_to_10_degrees"
             else if ($5 < 30) b = "3:10_to_30_degrees"
             else b = "4:30_degrees_or_more"
             print b, $8, $9 }' \
        "$work/results" | sort -k1,1 -k2,2g | table
    echo
    echo "Selected systems (code method ellipsoid span origin form status" \
        "deviation plain from_esri):"
    for code in 2154 3034 3347 3978 3112 31370 21500 27572 6201 26191 \
        2263 32198; do
        grep "^$code " "$work/results" || true
    done
    echo
    echo "$nSystems systems in $elapsed s on $(nproc) cores"
    exit 0
fi

echo "$FORMS_HEADER"
per_form
nRuns=$(wc -l <"$work/results")
nOk=$(awk '$7 == "ok" || $7 == "noform"' "$work/results" | wc -l)
nFailed=$((nRuns - nOk))
if [ "$nFailed" -gt 0 ]; then
    echo
    echo "Runs that fail (code method ellipsoid span origin form status" \
        "deviation plain from_esri):"
    awk '$7 != "ok" && $7 != "noform"' "$work/results"
    echo
    awk '$7 != "ok" && $7 != "noform" { n[$2 " " $6 " " $7]++ }
         END { for (k in n) printf "%5d %s\n", n[k], k }' "$work/results" |
        sort -k2
fi
echo "EPSG Lambert systems: $nSystems in 4 forms, $nOk runs within" \
    "tolerance (or without such a text), $nFailed failed, in $elapsed s on" \
    "$(nproc) cores"
[ "$nFailed" -eq 0 ]
