#!/bin/bash
# Installs what building lyrdump needs, builds the program alone and writes
# the layer document of the example roads. The document is all that goes to
# standard output; the installing and building are told on standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh --build
bash scripts/build.sh program >&2
build/lyrdump examples/roads.shp
