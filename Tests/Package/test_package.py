#!/usr/bin/env python3
"""The Debian package as a user gets it: unpacked into a scratch root (no
system install), it holds the files it promises (the test kit's among
them), and its smbus-sim (built without sanitizers) runs from there on the
built-in board and on the q35 board file it ships.

    test_package.py --packages BUILD/release/package --work DIR

`make test` makes the package (cpack in the release preset's tree) first."""

import argparse
import glob
import json
import os
import shutil
import subprocess
import sys

SHARE = "usr/share/pch-smbus"
EXPECTED = (
    ["usr/bin/smbus-sim", SHARE + "/boards/q35.json", "usr/share/doc/pch-smbus/README.md",
     "usr/include/pch-smbus-test-kit/Kit.h", "usr/lib/libpch-smbus-test-kit.a",
     "usr/lib/cmake/PchSmbusTestKit/PchSmbusTestKitConfig.cmake",
     "usr/share/man/man1/smbus.1.gz", "usr/share/man/man1/smbus-sim.1.gz"]
    + ["%s/%s/%s" % (SHARE, images, name) for images in ("uefi", "uefi-q35", "uefi-q35-debug")
       for name in ("PchSmbusDxe.efi", "PchSmbusDxe.depex", "PchSmbusDxe.ffs", "Q35PolicyDxe.efi", "smbus.efi", "smbus.man",
                    "DimmThermalDxe.efi")]
)  # fmt: skip


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--packages", required=True, help="the directory CPack wrote the package to")
    parser.add_argument("--work", required=True, help="scratch directory; the root goes into it")
    options = parser.parse_args()

    packages = glob.glob(os.path.join(options.packages, "pch-smbus_*.deb"))
    if len(packages) != 1:
        print("FAIL: expected one package in %s, found %d (make test builds it: cpack in the release tree)"
              % (options.packages, len(packages)))  # fmt: skip
        return 1
    package = packages[0]
    failures = []

    fields = subprocess.run(["dpkg-deb", "--field", package, "Package", "Architecture"], capture_output=True,
                            text=True, check=True).stdout  # fmt: skip
    if "Package: pch-smbus" not in fields or "Architecture: amd64" not in fields:
        failures.append("control fields: %s" % fields.strip())

    root = os.path.join(os.path.abspath(options.work), "root")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    subprocess.run(["dpkg-deb", "--extract", package, root], check=True)
    for path in EXPECTED:
        if not os.path.isfile(os.path.join(root, path)):
            failures.append("missing in the package: /" + path)

    smbus_sim = os.path.join(root, "usr/bin/smbus-sim")
    if os.path.isfile(smbus_sim):
        with open(smbus_sim, "rb") as binary:
            if b"AddressSanitizer" in binary.read():
                failures.append("the packaged smbus-sim is a sanitizer build")
        # The built-in board: four DIMMs at 0x50-0x53 among its devices.
        done = subprocess.run([smbus_sim, "detect", "--json"], capture_output=True, text=True, timeout=60, cwd=root)
        found = json.loads(done.stdout).get("addresses", []) if done.returncode == 0 else None
        if found is None or not {0x50, 0x51, 0x52, 0x53} <= set(found):
            failures.append("smbus-sim detect (status %d): %s%s" % (done.returncode, done.stdout, done.stderr))
        # The shipped q35 board: its eight EEPROMs and nothing else.
        board = os.path.join(root, SHARE, "boards/q35.json")
        done = subprocess.run([smbus_sim, "--board", board, "detect", "--json"], capture_output=True, text=True,
                              timeout=60, cwd=root)  # fmt: skip
        found = json.loads(done.stdout).get("addresses") if done.returncode == 0 else None
        if found != list(range(0x50, 0x58)):
            failures.append("smbus-sim --board q35.json detect (status %d): %s%s"
                            % (done.returncode, done.stdout, done.stderr))  # fmt: skip

    print("package: %s unpacked into %s" % (os.path.basename(package), root))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
