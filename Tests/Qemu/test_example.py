#!/usr/bin/env python3
"""The worked example client (DimmThermalDxe.efi, Examples/DimmThermal) in
the shared boot (its "example" steps): loaded from the UEFI Shell after the
SMBus driver, it must start, say that it found no DIMM thermal sensor (q35
has nothing at 0x18-0x1F) and install its protocol on one handle.

    test_example.py --run RUN.json
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_boot  # noqa: E402

IMAGE = "DimmThermalDxe.efi"
PROTOCOL_GUID = "C02DA205-4F70-4710-BB9A-AE1D312199B7"  # DIMM_THERMAL_PROTOCOL
REPORT = "DimmThermalDxe: no DIMM thermal sensors"


def example_steps():
    return [qemu_boot.Step("load " + IMAGE), qemu_boot.Step("dh -p " + PROTOCOL_GUID)]


def check(steps):
    """The failures of the saved "example" steps."""
    expected = [step.command for step in example_steps()]
    if [step.command for step in steps] != expected:
        return ["the saved boot ran %s, expected %s" % ([step.command for step in steps], expected)]
    load, handles = steps
    failures = []
    if load.output is None or handles.output is None:
        return ["the example's steps were not reached"]
    if load.status != "0x0":
        failures.append("load %s: status %r; it printed:\n%s" % (IMAGE, load.status, load.output))
    if REPORT not in load.output:
        failures.append("load %s did not print %r; it printed:\n%s" % (IMAGE, REPORT, load.output))
    listed = re.findall(r"^\s*[0-9A-Fa-f]+: ", handles.output, re.M)
    if len(listed) != 1:
        failures.append("one handle should carry the example's protocol; dh printed:\n%s" % handles.output)
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--run", required=True, help="a boot saved by shared_boot.py")
    options = parser.parse_args()
    run, groups = qemu_boot.load_run(options.run)
    failures = check(groups.get("example", []))
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("qemu: %s loaded and reported no sensors" % IMAGE)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
