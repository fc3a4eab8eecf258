#!/usr/bin/env bash
# Builds the Debian package from the build in a scratch folder of its own and checks its name,
# its files and its dependencies.
# Usage: package.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1 \
    || { cat "$tmp/cpack.log" >&2; fail "cpack"; }
deb=$tmp/tavrin_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$tmp")"

dpkg-deb --contents "$deb" | awk '{ print $6 }' >"$tmp/contents"
id=io.github.tavrin.Tavrin
for f in ./usr/bin/tavrin ./usr/share/applications/$id.desktop \
         ./usr/share/icons/hicolor/scalable/apps/$id.svg ./usr/share/metainfo/$id.metainfo.xml \
         ./usr/share/man/man1/tavrin.1 ./usr/share/doc/tavrin/copyright; do
    grep -qx "$f" "$tmp/contents" || { cat "$tmp/contents" >&2; fail "not in the package: $f"; }
done
depends=$(dpkg-deb --field "$deb" Depends)
# From the binary's own links, and the plugins and fonts named by hand.
for d in libqt6widgets6 libsqlite3-0 libqt6sql6-sqlite libqt6svg6 fonts-noto-cjk; do
    [[ $depends == *"$d"* ]] || fail "Depends lacks $d: $depends"
done
echo "$(basename "$deb"): $(wc -l <"$tmp/contents") entries; Depends: $depends"
