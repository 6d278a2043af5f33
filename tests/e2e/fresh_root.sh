#!/usr/bin/env bash
# A fresh install as a family's machine would see it: a clean Debian 12 root made by mmdebstrap from
# the package registry (the machine's own apt sources), with nothing in it but the minimal system
# and the program's .deb, installed by apt so that its Depends are resolved on a bare system. Then
# checks what the install left: the course settings as a configuration file in /etc with local
# accounts, the course's link to it, the documentation. fresh_install.mjs starts the program there.
# Usage: fresh_root.sh <pelutiko .deb> <root folder>
set -euo pipefail
deb=$(realpath "$1")
root=$2
fail() { echo "FAILED: $*"; exit 1; }
# mmdebstrap's root mode and the chroot need root; elsewhere the test is skipped.
[[ $(id -u) == 0 ]] || { echo "skipped: making a root needs root"; exit 77; }
rm -rf --one-file-system "$root"
mkdir -p "$(dirname "$root")"

mirror=()
for sources in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
  if [[ -s $sources ]]; then mirror=("$sources"); break; fi
done
started=$(date +%s)
mmdebstrap --mode=root --variant=apt --quiet \
  --aptopt='Acquire::Retries "3"' --aptopt='APT::Install-Recommends "false"' \
  --hook-dir=/usr/share/mmdebstrap/hooks/file-mirror-automount \
  --include="$deb" \
  bookworm "$root" "${mirror[@]}" >"$root.log" 2>&1 || { tail -n 40 "$root.log"; fail "mmdebstrap"; }
echo "clean root with the package installed in $(( $(date +%s) - started )) s ($(du -sh "$root" | cut -f1))"

in_root() { chroot "$root" "$@"; }
[[ $(in_root dpkg-query -W -f='${Status}' pelutiko) == "install ok installed" ]] || fail "pelutiko is not installed"
in_root dpkg-query -W -f='${Conffiles}\n' pelutiko | grep -q '^ /etc/pelutiko/course.ini ' \
  || fail "/etc/pelutiko/course.ini is not a configuration file"
[[ $(readlink "$root/usr/share/pelutiko/Resource/course.ini") == /etc/pelutiko/course.ini ]] \
  || fail "the course's course.ini does not point at /etc/pelutiko/course.ini"
grep -qx 'accountServer = local' "$root/etc/pelutiko/course.ini" || fail "the installed course does not use local accounts"
grep -qx 'loginServer = local' "$root/etc/pelutiko/course.ini" || fail "the installed course does not use local accounts"
for path in usr/share/doc/pelutiko/copyright usr/share/doc/pelutiko/changelog.gz usr/share/man/man1/pelutiko.1.gz \
            usr/share/metainfo/org.pelutiko.pelutiko.metainfo.xml; do
  [[ -f $root/$path ]] || fail "/$path is missing"
done
! in_root dpkg-query -W pelutiko-accountd >/dev/null 2>&1 || fail "the account service came along"
echo "fresh root ready: $root"
