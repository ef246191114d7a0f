#!/bin/bash
# Installs what is missing, builds lyrdump and runs it on the example roads.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
bash scripts/build.sh >/dev/null
build/lyrdump examples/roads.shp
