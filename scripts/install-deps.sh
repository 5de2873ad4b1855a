#!/usr/bin/env bash
# Installs the Debian packages a step needs, when missing, without the
# packages they only recommend.
#
#   install-deps.sh demo    building and running the release smbus-sim
#   install-deps.sh build   the whole build: host tests, fuzz targets, UEFI images
#   install-deps.sh test    the build and what the test set runs besides it
#   install-deps.sh bench   the test set and what `make bench` uses besides it
#   install-deps.sh --list SET   prints the set's packages, one a line
set -euo pipefail

# The release smbus-sim: the build tools, the compiler (its C++ library comes
# as a dependency) and the JSON library of the board files.
demo=(make cmake ninja-build clang nlohmann-json3-dev)
# Everything `make build` compiles: the UEFI images are linked by lld-link;
# llvm-symbolizer names the frames of sanitizer reports; clang's sanitizer
# and libFuzzer runtimes are only a recommendation of clang; GoogleTest and
# Google Benchmark; Python runs the test harnesses and the generators.
build=("${demo[@]}" lld llvm libclang-rt-dev libgtest-dev libbenchmark-dev python3)
# The test set's own extras: clang-tidy over the driver, valgrind on a
# simulator run, QEMU's x86 machines with OVMF (its UEFI firmware) for the
# end-to-end tests, and the independent programs tests compare against:
# sigrok-cli (wire decoding), i2c-tools (decode-dimms; i2cdetect and friends
# on a served board) and Python's smbus2 (on a served board); groff formats
# the man pages with its warnings on.
test=("${build[@]}" clang-tidy valgrind qemu-system-x86 ovmf sigrok-cli i2c-tools python3-smbus2 groff-base)
# The benchmarks' extras: matplotlib draws docs/performance.md's figures and
# GNU time measures a program's own peak memory.
bench=("${test[@]}" python3-matplotlib time)

list_only=0
if [ "${1:-}" = "--list" ]; then
  list_only=1
  shift
fi
case "${1:-test}" in
  demo) packages=("${demo[@]}") ;;
  build) packages=("${build[@]}") ;;
  test) packages=("${test[@]}") ;;
  bench) packages=("${bench[@]}") ;;
  *)
    echo "usage: install-deps.sh [--list] [demo|build|test|bench]" >&2
    exit 2
    ;;
esac
if [ $list_only -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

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
# Other installs on the machine hold dpkg's lock for a while: wait for it.
apt-get -o DPkg::Lock::Timeout=300 update -qq
apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}"
