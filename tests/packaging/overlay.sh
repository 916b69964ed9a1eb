# Sourced by the packaging tests that change the machine for real, inside a private mount
# namespace: overlay_trees WORK TREE... puts a scratch overlay over each /TREE (in memory: the
# scripts sync what they write, which a disk makes slow), and overlay_changes WORK lists every
# entry added or removed under /etc and /usr since. (A folder that was there before shows in
# the upper layer once something was written in it; that alone is no change.)
overlay_trees() {
  local work=$1 tree
  shift
  mount -t tmpfs -o mode=0755 stillhand-overlay-test "$work"
  for tree in "$@"; do
    mkdir -p "$work/$tree-upper" "$work/$tree-work" "$work/$tree-lower"
    # The machine's own tree, read-only, to tell what was there before.
    mount --bind "/$tree" "$work/$tree-lower"
    mount -o remount,bind,ro "$work/$tree-lower"
    mount -t overlay "stillhand-$tree" \
      -o "lowerdir=/$tree,upperdir=$work/$tree-upper,workdir=$work/$tree-work" "/$tree"
  done
}

overlay_changes() {
  local work=$1 entry tree path
  (cd "$work" && find etc-upper usr-upper -mindepth 1 | sort) | while read -r entry; do
    tree=${entry%%-upper/*}
    path=${entry#*-upper/}
    if [ -d "$work/$entry" ] && [ ! -L "$work/$entry" ] && [ -d "$work/$tree-lower/$path" ]; then
      continue
    fi
    echo "/$tree/$path"
  done
}
