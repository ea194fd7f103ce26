#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that a desktop finds everything it needs:
# the program, its two menu entries (camera and simulated camera), its icon in the usual sizes
# and its AppStream description, all valid; the entries match the running window and start the
# program in the documented folder.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
home="$(mktemp -d)"
trap 'rm -rf "$prefix" "$home"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
apps="$prefix/share/applications"
for file in bin/kxlive \
            share/applications/org.kxlive.kxlive.desktop \
            share/applications/org.kxlive.kxlive.simulated.desktop \
            share/metainfo/org.kxlive.kxlive.metainfo.xml; do
    [ -s "$prefix/$file" ] || { echo "missing after install: $file"; exit 1; }
done
for size in 16 22 24 32 48 64 128 256; do
    icon="$prefix/share/icons/hicolor/${size}x${size}/apps/org.kxlive.kxlive.png"
    [ -s "$icon" ] || { echo "missing icon: ${size}x${size}"; exit 1; }
    if command -v identify >/dev/null; then
        [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] ||
            { echo "icon ${size}x${size} has the wrong size"; exit 1; }
    fi
done
desktop-file-validate "$apps/org.kxlive.kxlive.desktop" "$apps/org.kxlive.kxlive.simulated.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/org.kxlive.kxlive.metainfo.xml"

entry_value() { sed -n "s/^$2=//p" "$1" | head -n 1; }
for entry in "$apps/org.kxlive.kxlive.desktop" "$apps/org.kxlive.kxlive.simulated.desktop"; do
    grep -q '^Name\[ja\]=' "$entry" || { echo "no Japanese name: $entry"; exit 1; }
    # The window's WM_CLASS is the program's name; the dock matches the entry by it.
    [ "$(entry_value "$entry" StartupWMClass)" = kxlive ] || { echo "StartupWMClass: $entry"; exit 1; }
    [ "$(entry_value "$entry" Icon)" = org.kxlive.kxlive ] || { echo "Icon: $entry"; exit 1; }
    case "$(entry_value "$entry" Exec)" in
        "kxlive --desktop"*) ;;
        *) echo "the entry does not start kxlive in its folder: $entry"; exit 1 ;;
    esac
done
grep -q -- '--simulate' <(entry_value "$apps/org.kxlive.kxlive.simulated.desktop" Exec) ||
    { echo "the second entry does not start the simulated camera"; exit 1; }

# --help and --version answer with no display at all.
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$home")
"${nodisplay[@]}" "$prefix/bin/kxlive" --help | grep -q -- '--simulate'
"${nodisplay[@]}" "$prefix/bin/kxlive" --help | grep -q -- '--desktop'
"${nodisplay[@]}" "$prefix/bin/kxlive" --version | grep -q '^kxlive '
echo "install check passed"
