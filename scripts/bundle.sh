#!/usr/bin/env bash
# Makes the release bundle and its archive from a build:
#   OUT/Stillhand.app          the folder users run Stillhand from (Stillhand.app/stillhand),
#                              with the updater's fetch helper, the input service, the
#                              helper that installs it, the help page, the icons and the
#                              version file
#   OUT/Stillhand-VERSION.zip  the archive to publish, the bundle at its top level, ready for
#                              `stillhand-release sign`
# Usage: scripts/bundle.sh [BUILD_DIR [OUT_DIR]]   (defaults: build/default, BUILD_DIR/dist)
# The build target `bundle` runs it. Prints the archive's path.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build/default}
out=${2:-$build/dist}
app=$build/src/app/stillhand
fetch=$build/src/app/stillhand-fetch
helper=$build/src/app/stillhand-grant-access
service=$build/src/app/stillhand-inputd
page=$build/src/app/input-access.html
[ -x "$app" ] || { echo "bundle: no $app; build first" >&2; exit 1; }
for part in "$fetch" "$helper" "$service" "$page"; do
  [ -f "$part" ] || { echo "bundle: no $part; build the stillhand target first" >&2; exit 1; }
done
version=$("$app" --version)
version=${version#Stillhand }
archive=Stillhand-$version.zip

mkdir -p "$out"
rm -rf "$out/Stillhand.app" "$out/$archive"
mkdir -p "$out/Stillhand.app/icons"
install -m 0755 "$app" "$out/Stillhand.app/stillhand"
install -m 0755 "$fetch" "$out/Stillhand.app/stillhand-fetch"
install -m 0755 "$helper" "$out/Stillhand.app/stillhand-grant-access"
install -m 0755 "$service" "$out/Stillhand.app/stillhand-inputd"
install -m 0644 "$page" "$out/Stillhand.app/input-access.html"
install -m 0644 "$source_dir"/data/icons/stillhand-locked.svg \
  "$source_dir"/data/icons/stillhand-unlocked.svg "$out/Stillhand.app/icons/"
# The bundle's own version, inside the signed archive: the updater installs a release only
# when this matches the version its feed announces and is newer than the running one.
printf '%s\n' "$version" >"$out/Stillhand.app/version"
chmod 0644 "$out/Stillhand.app/version"
# -y keeps symbolic links as links; -X leaves out owner ids and other extra fields.
(cd "$out" && zip -qryX "$archive" Stillhand.app)
echo "$out/$archive"
