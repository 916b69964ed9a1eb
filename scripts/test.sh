#!/usr/bin/env bash
# The test command: installs what the tests need, builds, and runs every CTest label.
# STILLHAND_WERROR=ON makes warnings errors (CI). Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
preset=default
[ "${STILLHAND_WERROR:-OFF}" = ON ] && preset=ci
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" "$@"
