#!/usr/bin/env bash
# Boots the driver on smbus-sim's built-in virtual board: first with its
# Start and End lines on the simulated UART, then quietly (print level 0, as
# built) for the demo script: detect, ARP, the device map, a dump of the first
# DIMM's SPD and a host-notify message on its way to a callback. Last, the
# shipped server board: one DDR5 DIMM's SPD and one NVMe drive behind a mux.
set -euo pipefail
build_dir=${1:-build/host}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
smbus_sim=$build_dir/Tools/smbus-sim
if [[ ! -x $smbus_sim ]]; then
  echo "demo: $smbus_sim not found; build first (make build)" >&2
  exit 2
fi

echo "== smbus-sim --console --print-level 0x80000040 map"
"$smbus_sim" --console --print-level 0x80000040 map
echo
echo "== smbus-sim --console --script scripts/demo.smbus"
"$smbus_sim" --console --script "$here/demo.smbus"
echo
echo "== smbus-sim --board boards/server.json --script scripts/demo-server.smbus"
"$smbus_sim" --board "$here/../boards/server.json" --script "$here/demo-server.smbus"
