#!/usr/bin/env bash
# The run command: installs what Stillhand needs, builds it, and starts it in the tray (or
# as a small window where the desktop has no tray). Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh build qt gui updater
cmake --preset default >/dev/null
cmake --build --preset default --target stillhand
exec build/default/src/app/stillhand "$@"
