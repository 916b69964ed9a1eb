#!/usr/bin/env bash
# packaging_test.sh SOURCE_DIR BUILD_DIR RELEASE_TOOL
# Makes the bundle, the .deb and the RPM from the build in a temporary folder and checks them,
# the packages also with their distributions' own checkers (lintian, appstreamcli, rpmlint).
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
for entry in Stillhand.app/ Stillhand.app/stillhand Stillhand.app/stillhand-fetch \
  Stillhand.app/stillhand-grant-access \
  Stillhand.app/stillhand-inputd Stillhand.app/input-access.html Stillhand.app/icons/stillhand-locked.svg \
  Stillhand.app/icons/stillhand-unlocked.svg Stillhand.app/version; do
  has_line "$work/zip.txt" "$entry"
done
grep -v '^Stillhand\.app/' "$work/zip.txt" && fail "entries outside Stillhand.app"
[ -x "$work/dist/Stillhand.app/stillhand" ] || fail "the program is not executable"
[ -x "$work/dist/Stillhand.app/stillhand-fetch" ] || fail "the fetch helper is not executable"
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
for file in /usr/bin/stillhand /usr/libexec/stillhand/stillhand-fetch \
  /usr/libexec/stillhand/stillhand-inputd \
  /usr/lib/systemd/system/stillhand-inputd.service \
  /usr/share/dbus-1/system-services/io.stillhand.Input.service \
  /usr/share/dbus-1/system.d/io.stillhand.Input.conf \
  /usr/share/polkit-1/actions/io.stillhand.Input.policy \
  /usr/lib/udev/rules.d/61-stillhand-clones.rules \
  /usr/share/applications/io.stillhand.Stillhand.desktop \
  /usr/share/stillhand/input-access.html /usr/share/icons/hicolor/scalable/apps/stillhand.svg \
  /usr/bin/stillhand-replay \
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
for package in qt6-qpa-plugins libqt6svg6 libqt6widgets6 libevdev2 libsystemd0 libdbus-1-3 libsodium23 dbus \
  polkitd libyaml-cpp0.7 libglib2.0-0 libxcb-xinput0; do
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

for page in stillhand stillhand-replay; do
  has_line "$work/deb.txt" "/usr/share/man/man1/$page.1.gz"
  # The page is the project's: its name line and every option the program's own help names.
  man -l "$work/root/usr/share/man/man1/$page.1.gz" 2>/dev/null >"$work/$page.man" ||
    fail "man can't read $page.1.gz"
  grep -q "^NAME" "$work/$page.man" || fail "$page.1 has no NAME section"
done
for option in $("$work/root/usr/bin/stillhand" --help | grep -oE -- '--[a-z-]+' | sort -u); do
  grep -q -- "$option" "$work/stillhand.man" || fail "stillhand.1 lacks $option"
done
for option in $("$build/tools/replay/stillhand-replay" --help | grep -oE -- '--[a-z-]+' | sort -u); do
  grep -q -- "$option" "$work/stillhand-replay.man" || fail "stillhand-replay.1 lacks $option"
done
has_line "$work/deb.txt" /usr/share/metainfo/io.stillhand.Stillhand.metainfo.xml
has_line "$work/deb.txt" /usr/share/doc/stillhand/copyright
has_line "$work/deb.txt" /usr/share/doc/stillhand/changelog.gz

echo "== lintian"
# Every error and warning fails; an override stands only where lintian is wrong about this
# package, with its reason beside it.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian"; }
grep -E '^[EW]: ' "$work/lintian.log" && fail "lintian reports errors or warnings"

echo "== appstreamcli"
# Offline: the checker may not reach the screenshot's address, and a build machine has no
# network. validate-tree also checks the metadata against the menu entry and icon beside it.
appstreamcli validate --no-net --no-color "$work/root/usr/share/metainfo/io.stillhand.Stillhand.metainfo.xml" \
  >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log"; fail "appstreamcli validate"; }
appstreamcli validate-tree --no-net --no-color "$work/root" >"$work/appstream-tree.log" 2>&1 ||
  { cat "$work/appstream-tree.log"; fail "appstreamcli validate-tree"; }
# Not even a note: only pedantic remarks (P:) may stand.
grep -hE '^[EWI]: ' "$work/appstream.log" "$work/appstream-tree.log" &&
  fail "appstreamcli has remarks on the metadata"
metainfo=$work/root/usr/share/metainfo/io.stillhand.Stillhand.metainfo.xml
# The newest release listed is this version, and the screenshot's stated size is the size of
# the picture that belongs at its address.
newest=$(grep -m1 -oE '<release version="[^"]+"' "$metainfo" || true)
[ "$newest" = "<release version=\"$version\"" ] || fail "the metadata's newest release is not $version: $newest"
size=$(file -b "$source_dir/data/screenshots/panel.png" | grep -oE '[0-9]+ x [0-9]+' || true)
grep -q "width=\"${size% x *}\" height=\"${size#* x }\"" "$metainfo" ||
  fail "the screenshot's size in the metadata is not the picture's ($size)"

echo "== the RPM"
cpack -G RPM -B "$work/rpm" --config "$build/CPackConfig.cmake" >"$work/cpack-rpm.log" 2>&1 ||
  { cat "$work/cpack-rpm.log"; fail "cpack RPM"; }
rpm=$(ls "$work/rpm"/stillhand-"$version"-*.rpm)
# The same files as the .deb, with the same modes; folders that other packages own are not
# the RPM's, so folders are left out of the comparison.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $1, $6}' | sort >"$work/deb-files.txt"
rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" 2>/dev/null | awk '$1 !~ /^d/' |
  sort >"$work/rpm-files.txt"
diff -u "$work/deb-files.txt" "$work/rpm-files.txt" || fail "the .deb and the RPM hold different files"
[ -s "$work/rpm-files.txt" ] || fail "the RPM holds no files"
# Libraries by soname, found by rpmbuild; those loaded at run time named by hand.
rpm -qpR "$rpm" 2>/dev/null >"$work/rpm-requires.txt"
for soname in 'libQt6Widgets.so.6()(64bit)' 'libsystemd.so.0()(64bit)' 'libevdev.so.2()(64bit)' \
  'libsodium.so.23()(64bit)' 'libyaml-cpp.so.0.7()(64bit)' 'libQt6XcbQpa.so.6()(64bit)' \
  'libQt6Svg.so.6()(64bit)' 'libgio-2.0.so.0()(64bit)' 'libxcb-xinput.so.0()(64bit)' dbus polkit; do
  has_line "$work/rpm-requires.txt" "$soname"
done
# The unit as Fedora's macros handle it: preset on the first install, stopped and disabled on
# removal, restarted after an upgrade.
rpm -qp --scripts "$rpm" 2>/dev/null >"$work/rpm-scripts.txt"
for step in "install-system-units stillhand-inputd.service" \
  "remove-system-units stillhand-inputd.service" \
  "mark-restart-system-units stillhand-inputd.service"; do
  grep -qF "$step" "$work/rpm-scripts.txt" || fail "the RPM's scriptlets lack: $step"
done
echo "== rpmlint"
# Its settings file says where its defaults are wrong for this package, and why.
rpmlint -c "$source_dir/packaging/rpm/rpmlint.toml" "$rpm" >"$work/rpmlint.log" 2>&1 ||
  { cat "$work/rpmlint.log"; fail "rpmlint"; }
grep -E '(^|: )E: ' "$work/rpmlint.log" && fail "rpmlint reports errors"
grep -E ' 0 errors' "$work/rpmlint.log" >/dev/null || { cat "$work/rpmlint.log"; fail "rpmlint's summary"; }

echo "== installing and removing the .deb"
status=0
bash "$source_dir/tests/packaging/deb_install.sh" "$deb" || status=$?
[ "$status" = 0 ] || [ "$status" = 77 ] || fail "installing or removing the .deb"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "bundle, .deb and RPM: all checks passed"
