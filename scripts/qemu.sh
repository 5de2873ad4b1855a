#!/usr/bin/env bash
# Boots OVMF on QEMU q35 with the q35 images: the UEFI Shell loads the board's
# policy image and the SMBus driver (q35 settings: its start-up lines print),
# lists the handle that carries the SMBus host-controller protocol, and powers
# the machine off. Shows COM1 as it arrives: firmware, shell and driver text.
set -euo pipefail
build_dir=${1:-build/host}
images=$build_dir/uefi-q35
for image in Q35PolicyDxe.efi PchSmbusDxe.efi; do
  if [[ ! -f $images/$image ]]; then
    echo "qemu: $images/$image not found; build first (make build)" >&2
    exit 2
  fi
done
here=$(dirname "$0")
exec python3 "$here/../Tests/Qemu/qemu_boot.py" --show --work "$build_dir/qemu" \
  --image "$images/Q35PolicyDxe.efi" --image "$images/PchSmbusDxe.efi" \
  --shell 'dh -p E49D33ED-513D-4634-B698-6F55AA751C1B'
