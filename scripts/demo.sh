#!/usr/bin/env bash
# Boots the driver on the built-in virtual board and shows what it finds.
set -euo pipefail
build_dir=${1:-build/host}
echo "(the virtual board arrives with the tool)"
