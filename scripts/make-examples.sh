#!/bin/bash
# Rebuilds the example data sets in examples/ with shapelib's command-line
# tools, and their documents with the freshly built lyrdump:
#   roads: lines in Colorado's north state plane zone, in US survey feet
#   parks: polygons in plain longitude/latitude, with no .prj
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh --build shapelib
out=examples
mkdir -p "$out"
rm -f "$out"/roads.* "$out"/parks.*

shpcreate "$out/roads" arc
dbfcreate "$out/roads" -s NAME 24 -n LANES 2 0 -n WIDTH 6 2 -s SURFACE 8
add_road() {
    local name=$1 lanes=$2 width=$3 surface=$4
    shift 4
    shpadd "$out/roads" "$@"
    dbfadd "$out/roads" "$name" "$lanes" "$width" "$surface"
}
add_road "College Ave" 4 22.50 asphalt \
    3117880 1447310 3117905 1453880 3117930 1461020
add_road "Mulberry St & Riverside" 2 11.75 asphalt \
    3108420 1455250 3114700 1455300 3121460 1455330 3126010 1452870
add_road "Horsetooth Rd" 4 20.00 concrete \
    3102300 1440150 3111520 1440190 + 3112900 1440200 3125760 1440240
add_road "\"Old\" Poudre Trail" 1 3.20 gravel \
    3120510 1461800 3123990 1463410
add_road "Laporte Ave" 2 10.00 "" \
    3104870 1456720 3116350 1456790

cat >"$out/roads.prj" <<'PRJ'
PROJCS["NAD_1983_StatePlane_Colorado_North_FIPS_0501_Feet",GEOGCS["GCS_North_American_1983",DATUM["D_North_American_1983",SPHEROID["GRS_1980",6378137.0,298.257222101]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],PROJECTION["Lambert_Conformal_Conic"],PARAMETER["False_Easting",3000000.000316083],PARAMETER["False_Northing",999999.999996],PARAMETER["Central_Meridian",-105.5],PARAMETER["Standard_Parallel_1",39.71666666666667],PARAMETER["Standard_Parallel_2",40.78333333333333],PARAMETER["Latitude_Of_Origin",39.33333333333334],UNIT["Foot_US",0.3048006096012192]]
PRJ
# The .prj is one line with no line end, as GIS tools write it.
printf '%s' "$(cat "$out/roads.prj")" >"$out/roads.prj"

shpcreate "$out/parks" polygon
dbfcreate "$out/parks" -s NAME 28 -n AREA_HA 8 2
shpadd "$out/parks" -105.0862 40.5853 -105.0821 40.5853 -105.0821 40.5826 \
    -105.0862 40.5826 -105.0862 40.5853
dbfadd "$out/parks" "Civic Center & Library" 9.25
shpadd "$out/parks" -105.0720 40.5760 -105.0650 40.5770 -105.0610 40.5730 \
    -105.0640 40.5690 -105.0690 40.5680 -105.0730 40.5700 -105.0720 40.5760 \
    + -105.0690 40.5730 -105.0670 40.5730 -105.0670 40.5720 -105.0690 40.5730
dbfadd "$out/parks" "Rolland Moore Park" 58.40
shpadd "$out/parks" -105.0955 40.5601 -105.0930 40.5601 -105.0930 40.5585 \
    -105.0955 40.5601
dbfadd "$out/parks" $'Parque Jos\xe9 Mart\xed' 1.10

cmake -S . -B build >/dev/null
cmake --build build --target lyrdump >/dev/null
build/lyrdump "$out/roads.shp" >"$out/roads.txt"
build/lyrdump "$out/parks.shp" >"$out/parks.txt"
