#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that a desktop finds everything it needs:
# the program, its menu entry, its icon and its AppStream description, all valid.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/kxlive \
            share/applications/org.kxlive.kxlive.desktop \
            share/icons/hicolor/128x128/apps/org.kxlive.kxlive.png \
            share/metainfo/org.kxlive.kxlive.metainfo.xml; do
    [ -s "$prefix/$file" ] || { echo "missing after install: $file"; exit 1; }
done
desktop-file-validate "$prefix/share/applications/org.kxlive.kxlive.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/org.kxlive.kxlive.metainfo.xml"
grep -q '^Name\[ja\]=' "$prefix/share/applications/org.kxlive.kxlive.desktop"
# --help and --version answer with no display at all.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/kxlive" --help | grep -q -- '--simulate'
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/kxlive" --version | grep -q '^kxlive '
echo "install check passed"
