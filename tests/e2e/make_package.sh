#!/usr/bin/env bash
# Makes the Debian packages with CPack and checks what a family would install:
# pelutiko_<version>_amd64.deb holds the program and the course tool in /usr/bin, the course in
# /usr/share/pelutiko/Resource, the menu entry (started in /usr/share/pelutiko) and its icon, and not
# the account service; its Depends names what library detection cannot see; apt resolves it. The
# course settings are a configuration file, /etc/pelutiko/course.ini, with local accounts. Both
# packages pass lintian without errors or warnings, and the AppStream metadata validates.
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
            ./usr/share/icons/hicolor/256x256/apps/pelutiko.png ./usr/share/icons/hicolor/scalable/apps/pelutiko.svg \
            ./etc/pelutiko/course.ini ./usr/share/doc/pelutiko/copyright ./usr/share/doc/pelutiko/changelog.gz \
            ./usr/share/man/man1/pelutiko.1.gz ./usr/share/man/man1/pelutiko-tool.1.gz \
            ./usr/share/metainfo/org.pelutiko.pelutiko.metainfo.xml; do
  grep -qxF "$path" <<<"$contents" || fail "$path is not in the package"
done
! grep -q 'pelutiko-accountd' <<<"$contents" || fail "the account service is in the family's package"
! grep -qvE '^\./(usr|etc/pelutiko)/' <<<"$(grep -vxE '\./|\./etc/' <<<"$contents")" || fail "files outside /usr and /etc/pelutiko"
depends_lines=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *([^ (|]+).*/\1/' | sort)
[[ -z $(uniq -d <<<"$depends_lines") ]] || fail "Depends names a package twice: $(uniq -d <<<"$depends_lines")"
[[ $(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles) == /etc/pelutiko/course.ini ]] \
  || fail "/etc/pelutiko/course.ini is not the package's configuration file"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
desktop="$root/usr/share/applications/pelutiko.desktop"
grep -qx 'Exec=/usr/bin/pelutiko' "$desktop" || fail "menu entry does not start /usr/bin/pelutiko: $(grep ^Exec "$desktop")"
grep -qx 'Path=/usr/share/pelutiko' "$desktop" || fail "menu entry does not start in /usr/share/pelutiko"
grep -qx 'Icon=pelutiko' "$desktop" || fail "menu entry has no icon"
desktop-file-validate "$desktop"
grep -q '^Keywords=' "$desktop" || fail "menu entry has no keywords"
[[ $(readlink "$root/usr/share/pelutiko/Resource/course.ini") == /etc/pelutiko/course.ini ]] \
  || fail "the course's course.ini is not a link to /etc/pelutiko/course.ini"
grep -qx 'accountServer = local' "$root/etc/pelutiko/course.ini" || fail "the packaged course does not use local accounts"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.pelutiko.pelutiko.metainfo.xml" \
  || fail "the AppStream metadata does not validate"
# The service's package: its unit starts the program where the package puts it.
accountd_root="$root/accountd"
dpkg-deb -x "$out/pelutiko-accountd_${version}_amd64.deb" "$accountd_root"
grep -qx 'ExecStart=/usr/bin/pelutiko-accountd --settings /etc/pelutiko/accountd-%i.ini' \
  "$accountd_root/usr/lib/systemd/system/pelutiko-accountd@.service" || fail "the service's unit does not start /usr/bin/pelutiko-accountd"

# lintian, as Debian checks packages: no errors and no warnings (information and pedantic notes are
# listed but do not fail).
for package in "$deb" "$out/pelutiko-accountd_${version}_amd64.deb"; do
  lintian --info --display-info --allow-root --tag-display-limit 0 --show-overrides "$package" >"$out/lintian-$(basename "$package" .deb).txt" 2>&1 || true
  echo "lintian $(basename "$package"):"
  sed 's/^/  /' "$out/lintian-$(basename "$package" .deb).txt"
  ! grep -qE '^[EW]: ' "$out/lintian-$(basename "$package" .deb).txt" || fail "lintian finds errors or warnings in $(basename "$package")"
done

# Every dependency resolves against the machine's package lists (a simulation: nothing installed).
if ! sim=$(apt-get install --simulate -o Debug::NoLocking=1 "$deb" 2>&1); then
  echo "$sim"
  fail "apt-get cannot install the package"
fi
grep -q '^Inst pelutiko ' <<<"$sim" || { echo "$sim"; fail "apt-get would not install pelutiko"; }
echo "package: $deb ($(du -h "$deb" | cut -f1)), apt resolves it"
