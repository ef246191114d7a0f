#!/bin/bash
# Installs the Debian packages lyrdump needs and does nothing when they are
# all present: with --build only what building and running the program
# needs, with --only none of its own, otherwise also what the tests, the
# fuzzer and the other scripts need. Any further arguments name more
# packages to install.
#   scripts/bootstrap.sh [--build | --only] [PACKAGE...]
# Runs as root, or through sudo. Without either it names what is missing
# and the command that installs it, and fails. Everything it prints, apt's
# output included, goes to standard error.
set -euo pipefail

# libproj-dev and proj-data for --exact and --to: PROJ's library, its
# database and its grids; libisal-dev for the archive members' CRC-32;
# libicu-dev for --text ascii (ICU's headers; libicu72 at run time).
BUILD_PACKAGES=(build-essential cmake pkg-config libshp-dev libzip-dev zlib1g-dev
                libproj-dev proj-data libisal-dev libicu-dev)
# parallel runs the README's recipes with GNU parallel, locally and over ssh.
TEST_PACKAGES=(shapelib libgtest-dev googletest proj-bin clang-14 zip unzip
               libclang-rt-14-dev clang-format groff-base valgrind strace parallel)
# Beyond the tests: git for format.sh, package.sh and the benchmark, man-db
# for reading the manual page with man.
TOOL_PACKAGES=(git man-db)
# The EPSG sweeps' outside references: ogr2ogr writes each system's .prj,
# sqlite3 reads the list of systems from PROJ's proj.db, and pyproj gives
# PROJ's own points and inverses for --exact and --to.
SWEEP_PACKAGES=(gdal-bin sqlite3 python3 python3-pyproj)

packages=()
case "${1:-}" in
--only) shift ;;
--build)
    shift
    packages+=("${BUILD_PACKAGES[@]}")
    ;;
*)
    packages+=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
               "${SWEEP_PACKAGES[@]}" "${TOOL_PACKAGES[@]}")
    ;;
esac
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
            grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if [ "${#missing[@]}" -eq 0 ]; then
    exit 0
fi

install="apt-get update && apt-get install -y --no-install-recommends"
install+=" ${missing[*]}"
# Names what is missing and how root installs it, then fails.
give_up()
{
    echo "bootstrap.sh: missing Debian packages: ${missing[*]}" >&2
    echo "bootstrap.sh: $1; install them as root with:" >&2
    echo "  su -c '$install'" >&2
    exit 1
}

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        give_up "not running as root, and there is no sudo"
    fi
    as_root=(sudo)
fi
echo "bootstrap.sh: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
if ! "${as_root[@]}" apt-get update >&2 ||
        ! "${as_root[@]}" apt-get install -y --no-install-recommends \
            "${missing[@]}" >&2; then
    give_up "${as_root[*]:+${as_root[*]} }apt-get failed"
fi
