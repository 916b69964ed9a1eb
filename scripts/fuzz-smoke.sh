#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each briefly on its seed corpus, so they keep
# building and the seeds keep passing. Longer runs: raise SECONDS_PER_TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
seconds=${SECONDS_PER_TARGET:-15}
status=0
while IFS= read -r -d '' fuzzer; do
  name=$(basename "$(dirname "$fuzzer")")
  work=$(mktemp -d)
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/"
  echo "fuzz: $(basename "$fuzzer") for ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -max_len=8192 "$work" >"$work.log" 2>&1; then
    tail -40 "$work.log"
    status=1
  fi
  rm -rf "$work" "$work.log"
done < <(find build/fuzz/fuzz -type f -name '*_fuzzer' -perm -u+x -print0 | sort -z)
exit $status
