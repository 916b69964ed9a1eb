#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each briefly on its seed corpus (fuzz/AREA/corpus), so they keep
# building and the seeds keep passing. Longer runs: raise SECONDS_PER_TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
seconds=${SECONDS_PER_TARGET:-15}
status=0
while IFS= read -r -d '' fuzzer; do
  area=$(basename "$(dirname "$fuzzer")")
  work=$(mktemp -d)
  [ -d "fuzz/$area/corpus" ] && cp -r "fuzz/$area/corpus/." "$work/"
  echo "fuzz: $(basename "$fuzzer") for ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -max_len=8192 "$work" >"$work.log" 2>&1; then
    tail -40 "$work.log"
    status=1
  fi
  rm -rf "$work" "$work.log"
done < <(find build/fuzz/fuzz -mindepth 2 -maxdepth 2 -type f -perm -u+x -print0 | sort -z)
exit $status
