#!/bin/sh
# case-result.sh LOG CASE: prints one kernel case's checks from the guest's log and passes
# only when the guest reported the case as passed. A case missing from the log fails.
# CASE is a case's id (g-hot-plug) or, in the comparing check's log, a recording's run:
# corpus-NAME (tapping off, or as the recording says) or corpus-NAME-tap (tapping on).
log=$1 id=$2
[ -f "$log" ] || { echo "no guest log at $log" >&2; exit 1; }
sed -n "/^-- case $id\$/,/^== case $id: /p" "$log"
grep -qx "== case $id: pass" "$log"
