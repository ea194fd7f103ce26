#!/usr/bin/env bash
# Installs the build into a scratch prefix: the driver lands in bin, where indiserver runs it from
# the PATH, and its description in share/indi, where clients list drivers; the installed driver
# then answers under indiserver.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" --component indi >/dev/null
[ -x "$prefix/bin/indi_kx_ccd" ] || { echo "missing after install: bin/indi_kx_ccd"; exit 1; }
python3 - "$prefix/share/indi/indi_kx_ccd.xml" <<'PY'
import sys, xml.etree.ElementTree as tree
group = tree.parse(sys.argv[1]).getroot().find("devGroup[@group='CCDs']")
driver = group.find("device/driver")
assert driver.text == "indi_kx_ccd" and driver.get("name") == "KX CCD", "driver entry"
PY
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
HOME="$prefix" PATH="$prefix/bin:$PATH" indiserver -p "$port" -u "$prefix/socket" -r 0 indi_kx_ccd \
    2>"$prefix/indiserver.log" &
server=$!
for _ in $(seq 50); do
    if indi_getprop -p "$port" -t 1 "KX CCD.DRIVER_INFO.DRIVER_EXEC" 2>/dev/null | grep -q '=indi_kx_ccd'; then
        echo "indi install check passed"
        exit 0
    fi
    sleep 0.2
done
echo "the installed driver does not answer under indiserver"
cat "$prefix/indiserver.log"
exit 1
