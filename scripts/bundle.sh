#!/usr/bin/env bash
# Makes the release bundle and its archive from a build:
#   OUT/Stillhand.app          the folder users run Stillhand from (Stillhand.app/stillhand)
#   OUT/Stillhand-VERSION.zip  the archive to publish, the bundle at its top level
# Usage: scripts/bundle.sh [BUILD_DIR [OUT_DIR]]   (defaults: build/default, BUILD_DIR/dist)
# Prints the archive's path.
set -euo pipefail
build=${1:-build/default}
out=${2:-$build/dist}
app=$build/src/app/stillhand
[ -x "$app" ] || { echo "bundle: no $app; build first" >&2; exit 1; }
version=$("$app" --version)
version=${version#Stillhand }
archive=Stillhand-$version.zip

mkdir -p "$out"
rm -rf "$out/Stillhand.app" "$out/$archive"
mkdir "$out/Stillhand.app"
install -m 0755 "$app" "$out/Stillhand.app/stillhand"
# -y keeps symbolic links as links; -X leaves out owner ids and other extra fields.
(cd "$out" && zip -qryX "$archive" Stillhand.app)
echo "$out/$archive"
