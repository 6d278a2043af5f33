#!/usr/bin/env bash
# Makes the Debian packages with CPack and checks what a family would install:
# pelutiko_<version>_amd64.deb holds the program and the course tool in /usr/bin, the course in
# /usr/share/pelutiko/Resource, the menu entry (started in /usr/share/pelutiko) and its icon, and not
# the account service; its Depends names what library detection cannot see; apt resolves it.
# Usage: make_package.sh <build folder> <output folder>
set -euo pipefail
build=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
cd "$build"
cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb="$out/pelutiko_${version}_amd64.deb"
[[ -f "$deb" ]] || { echo "FAILED: no $deb"; ls "$out"; exit 1; }
[[ -f "$out/pelutiko-accountd_${version}_amd64.deb" ]] || { echo "FAILED: no account service package"; exit 1; }

fail() { echo "FAILED: $*"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libqt6webenginecore6-bin libasound2-plugins libqt6webenginewidgets6 libportaudio2 libcurl4; do
  grep -qE "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed"
done
[[ $(dpkg-deb -f "$deb" Package) == pelutiko ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Architecture) == amd64 ]] || fail "architecture"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/pelutiko ./usr/bin/pelutiko-tool ./usr/share/pelutiko/Resource/main.html \
            ./usr/share/pelutiko/Resource/course.ini ./usr/share/pelutiko/Resource/unit1.dll \
            ./usr/share/pelutiko/Resource/progress/chart.umd.js ./usr/share/applications/pelutiko.desktop \
            ./usr/share/icons/hicolor/256x256/apps/pelutiko.png ./usr/share/icons/hicolor/scalable/apps/pelutiko.svg; do
  grep -qxF "$path" <<<"$contents" || fail "$path is not in the package"
done
! grep -q 'pelutiko-accountd' <<<"$contents" || fail "the account service is in the family's package"
! grep -qv '^\./usr/' <<<"$(grep -v '^\./$' <<<"$contents")" || fail "files outside /usr"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
desktop="$root/usr/share/applications/pelutiko.desktop"
grep -qx 'Exec=/usr/bin/pelutiko' "$desktop" || fail "menu entry does not start /usr/bin/pelutiko: $(grep ^Exec "$desktop")"
grep -qx 'Path=/usr/share/pelutiko' "$desktop" || fail "menu entry does not start in /usr/share/pelutiko"
grep -qx 'Icon=pelutiko' "$desktop" || fail "menu entry has no icon"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop"; fi

# Every dependency resolves against the machine's package lists (a simulation: nothing installed).
if ! sim=$(apt-get install --simulate -o Debug::NoLocking=1 "$deb" 2>&1); then
  echo "$sim"
  fail "apt-get cannot install the package"
fi
grep -q '^Inst pelutiko ' <<<"$sim" || { echo "$sim"; fail "apt-get would not install pelutiko"; }
echo "package: $deb ($(du -h "$deb" | cut -f1)), apt resolves it"
