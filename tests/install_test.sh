#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks what a desktop needs
# to list Tarvelo and offer it for folders, then that uninstalling removes it.
# Usage: install_test.sh <build dir> <source dir>
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null
share=$dest/usr/share
entry=$share/applications/org.tarvelo.Tarvelo.desktop
icon=$share/icons/hicolor/scalable/apps/org.tarvelo.Tarvelo.svg
[ -x "$dest/usr/bin/tarvelo" ] || fail "no executable at usr/bin/tarvelo"
[ -f "$entry" ] || fail "no desktop entry at $entry"
[ -f "$icon" ] || fail "no icon at $icon"
webext=$(find "$dest/usr" -path '*/tarvelo/web-extensions/libtarvelo-webext.so')
[ -n "$webext" ] || fail "no web process module under usr/lib*/tarvelo/web-extensions"
desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
grep -qx 'Icon=org.tarvelo.Tarvelo' "$entry" || fail "the entry does not name the installed icon"
grep -qx 'Exec=tarvelo %U' "$entry" || fail "the entry does not start the installed program"
grep -q '^MimeType=.*inode/directory;' "$entry" || fail "the entry is not offered for folders"
# The entry is one a desktop can make the default for folders.
export XDG_DATA_DIRS=$share XDG_DATA_HOME=$dest/data XDG_CONFIG_HOME=$dest/config
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
if command -v xdg-mime >/dev/null; then
  env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION xdg-mime default org.tarvelo.Tarvelo.desktop inode/directory
  answer=$(env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION xdg-mime query default inode/directory)
  [ "$answer" = org.tarvelo.Tarvelo.desktop ] || fail "xdg-mime names '$answer' for folders"
fi

(cd "$build" && DESTDIR=$dest cmake -P "$src/scripts/uninstall.cmake" >/dev/null) || fail "uninstall failed"
for f in "$dest/usr/bin/tarvelo" "$entry" "$icon" "$webext"; do
  [ ! -e "$f" ] || fail "uninstall left $f"
done
echo "install test: ok"
