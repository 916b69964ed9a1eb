#!/usr/bin/env bash
# Boots a qemu guest with a stock Debian kernel, real evdev and uinput, udevd and libinput,
# runs the static guest program in it and prints what the guest printed.
#
#   guest.sh --cache DIR --guest BIN --helper FILE --inputd BIN [--log FILE]
#            [--timeout SECONDS] [--cases-may-fail] [--icount] [--] GUEST-ARGUMENTS...
#
# --icount runs the guest on an instruction-counted clock: replays then repeat to the
# microsecond, where real-time TCG shifts frames by milliseconds from run to run.
#
# The helper and the input service go to /opt/stillhand, as in a bundle.
# Arguments that name files are copied into the guest and passed as their guest path.
# The kernel comes from Debian's mirror (apt-get download, never installed) into
# DIR/kernel, once. Exit status: the guest program's (with --cases-may-fail, a failed case,
# status 1, counts as done: each case is judged from the log), 124 when the guest did not
# finish in time, 3 when it did not report at all (no marker line: a crash or a hang).
set -euo pipefail

cache= guest= helper= inputd= log= timeout_s=600 may_fail=0 clock=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cache) cache=$2; shift 2 ;;
    --guest) guest=$2; shift 2 ;;
    --helper) helper=$2; shift 2 ;;
    --inputd) inputd=$2; shift 2 ;;
    --log) log=$2; shift 2 ;;
    --timeout) timeout_s=$2; shift 2 ;;
    --cases-may-fail) may_fail=1; shift ;;
    --icount) clock=(-icount shift=5,sleep=off); shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
for v in cache guest helper inputd; do
  [ -n "${!v}" ] || { echo "guest.sh: --$v is required" >&2; exit 2; }
done
for tool in qemu-system-x86_64 cpio dpkg-deb apt-get; do
  command -v "$tool" >/dev/null || { echo "guest.sh: $tool is missing (scripts/deps.sh kernel)" >&2; exit 2; }
done
[ -x /bin/busybox ] || { echo "guest.sh: /bin/busybox is missing (busybox-static)" >&2; exit 2; }
[ -x /usr/libexec/libinput/libinput-debug-events ] || { echo "guest.sh: libinput-tools is missing" >&2; exit 2; }
[ -x /bin/udevadm ] || { echo "guest.sh: udev is missing" >&2; exit 2; }
[ -x /usr/bin/dbus-daemon ] || { echo "guest.sh: dbus-daemon is missing" >&2; exit 2; }

mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

# --- The kernel: the generic flavour linux-image-amd64 points at (the cloud one has no uinput).
kdir="$cache/kernel"
fetch_kernel() {
  local pkg tmp
  pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
  if [ -z "$pkg" ]; then
    apt-get -o DPkg::Lock::Timeout=600 update -qq >&2
    pkg=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
  fi
  [ -n "$pkg" ] || { echo "guest.sh: cannot tell which kernel linux-image-amd64 needs" >&2; return 1; }
  tmp=$(mktemp -d "$cache/fetch.XXXXXX")
  # Old kernel versions leave the mirror: refresh the lists once when the download fails.
  if ! (cd "$tmp" && apt-get download -qq "$pkg" 2>/dev/null); then
    apt-get -o DPkg::Lock::Timeout=600 update -qq >&2
    pkg=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
    (cd "$tmp" && apt-get download -qq "$pkg")
  fi
  dpkg-deb -x "$tmp"/*.deb "$tmp/x"
  local release=${pkg#linux-image-}
  local mods="$tmp/x/lib/modules/$release/kernel/drivers/input"
  mkdir -p "$tmp/k"
  cp "$tmp/x/boot/vmlinuz-$release" "$tmp/k/vmlinuz"
  cp "$tmp/x/boot/config-$release" "$tmp/k/config"
  cp "$mods/evdev.ko" "$mods/misc/uinput.ko" "$tmp/k/"
  echo "$release" >"$tmp/k/release"
  rm -rf "$kdir"
  mv "$tmp/k" "$kdir"
  rm -rf "$tmp"
}
if [ ! -f "$kdir/release" ]; then
  (
    flock 9
    [ -f "$kdir/release" ] || fetch_kernel
  ) 9>"$cache/kernel.lock"
fi
release=$(cat "$kdir/release")

# --- The initramfs: busybox, udevd, libinput and the guest program.
work=$(mktemp -d "$cache/run.XXXXXX")
trap 'rm -rf "$work"' EXIT
root="$work/root"
mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,lib64,etc/udev/rules.d,proc,sys,dev,run,tmp} \
  "$root/lib/modules/$release" "$root/opt/stillhand" "$root/usr/lib/udev" "$root/usr/share" \
  "$root/lib/systemd"

copy() {  # copy FILE... keeping their paths
  local f
  for f in "$@"; do
    mkdir -p "$root$(dirname "$f")"
    cp -L "$f" "$root$f"
  done
}
copy_with_libs() {
  local bin=$1
  copy "$bin"
  ldd "$bin" | awk '/=> \// {print $3} /^\t\/lib/ {print $1}' | while read -r lib; do
    [ -e "$root$lib" ] || copy "$lib"
  done
}

cp /bin/busybox "$root/bin/busybox"
copy_with_libs /bin/udevadm
ln -s /bin/udevadm "$root/lib/systemd/systemd-udevd"
copy_with_libs /usr/libexec/libinput/libinput-debug-events
# The rules of the packages named here, and no others: a desktop package's rules on the host
# (one that tags /dev/uinput with uaccess, say) would otherwise be judged as ours.
mkdir -p "$root/usr/lib/udev/rules.d"
for rule in $( (dpkg-query -L udev systemd libinput-bin libwacom-common 2>/dev/null || true) |
  grep -E '/udev/rules\.d/[^/]+\.rules$'); do
  if [ -f "$rule" ]; then cp "$rule" "$root/usr/lib/udev/rules.d/"; fi
done
[ -f "$root/usr/lib/udev/rules.d/60-evdev.rules" ] || { echo "guest.sh: udev's rules are missing" >&2; exit 2; }
cp /usr/lib/udev/hwdb.bin "$root/usr/lib/udev/"
# libinput's udev helpers, as on a desktop: the kernel's fuzz moved into LIBINPUT_FUZZ_* (and
# zeroed), and LIBINPUT_DEVICE_GROUP. udevd runs rules' programs from /lib/udev.
for program in libinput-fuzz-extract libinput-fuzz-to-zero libinput-device-group; do
  [ -x "/lib/udev/$program" ] || { echo "guest.sh: /lib/udev/$program is missing (libinput-bin)" >&2; exit 2; }
  copy_with_libs "/lib/udev/$program"
done
copy_with_libs /usr/libexec/libinput/libinput-list-devices
# ...and looks the hwdb up there too (the touchpad integration and mouse entries).
ln -s /usr/lib/udev/hwdb.bin "$root/lib/udev/hwdb.bin"
cp -r /usr/share/libinput "$root/usr/share/"
[ -d /usr/share/libwacom ] && cp -r /usr/share/libwacom "$root/usr/share/"
printf 'root:x:0:\ninput:x:101:\nkvm:x:102:\nrender:x:103:\nnogroup:x:65534:\n' >"$root/etc/group"
printf 'root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/sh\n' >"$root/etc/passwd"
cp "$kdir/evdev.ko" "$kdir/uinput.ko" "$root/lib/modules/$release/"

# The system bus the service lives on (the guest program writes its configuration).
copy_with_libs /usr/bin/dbus-daemon
mkdir -p "$root/run/dbus" "$root/usr/share/dbus-1"
copy_with_libs "$guest"
mv "$root$guest" "$root/opt/stillhand/stillhand-guest"
copy_with_libs "$inputd"
mv "$root$inputd" "$root/opt/stillhand/stillhand-inputd"
cp "$helper" "$root/opt/stillhand/stillhand-grant-access"
chmod 0755 "$root/opt/stillhand/stillhand-grant-access"

# Arguments for the guest program, one a line, and any files they name (copied to /data).
mkdir -p "$root/data"
: >"$root/guest.args"
for arg in "$@"; do
  if [ -f "$arg" ]; then
    cp "$arg" "$root/data/$(basename "$arg")"
    arg="/data/$(basename "$arg")"
  fi
  printf '%s\n' "$arg" >>"$root/guest.args"
done

cat >"$root/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s
export PATH=/sbin:/bin:/usr/sbin:/usr/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs run /run
mount -t tmpfs tmp /tmp
depmod
modprobe evdev
# uinput is left to the guest program: loading it is part of what the access helper does.
/lib/systemd/systemd-udevd --daemon 2>/dev/null
udevadm trigger --action=add
udevadm settle
set --
while IFS= read -r arg; do set -- "$@" "$arg"; done </guest.args
echo "STILLHAND-GUEST-START"
/opt/stillhand/stillhand-guest "$@"
echo "STILLHAND-GUEST-EXIT $?"
poweroff -f
EOF
chmod 0755 "$root/init"

# Everything in the guest belongs to root, as on an installed system, whoever builds it.
chmod 0755 "$root"
(cd "$root" && find . | cpio -o -H newc -R 0:0 --quiet) >"$work/initrd"

# --- Boot. TCG only: this machine's KVM cannot boot a stock kernel.
out="$work/console"
set +e
timeout --kill-after=10 "$timeout_s" qemu-system-x86_64 -accel tcg "${clock[@]}" -m 768 -smp 1 \
  -nodefaults -no-user-config -display none -serial stdio -no-reboot \
  -kernel "$kdir/vmlinuz" -initrd "$work/initrd" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1" </dev/null >"$out" 2>&1
qemu_rc=$?
set -e
tr -d '\r' <"$out" >"$out.txt"
[ -n "$log" ] && cp "$out.txt" "$log"
# What the guest program printed, without the markers and the kernel's own lines.
sed -n '/^STILLHAND-GUEST-START$/,/^STILLHAND-GUEST-EXIT /p' "$out.txt" | sed '1d;$d'

if [ "$qemu_rc" -eq 124 ] || [ "$qemu_rc" -eq 137 ]; then
  echo "guest.sh: the guest did not finish within ${timeout_s}s" >&2
  exit 124
fi
marker=$(grep -a '^STILLHAND-GUEST-EXIT ' "$out.txt" | tail -1 | awk '{print $2}')
if [ -z "$marker" ]; then
  echo "guest.sh: the guest program never reported (qemu exit $qemu_rc); console:" >&2
  tail -40 "$out.txt" >&2
  exit 3
fi
if [ "$may_fail" = 1 ] && [ "$marker" = 1 ]; then
  exit 0
fi
exit "$marker"
