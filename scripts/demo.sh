#!/usr/bin/env bash
# Boots the driver on the built-in virtual board and shows what it finds:
# the driver's start-up lines on the simulated UART, a few reads of the
# board's EEPROM at 0x50, a block read the EEPROM cannot answer properly, a
# NAK from an address where nobody listens, and the ARP device map.
set -euo pipefail
build_dir=${1:-build/host}
smbus_sim=$build_dir/Tools/smbus-sim
if [[ ! -x $smbus_sim ]]; then
  echo "demo: $smbus_sim not found; build first (make build)" >&2
  exit 2
fi

script=$(mktemp)
trap 'rm -f "$script"' EXIT
cat >"$script" <<'COMMANDS'
exec 50 00 ReadByte        # read byte: the SPD-like header's first byte
exec 50 00 ReadWord        # read word: bytes 0 and 1
exec 50 10 ReadByte 10     # I2C-style read of 0x10 bytes from offset 0x10
exec 50 00 ReadBlock       # block read: the EEPROM sends 0x23 as the count
exec 23 00 ReadByte        # nobody at 0x23: NAK
map                        # the ARP device map (empty: no hand-off block)
COMMANDS

echo "== smbus-sim --print-level 0x40 --console --script demo (default board)"
status=0
"$smbus_sim" --print-level 0x40 --console --script "$script" || status=$?
# The block read and the NAK fail on purpose, so exit status 1 is expected.
if ((status > 1)); then
  exit "$status"
fi
echo "== done (exit status $status: some commands fail on purpose)"
