#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail

packages=(cmake ninja-build clang lld llvm libgtest-dev libbenchmark-dev nlohmann-json3-dev python3)
# clang's sanitizer and libFuzzer runtimes (the host build links ASan and
# UBSan, the fuzz targets libFuzzer): only a recommendation of clang, so
# missing where apt installs no recommended packages.
packages+=(libclang-rt-dev)
# The reliability checks: clang-tidy over the driver, valgrind on a simulator run.
packages+=(clang-tidy valgrind)
# The end-to-end test and `make qemu`: QEMU's x86 machines and OVMF, its UEFI
# firmware; mtools to look into FAT images by hand.
packages+=(qemu-system-x86 ovmf mtools)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
