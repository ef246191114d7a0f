#!/bin/bash
# Installs the Debian packages lyrdump needs to build, test and fuzz; does
# nothing when they are all present. Runs as root, or through sudo.
set -euo pipefail

PACKAGES=(build-essential cmake pkg-config libshp-dev shapelib
          libgtest-dev googletest proj-bin clang-14 libclang-rt-14-dev
          clang-format groff-base)
# The EPSG sweep's outside references: ogr2ogr writes each system's .prj,
# and sqlite3 reads the list of systems from PROJ's proj.db.
PACKAGES+=(gdal-bin sqlite3)
if [ "$#" -gt 0 ]; then
    PACKAGES+=("$@")
fi

missing=()
for package in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
            grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if [ "${#missing[@]}" -eq 0 ]; then
    exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
