#!/usr/bin/env bash
# packaging_test.sh SOURCE_DIR BUILD_DIR RELEASE_TOOL
# Makes the bundle and the .deb from the build in a temporary folder and checks them.
set -euo pipefail
source_dir=$1
build=$2
release=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
has_line() {  # has_line FILE LINE
  grep -qxF -- "$2" "$1" || fail "$(basename "$1") lacks: $2"
}

version=$("$build/src/app/stillhand" --version)
version=${version#Stillhand }

echo "== the bundle"
archive=$(bash "$source_dir/scripts/bundle.sh" "$build" "$work/dist")
[ "$archive" = "$work/dist/Stillhand-$version.zip" ] || fail "archive at $archive"
unzip -Z1 "$archive" | sort >"$work/zip.txt"
for entry in Stillhand.app/ Stillhand.app/stillhand Stillhand.app/stillhand-grant-access \
  Stillhand.app/stillhand-inputd Stillhand.app/input-access.html Stillhand.app/icons/stillhand-locked.svg \
  Stillhand.app/icons/stillhand-unlocked.svg Stillhand.app/version; do
  has_line "$work/zip.txt" "$entry"
done
grep -v '^Stillhand\.app/' "$work/zip.txt" && fail "entries outside Stillhand.app"
[ -x "$work/dist/Stillhand.app/stillhand" ] || fail "the program is not executable"
[ -x "$work/dist/Stillhand.app/stillhand-grant-access" ] || fail "the helper is not executable"
[ -x "$work/dist/Stillhand.app/stillhand-inputd" ] || fail "the input service is not executable"
[ "$("$work/dist/Stillhand.app/stillhand" --version)" = "Stillhand $version" ] ||
  fail "the bundled program does not run"
# Ready for signing: the release tool checks it as the updater would.
"$release" keygen --key "$work/key/update.key" >/dev/null
"$release" sign "$archive" --version "$version" \
  --url "https://downloads.example.org/Stillhand-$version.zip" --key "$work/key/update.key" \
  >"$work/version.json" || fail "stillhand-release refused the archive"
grep -q '"signature"' "$work/version.json" || fail "no signature in the feed"

echo "== the .deb"
cpack -G DEB -B "$work/deb" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work/deb"/stillhand_"$version"_*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/deb.txt"
for file in /usr/bin/stillhand /usr/libexec/stillhand/stillhand-inputd \
  /usr/lib/systemd/system/stillhand-inputd.service \
  /usr/share/dbus-1/system-services/io.stillhand.Input.service \
  /usr/share/dbus-1/system.d/io.stillhand.Input.conf \
  /usr/share/polkit-1/actions/io.stillhand.Input.policy \
  /usr/lib/udev/rules.d/61-stillhand-clones.rules \
  /usr/share/applications/io.stillhand.Stillhand.desktop \
  /usr/share/stillhand/input-access.html /usr/share/icons/hicolor/scalable/apps/stillhand.svg \
  /usr/share/icons/hicolor/scalable/status/stillhand-locked.svg \
  /usr/share/icons/hicolor/scalable/status/stillhand-unlocked.svg; do
  has_line "$work/deb.txt" "$file"
done
# The package brings the service and never prompts, so it has no access helper; its one
# udev rule describes the service's clones and gives nobody the devices.
grep -q stillhand-grant-access "$work/deb.txt" && fail "the .deb carries the access helper"
grep '/udev/.*\.rules$' "$work/deb.txt" | grep -vqx /usr/lib/udev/rules.d/61-stillhand-clones.rules &&
  fail "the .deb carries another udev rule"
depends=$(dpkg-deb -f "$deb" Depends)
for package in qt6-qpa-plugins libqt6svg6 libqt6widgets6 libevdev2 libsystemd0 libsodium23 dbus \
  polkitd; do
  [[ "$depends" == *"$package"* ]] || fail "Depends lacks $package: $depends"
done
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "$script missing or not executable"
  sh -n "$work/control/$script" || fail "$script does not parse"
done
dpkg-deb -x "$deb" "$work/root"
# The unit and the activation file start the program where the package puts it.
has_line "$work/root/usr/lib/systemd/system/stillhand-inputd.service" \
  "ExecStart=/usr/libexec/stillhand/stillhand-inputd"
has_line "$work/root/usr/share/dbus-1/system-services/io.stillhand.Input.service" \
  "Exec=/usr/libexec/stillhand/stillhand-inputd"
cmp -s "$work/root/usr/share/dbus-1/system.d/io.stillhand.Input.conf" \
  "$source_dir/data/dbus/io.stillhand.Input.conf" || fail "the bus policy differs from data/dbus"
cmp -s "$work/root/usr/share/polkit-1/actions/io.stillhand.Input.policy" \
  "$source_dir/data/polkit/io.stillhand.Input.policy" || fail "the polkit action differs from data/polkit"
cmp -s "$work/root/usr/lib/udev/rules.d/61-stillhand-clones.rules" \
  "$source_dir/data/udev/61-stillhand-clones.rules" || fail "the clones' rule differs from data/udev"
grep -Eq 'uaccess|MODE|GROUP|OWNER|RUN' "$source_dir/data/udev/61-stillhand-clones.rules" &&
  fail "the clones' rule grants access or runs a program"
[ "$("$work/root/usr/bin/stillhand" --version)" = "Stillhand $version" ] ||
  fail "the packaged program does not run"
has_line "$work/root/usr/share/applications/io.stillhand.Stillhand.desktop" "Exec=stillhand"

echo "== installing and removing the .deb"
status=0
bash "$source_dir/tests/packaging/deb_install.sh" "$deb" || status=$?
[ "$status" = 0 ] || [ "$status" = 77 ] || fail "installing or removing the .deb"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "bundle and .deb: all checks passed"
