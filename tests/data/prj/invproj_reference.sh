#!/bin/bash
# Rewrites invproj_reference.txt: for each system, the PROJ string of its
# .prj here on lyrdump's fixed ellipsoid (a = 6378137 m, e = 0.0818879), and
# invproj's longitude/latitude for a grid of projected points across the
# system's area (points PROJ places at a quarter, half and three quarters of
# the area's width and height, rounded to thousands of the system's unit).
# Angles are degrees from Greenwich: a grad value is times 0.9 and the prime
# meridian is in lon_0. Needs invproj and cs2cs (Debian proj-bin).
set -euo pipefail
cd "$(dirname "$0")"

FIXED="+proj=lcc +a=6378137 +e=0.0818879"
# code | the system's parameters as its .prj here gives them | area of use
# (west south east north, degrees) | the descriptions here of that system
# (all of its forms convert to the same points).
SYSTEMS=(
    "31370|+lat_1=51.1666672333333 +lat_2=49.8333339 +lat_0=90 +lon_0=4.36748666666667 +x_0=150000.013 +y_0=5400088.438 +units=m|2.5 49.5 6.4 51.51|31370.prj 31370.*.prj"
    "21500|+lat_1=49.8333333333333 +lat_2=51.1666666666667 +lat_0=90 +lon_0=4.367975 +x_0=150000 +y_0=5400000 +units=m|2.5 49.5 6.4 51.51|21500.prj"
    "3204|+lat_1=-60.6666666666667 +lat_2=-63.3333333333333 +lat_0=-90 +lon_0=-66 +x_0=0 +y_0=0 +units=m|-72 -64 -60 -60|3204.prj"
    "27572|+lat_1=46.8 +lat_0=46.8 +lon_0=2.33722917 +k_0=0.99987742 +x_0=600000 +y_0=2200000 +units=m|-4.87 42.33 8.23 51.14|27572.prj 27572.*.prj"
    "26191|+lat_1=33.3 +lat_0=33.3 +lon_0=-5.4 +k_0=0.999625769 +x_0=500000 +y_0=300000 +units=m|-9.85 31.49 -1.01 35.97|26191.prj"
    "6201|+lat_1=44.1833333333333 +lat_2=45.7 +lat_0=43.3166666666667 +lon_0=-84.3333333333333 +k_0=1.0000382 +x_0=609601.219202438 +y_0=0 +units=us-ft|-87.06 43.8 -82.27 45.92|6201.prj 6201.*.prj"
    "2263|+lat_1=41.0333333333333 +lat_2=40.6666666666667 +lat_0=40.1666666666667 +lon_0=-74 +x_0=300000 +y_0=0 +units=us-ft|-74.26 40.47 -71.8 41.3|2263.*.prj 2263+5703.*.prj"
    "3112|+lat_1=-18 +lat_2=-36 +lat_0=0 +lon_0=134 +x_0=0 +y_0=0 +units=m|112.85 -43.7 153.69 -9.86|3112.*.prj"
    "3347|+lat_1=49 +lat_2=77 +lat_0=63.390675 +lon_0=-91.8666666666667 +x_0=6200000 +y_0=3000000 +units=m|-141.01 38.21 -40.73 86.46|3347+6360.*.prj"
)

{
    echo "# invproj on lyrdump's fixed ellipsoid; written by invproj_reference.sh."
    echo "# Each block: the command, then lines 'x y -> longitude latitude'."
    for system in "${SYSTEMS[@]}"; do
        IFS='|' read -r code params area files <<<"$system"
        read -r west south east north <<<"$area"
        command="invproj -f %.10f $FIXED $params"
        echo
        # shellcheck disable=SC2086 # the patterns are to be expanded
        set -- $files
        echo "EPSG:$code ($*)"
        echo "$command"
        for fy in 0.25 0.5 0.75; do
            for fx in 0.25 0.5 0.75; do
                awk -v w="$west" -v s="$south" -v e="$east" -v n="$north" \
                    -v fx="$fx" -v fy="$fy" \
                    'BEGIN { printf "%.6f %.6f\n", s + (n - s) * fy,
                                                   w + (e - w) * fx }'
            done
        done | cs2cs -f %.3f EPSG:4326 "EPSG:$code" |
            awk '{ printf "%d %d\n", $1 / 1000 + ($1 < 0 ? -0.5 : 0.5),
                                     $2 / 1000 + ($2 < 0 ? -0.5 : 0.5) }' |
            while read -r x y; do
                x=$((x * 1000))
                y=$((y * 1000))
                echo "$x $y -> $(echo "$x $y" | $command | tr '\t' ' ')"
            done
    done
} >invproj_reference.txt
