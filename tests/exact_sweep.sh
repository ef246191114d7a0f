#!/bin/bash
# Checks lyrdump --exact on the EPSG projected systems of PROJ's proj.db in
# three .prj forms, and --to EPSG:4326 against cs2cs with --to; the work is
# in exact_sweep.py, beside this script, which says what is checked.
#
#   bash tests/exact_sweep.sh LYRDUMP [--to]          a fixed sample (CI)
#   bash tests/exact_sweep.sh LYRDUMP --all [--to]    every system
#   bash tests/exact_sweep.sh LYRDUMP --list ...      a line per system
#
# Needs Debian's python3 with pyproj (python3-pyproj) and cs2cs (proj-bin);
# without them it exits with status 77, which CTest counts as skipped.
set -euo pipefail

SKIPPED=77
# Debian's own interpreter, which has python3-pyproj, whatever python3 is
# first on PATH.
PYTHON=/usr/bin/python3
if [ "$#" -lt 1 ]; then
    echo "usage: bash exact_sweep.sh LYRDUMP [--all] [--to] [--list]" >&2
    exit 2
fi
if ! "$PYTHON" -c 'import pyproj' 2>/dev/null; then
    echo "skipped: $PYTHON has no pyproj (Debian: python3-pyproj)"
    exit "$SKIPPED"
fi
if ! command -v cs2cs >/dev/null 2>&1; then
    echo "skipped: no cs2cs (Debian: proj-bin)"
    exit "$SKIPPED"
fi
exec "$PYTHON" "$(dirname "$0")/exact_sweep.py" "$@"
