"""Checks lyrdump --exact on the EPSG projected systems of PROJ's proj.db.

For each system (not deprecated) and each of three .prj forms, the ESRI text
(esri), OGC WKT1 as GDAL writes it (wkt1_gdal) and WKT2 2019 (wkt2_2019),
where PROJ writes that form: five points inside the system's area of use are
projected by PROJ from its geographic system, written as one polygon, and
read back by lyrdump --exact. Every written point must be PROJ's inverse of
the same .prj text onto its base geographic system, in degrees east of
Greenwich, to the printed fifth decimal. A system that PROJ cannot invert
must be refused, with status 255 and the message naming the .prj.

With --to, the sample is also converted with lyrdump --to EPSG:4326 and
compared with cs2cs, given the same .prj text and points.

Prints one line per system and form with --list, then the counts per form
and per method; exits 1 when any check fails.

    python3 exact_sweep.py LYRDUMP [--all] [--to] [--jobs N] [--list]

Without --all it checks a fixed sample: every system whose place in the
list of codes is a multiple of the stride, and a few that matter (the grads
and Paris systems, south-orientated ones, EPSG:2304, which PROJ 9.1 cannot
invert).
"""

import argparse
import collections
import math
import multiprocessing
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import warnings

import pyproj
from pyproj.database import query_crs_info
from pyproj.enums import PJType, WktVersion

FORMS = [
    ("esri", WktVersion.WKT1_ESRI),
    ("wkt1_gdal", WktVersion.WKT1_GDAL),
    ("wkt2_2019", WktVersion.WKT2_2019),
]

# The sample's stride over the sorted codes, and the codes it always takes.
SAMPLE_STRIDE = 29
SAMPLE_CODES = {"2304", "27572", "27561", "2053", "2046", "3031", "32661",
                "2100", "2236", "3857", "22275", "2065", "3078"}

# Half a unit of the fifth decimal, and room for the rounding of a value
# that lies on the boundary between two printed ones.
TOLERANCE = 0.5e-5 + 1e-9


def write_ring(base, points):
    """Writes base.shp, .shx and .dbf: one polygon whose ring is the points,
    closed, with a numeric field ID."""
    ring = list(points) + [points[0]]
    xs = [p[0] for p in ring]
    ys = [p[1] for p in ring]
    box = (min(xs), min(ys), max(xs), max(ys))
    content = struct.pack("<i4d2ii", 5, *box, 1, len(ring), 0)
    content += b"".join(struct.pack("<2d", x, y) for x, y in ring)
    words = (100 + 8 + len(content)) // 2

    def header(length_words):
        return (struct.pack(">7i", 9994, 0, 0, 0, 0, 0, length_words) +
                struct.pack("<2i4d4d", 1000, 5, *box, 0, 0, 0, 0))

    with open(base + ".shp", "wb") as f:
        f.write(header(words))
        f.write(struct.pack(">2i", 1, len(content) // 2))
        f.write(content)
    with open(base + ".shx", "wb") as f:
        f.write(header(50 + 4))
        f.write(struct.pack(">2i", 50, len(content) // 2))
    with open(base + ".dbf", "wb") as f:
        f.write(struct.pack("<4BIHH20x", 3, 126, 12, 25, 1, 65, 5))
        f.write(b"ID".ljust(11, b"\0") + b"N" + b"\0" * 4 +
                bytes([4, 0]) + b"\0" * 14)
        f.write(b"\r" + b"    1" + b"\x1a")


def own_units(geodetic):
    """Degrees per angular unit of the geographic system, and its prime
    meridian in degrees east of Greenwich."""
    unit = geodetic.axis_info[0].unit_conversion_factor
    per_unit = 1.0 if geodetic.axis_info[0].unit_name == "degree" else \
        unit * 180 / math.pi
    meridian = geodetic.prime_meridian
    pm = meridian.longitude * meridian.unit_conversion_factor * 180 / math.pi
    return per_unit, pm


def area_points(area):
    """Five points inside the area of use, in degrees east of Greenwich."""
    west, south, east, north = area.west, area.south, area.east, area.north
    if east < west:
        east += 360
    points = []
    for fx, fy in ((0.5, 0.5), (0.25, 0.25), (0.75, 0.25), (0.25, 0.75),
                   (0.75, 0.75)):
        lon = west + (east - west) * fx
        if lon > 180:
            lon -= 360
        points.append((lon, south + (north - south) * fy))
    return points


def finite(*values):
    return all(math.isfinite(v) for v in values)


def projected_points(crs):
    """The area's points projected by PROJ into crs, x and y in GIS order;
    those PROJ cannot project are left out."""
    geodetic = crs.geodetic_crs
    per_unit, pm = own_units(geodetic)
    forward = pyproj.Transformer.from_crs(geodetic, crs, always_xy=True)
    points = []
    for lon, lat in area_points(crs.area_of_use):
        x, y = forward.transform((lon - pm) / per_unit, lat / per_unit)
        if finite(x, y):
            points.append((x, y))
    return points


def inverse_points(crs, points):
    """PROJ's inverse of points onto crs's base geographic system, in
    degrees east of Greenwich; None for a point it cannot invert."""
    geodetic = crs.geodetic_crs
    per_unit, pm = own_units(geodetic)
    try:
        inverse = pyproj.Transformer.from_crs(crs, geodetic, always_xy=True)
    except pyproj.exceptions.ProjError:
        return [None] * len(points)
    result = []
    for x, y in points:
        try:
            lon, lat = inverse.transform(x, y, errcheck=True)
        except pyproj.exceptions.ProjError:
            result.append(None)
            continue
        if not finite(lon, lat):
            result.append(None)
            continue
        result.append((lon * per_unit + pm if pm else lon * per_unit,
                       lat * per_unit))
    return result


def written_pairs(document):
    """The coordinate pairs of the document's one ring."""
    start = document.find("<poly>\n")
    end = document.find("\n\t</poly>")
    if start < 0 or end < 0:
        return None
    values = document[start + 7:end].split()
    return [(float(values[i]), float(values[i + 1]))
            for i in range(0, len(values) - 1, 2)]


def lon_apart(a, b):
    d = abs(a - b) % 360
    return min(d, 360 - d)


def check_form(lyrdump, base, prj, crs, points):
    """Runs lyrdump --exact on the data set with the .prj text given;
    returns (status, deviation, message)."""
    with open(base + ".prj", "w") as f:
        f.write(prj)
    run = subprocess.run([lyrdump, "--exact", base + ".shp"],
                         capture_output=True, text=True)
    expected = inverse_points(crs, points)
    invertible = any(p is not None for p in expected)
    if not invertible:
        ok = (run.returncode == 255 and run.stdout == "" and
              run.stderr.startswith("PROJ ") and base + ".prj" in run.stderr)
        return ("refused" if ok else "notrefused", 0.0,
                run.stderr.strip() or "status %d" % run.returncode)
    if run.returncode != 0 or run.stderr:
        return "wrongstop", 0.0, run.stderr.strip()
    pairs = written_pairs(run.stdout)
    if pairs is None or len(pairs) != len(points) + 1:
        return "wrongcount", 0.0, ""
    worst = 0.0
    for (lon, lat), want in zip(pairs, expected):
        if want is None:
            if finite(lon, lat):
                return "converted", 0.0, "PROJ cannot invert a point"
            continue
        worst = max(worst, lon_apart(lon, want[0]), abs(lat - want[1]))
    return ("ok" if worst <= TOLERANCE else "over"), worst, ""


def check_to(lyrdump, base, prj, points):
    """Runs lyrdump --to EPSG:4326 and cs2cs on the same .prj text and
    points; returns (status, deviation, message). cs2cs takes the points in
    the axis order of the text, a northing first where it says so."""
    with open(base + ".prj", "w") as f:
        f.write(prj)
    run = subprocess.run([lyrdump, "--to", "EPSG:4326", base + ".shp"],
                         capture_output=True, text=True)
    # PROJ's GIS order swaps a northing/easting pair, and a polar pair of
    # the same direction whose first axis is the northing.
    axes = pyproj.CRS.from_wkt(prj).axis_info
    swap = len(axes) >= 2 and (
        (axes[0].direction, axes[1].direction) == ("north", "east") or
        (axes[0].direction == axes[1].direction and axes[0].abbrev == "N"))
    text = "".join("%.17g %.17g\n" % ((p[1], p[0]) if swap else p)
                   for p in points)
    cs2cs = subprocess.run(["cs2cs", "-f", "%.5f", prj, "EPSG:4326"],
                           input=text, capture_output=True, text=True)
    if cs2cs.returncode != 0:
        return "nocs2cs", 0.0, cs2cs.stderr.strip()
    want = []
    for line in cs2cs.stdout.splitlines():
        fields = line.split()
        try:
            want.append((float(fields[1]), float(fields[0])))
        except (ValueError, IndexError):
            want.append(None)
    pairs = written_pairs(run.stdout) if run.returncode == 0 else None
    if pairs is None:
        return "wrongstop", 0.0, run.stderr.strip()
    worst = 0.0
    for (lon, lat), expected in zip(pairs, want):
        if expected is None:
            continue
        worst = max(worst, lon_apart(lon, expected[0]),
                    abs(lat - expected[1]))
    # Both print to five decimals: the same operation prints the same.
    return ("ok" if worst <= 1.0e-5 + 1e-9 else "apart"), worst, ""


def sweep_one(job):
    """Checks one system in every form; returns its result lines."""
    lyrdump, code, method, with_to = job
    lines = []
    work = tempfile.mkdtemp(prefix="exact-%s-" % code)
    try:
        crs = pyproj.CRS.from_epsg(int(code))
        try:
            points = projected_points(crs)
        except pyproj.exceptions.ProjError:
            points = []
        base = os.path.join(work, "ring")
        # Where PROJ cannot project into the system, the origin is a point
        # to show whether lyrdump refuses what PROJ cannot invert.
        origin_only = not points
        if origin_only:
            points = [(0.0, 0.0)]
        write_ring(base, points)
        for form, version in FORMS:
            try:
                prj = crs.to_wkt(version)
            except pyproj.exceptions.CRSError:
                prj = None
            if not prj:
                lines.append((code, method, form, "noform", 0.0, ""))
                continue
            form_crs = pyproj.CRS.from_wkt(prj)
            status, worst, message = check_form(lyrdump, base, prj,
                                                form_crs, points)
            if origin_only and status == "ok":
                status = "origin"
            lines.append((code, method, form, status, worst, message))
            if with_to and status == "ok" and form != "wkt1_gdal":
                status, worst, message = check_to(lyrdump, base, prj, points)
                lines.append((code, method, form + ":to", status, worst,
                              message))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return lines


# Results that are not failures: a check that passed, a system refused as
# it must be, one that PROJ projects no point of its area into but inverts
# at the origin as lyrdump does, and systems PROJ writes no such text for.
GOOD = {"ok", "refused", "origin", "noform"}


def main():
    # pyproj warns where PROJ writes no text of a form: that is counted.
    warnings.filterwarnings("ignore", category=FutureWarning)
    parser = argparse.ArgumentParser()
    parser.add_argument("lyrdump")
    parser.add_argument("--all", action="store_true")
    parser.add_argument("--to", action="store_true")
    parser.add_argument("--jobs", type=int, default=min(6, os.cpu_count()))
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    lyrdump = os.path.abspath(args.lyrdump)

    systems = sorted(
        (info for info in query_crs_info(auth_name="EPSG",
                                         pj_types=[PJType.PROJECTED_CRS],
                                         allow_deprecated=False)),
        key=lambda info: int(info.code))
    if not args.all:
        systems = [info for i, info in enumerate(systems)
                   if i % SAMPLE_STRIDE == 0 or info.code in SAMPLE_CODES]
    jobs = [(lyrdump, info.code, info.projection_method_name, args.to)
            for info in systems]
    with multiprocessing.Pool(args.jobs) as pool:
        results = [line for lines in pool.imap(sweep_one, jobs, chunksize=4)
                   for line in lines]

    by_form = collections.defaultdict(collections.Counter)
    by_method = collections.defaultdict(collections.Counter)
    failed = 0
    for code, method, form, status, worst, message in results:
        by_form[form][status] += 1
        if ":" not in form:
            by_method[method][status] += 1
        if status not in GOOD:
            failed += 1
        if args.list or status not in GOOD or status == "refused":
            print("%s\t%s\t%s\t%s\t%.2e\t%s" % (code, method, form, status,
                                                worst, message))
    print("%d systems%s" % (len(systems), "" if args.all else
                            " (the sample; --all for every one)"))
    print("per form:")
    for form in sorted(by_form):
        print("  %-14s %s" % (form, ", ".join(
            "%s %d" % item for item in sorted(by_form[form].items()))))
    print("per method (the three forms together):")
    for method in sorted(by_method):
        print("  %-52s %s" % (method, ", ".join(
            "%s %d" % item for item in sorted(by_method[method].items()))))
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
