#!/bin/bash
# Formats every C++ source in place; with --check, only reports differences.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh --only clang-format git
files=$(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --check ]; then
    clang-format --dry-run --Werror $files
else
    clang-format -i $files
fi
