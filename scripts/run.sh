#!/usr/bin/env bash
# The run command: installs what Stillhand needs, builds it, and starts it.
# Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
if [ -x build/default/src/app/stillhand ]; then
  exec build/default/src/app/stillhand "$@"
fi
# Until the tray app is built, the replay tool is the program there is.
exec build/default/tools/replay/stillhand-replay "${@:---help}"
