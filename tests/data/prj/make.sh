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

# Each form of well-known text that GDAL writes, one line and pretty-printed,
# for a handful of systems: <code>.<form>.prj and <code>.<form>.pretty.prj.
# 2263 is in US feet, 27572 in grads from Paris, 3347+6360 compound, 31370
# has its origin at the pole, 3112 is a southern cone, 6201 the Michigan
# variant (which has no OGC WKT1 form) and 32633 a transverse Mercator.
for code in 2263 27572 3347+6360 31370 3112 6201 32633; do
    for form in wkt1 wkt_esri wkt2_2015 wkt2_2019; do
        case $form in
        wkt1) name=wkt1_gdal ;;
        wkt_esri) name=wkt1_esri ;;
        *) name=$form ;;
        esac
        if gdalsrsinfo -o "$form" --single-line "EPSG:$code" >"$work/one" \
            2>/dev/null && grep -q '[[]' "$work/one"; then
            grep -v '^$' "$work/one" | tr -d '\n' >"$code.$name.prj"
            gdalsrsinfo -o "$form" "EPSG:$code" | sed '/^$/d' >"$code.$name.pretty.prj"
        fi
    done
done
# A WKT2 bound description: the projected one as SOURCECRS, beside the
# transformation to WGS 84.
projinfo -q --boundcrs-to-wgs84 -o WKT2_2019 EPSG:27572 >27572.bound.wkt2_2019.pretty.prj
