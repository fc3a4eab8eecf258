#!/usr/bin/env bash
# Builds the Debian package as scripts/package does, in a scratch folder of its own, and checks
# it as Debian would: lintian finds no error or warning (and none of the hardening or strip
# notes), the files a desktop needs are in it, gzip'd where Debian wants them so, and its
# Depends bring every library and plugin it loads, Qt's Chinese dialog texts included.
# Usage: package.sh SOURCE_DIR VERSION
set -euo pipefail
src=$1 version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

TAVRIN_BUILD=$tmp/build "$src/scripts/package" >"$tmp/package.log" 2>&1 \
    || { cat "$tmp/package.log" >&2; fail "scripts/package"; }
deb=$tmp/build/tavrin_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$tmp/build")"

# Info tags are shown too: only this one may stay. It is lintian's guess when a program has no
# checked (_chk) calls; every fortifiable call here has a size the compiler can prove, or a
# destination whose size it cannot know.
lintian --display-info --pedantic "$deb" >"$tmp/lintian" 2>/dev/null || true
grep -E '^[EWIP]: ' "$tmp/lintian" | grep -v ': hardening-no-fortify-functions ' >"$tmp/tags" || true
[ ! -s "$tmp/tags" ] || { cat "$tmp/lintian" >&2; fail "lintian: $(wc -l <"$tmp/tags") tags"; }

dpkg-deb --contents "$deb" | awk '{ print $6 }' >"$tmp/contents"
id=io.github.tavrin.Tavrin
for f in ./usr/bin/tavrin ./usr/share/applications/$id.desktop \
         ./usr/share/icons/hicolor/scalable/apps/$id.svg ./usr/share/metainfo/$id.metainfo.xml \
         ./usr/share/man/man1/tavrin.1.gz ./usr/share/doc/tavrin/copyright \
         ./usr/share/doc/tavrin/changelog.gz; do
    grep -qx "$f" "$tmp/contents" || { cat "$tmp/contents" >&2; fail "not in the package: $f"; }
done
dpkg-deb -x "$deb" "$tmp/root"
zcat "$tmp/root/usr/share/doc/tavrin/changelog.gz" >"$tmp/changelog"
changelog=$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)
[ "$changelog" = "$version" ] || fail "the changelog's last entry is $changelog, not $version"

depends=$(dpkg-deb --field "$deb" Depends)
# From the binary's own links, and what it loads at run time, named by hand.
for d in libqt6widgets6 libsqlite3-0 libxxhash0 libqt6svg6 fonts-noto-cjk \
         qt6-translations-l10n; do
    [[ ", $depends," == *", $d"[\ ,]* ]] || fail "Depends lacks $d: $depends"
done
[ "$(dpkg-deb --field "$deb" Recommends)" = qt6-wayland ] || fail "Recommends"
[ "$(dpkg-deb --field "$deb" Suggests)" = sqlite3 ] || fail "Suggests"
# Qt's dialog buttons in Chinese come from this file, where the program's Qt looks for it.
qm=$(/usr/lib/qt6/bin/qtpaths6 --query QT_INSTALL_TRANSLATIONS)/qtbase_zh_CN.qm
# The listing is read whole first: grep -q would end the pipe early, and pipefail fail it.
dpkg -L qt6-translations-l10n >"$tmp/l10n"
grep -qx "$qm" "$tmp/l10n" || fail "qt6-translations-l10n lacks $qm"
echo "$(basename "$deb"): $(wc -l <"$tmp/contents") entries; Depends: $depends"
