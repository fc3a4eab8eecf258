#!/usr/bin/env bash
# Installs the build into a scratch root as a user would, checks the desktop files with the
# freedesktop and AppStream validators, and starts the installed program on a fresh home
# (offscreen): it must make the user's store there, private, and quit cleanly on SIGTERM.
# Usage: install.sh BUILD_DIR
set -euo pipefail
build=$1
tmp=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

root=$tmp/root
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
id=io.github.tavrin.Tavrin
for f in usr/bin/tavrin usr/share/applications/$id.desktop \
         usr/share/icons/hicolor/scalable/apps/$id.svg usr/share/metainfo/$id.metainfo.xml \
         usr/share/man/man1/tavrin.1.gz usr/share/doc/tavrin/copyright \
         usr/share/doc/tavrin/changelog.gz; do
    [ -f "$root/$f" ] || fail "not installed: /$f"
done
# The program alone in bin: no store, no helper beside it.
[ "$(ls "$root/usr/bin")" = tavrin ] || fail "bin holds: $(ls "$root/usr/bin")"

desktop-file-validate "$root/usr/share/applications/$id.desktop"
# The launcher's right-click action starts the capture window.
grep -q '^Exec=tavrin --capture$' "$root/usr/share/applications/$id.desktop" || fail "no 新笔记 action"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml"
grep -q '^Icon='"$id"'$' "$root/usr/share/applications/$id.desktop" || fail "icon name"
grep -q '<project_license>MIT</project_license>' "$root/usr/share/metainfo/$id.metainfo.xml" \
    || fail "licence not named in the metainfo"
warnings=$(zcat "$root/usr/share/man/man1/tavrin.1.gz" | groff -k -Tutf8 -man -z -ww 2>&1)
[ -z "$warnings" ] || fail "man page: $warnings"

# A fresh home with no store anywhere: the first start makes ~/.local/share/tavrin/db.mdb.
home=$tmp/home
mkdir -p "$home" "$tmp/run"
chmod 700 "$tmp/run"
env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$tmp/run" QT_QPA_PLATFORM=offscreen \
    LANG=C.UTF-8 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    "$root/usr/bin/tavrin" >"$tmp/out" 2>&1 &
pid=$!
store=$home/.local/share/tavrin/db.mdb
# Ready once it catches SIGTERM: the handler is set just before the window is shown.
ready=
for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || break
    mask=$(awk '/^SigCgt:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
    if (( 0x${mask:-0} & (1 << 14) )); then ready=1; break; fi
    sleep 0.1
done
[ -n "$ready" ] || { cat "$tmp/out" >&2; fail "the installed program did not start"; }
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" -eq 0 ] || { cat "$tmp/out" >&2; fail "exit status $rc after SIGTERM"; }

[ -f "$store" ] || fail "no store at $store"
[ "$(stat -c %a "$store")" = 600 ] || fail "store mode $(stat -c %a "$store")"
[ "$(stat -c %a "$(dirname "$store")")" = 700 ] || fail "folder mode"
# Beside it only the daily copies' folder, which the first paint may already have made.
beside=$(ls -A "$(dirname "$store")" | grep -vx backups || true)
[ "$beside" = db.mdb ] || fail "beside the store: $(ls -A "$(dirname "$store")")"
backups=$(dirname "$store")/backups
[ ! -e "$backups" ] || [ "$(stat -c %a "$backups")" = 700 ] || fail "backups folder mode"
[ "$(sqlite3 "$store" 'SELECT count(*) FROM allfiles')" = 0 ] || fail "store not empty"
[ "$(ls "$root/usr/bin")" = tavrin ] || fail "a store was made beside the program"
echo "installed program started on $store and quit"
