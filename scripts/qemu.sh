#!/usr/bin/env bash
# Boots OVMF on QEMU q35 with the q35 debug images: the UEFI Shell loads the
# board's policy image and the SMBus driver (q35 settings with the Start and
# End lines, so its start-up lines print),
# lists the handle that carries the SMBus host-controller protocol, runs
# smbus tool commands with smbus.efi, and powers the machine off.
# Shows COM1 as it arrives: firmware, shell and driver text, without the
# driver's line for every transaction (those stay in the log, com1.log).
set -euo pipefail
build_dir=${1:-build/host}
images=$build_dir/uefi-q35-debug
for image in Q35PolicyDxe.efi PchSmbusDxe.efi smbus.efi; do
  if [[ ! -f $images/$image ]]; then
    echo "qemu: $images/$image not found; build first (make build)" >&2
    exit 2
  fi
done

arguments=(--show --work "$build_dir/qemu" --image "$images/Q35PolicyDxe.efi" --image "$images/PchSmbusDxe.efi"
  --image "$images/smbus.efi" --image "$images/smbus.man" --shell 'dh -p E49D33ED-513D-4634-B698-6F55AA751C1B')
for command in 'detect' 'set 50 10 5a -y' 'get 50 10' 'get 52 0 w' 'dump 50' 'quick 58 w -y' 'arp -y' 'map' 'ipmi 10 info' 'dump 49'; do
  arguments+=(--shell "smbus.efi $command")
done
here=$(dirname "$0")
status=0
python3 "$here/../Tests/Qemu/qemu_boot.py" "${arguments[@]}" | grep --line-buffered -v '^SmbusExecute() Start' || status=$?
exit "$status"
