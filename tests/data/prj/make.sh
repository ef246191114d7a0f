#!/bin/bash
# Rewrites the projection descriptions in this directory with GDAL: each
# <code>.prj is what ogr2ogr writes beside a shapefile reprojected to that
# EPSG system; *.ogc.prj is GDAL's OGC WKT1 text of the same system.
set -euo pipefail
cd "$(dirname "$0")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Any geometry will do: the description depends on the target system alone.
printf '%s\n' '{"type":"FeatureCollection","features":[{"type":"Feature",' \
    '"properties":{"id":1},"geometry":{"type":"Point","coordinates":[0,0]}}]}' \
    >"$work/point.geojson"

# Writes the .prj that ogr2ogr writes for EPSG:$1 into $2.
write_prj()
{
    rm -rf "$work/out"
    ogr2ogr -f "ESRI Shapefile" -s_srs EPSG:4326 -t_srs "EPSG:$1" \
        "$work/out" "$work/point.geojson"
    cp "$work/out/point.prj" "$2"
}

for code in 31370 31300 21500 3204 27572 6201 26191 7531; do
    write_prj "$code" "$code.prj"
done
for code in 2263+5703 3347+6360; do
    write_prj "$code" "$code.esri.prj"
done
for code in 27572 2263+5703 3347+6360; do
    gdalsrsinfo -o wkt1 --single-line "EPSG:$code" | tr -d '\n' >"$code.ogc.prj"
done
