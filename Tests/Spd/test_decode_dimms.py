#!/usr/bin/env python3
"""The spd verb and i2c-tools' decode-dimms agree on the built-in board's four
DIMMs, field by field: smbus-sim's `spd ADDR --hex` is the file decode-dimms
reads (-x), and `spd ADDR --json` is our decode of the same bytes.

    test_decode_dimms.py --smbus-sim PATH --work DIR

Skips (exit 77) with a message when decode-dimms is not installed."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys

SKIP = 77


def decode_dimms(path):
    """decode-dimms' fields as a dict: "Name   value" lines."""
    out = subprocess.run(["decode-dimms", "-x", path], check=True, stdout=subprocess.PIPE, text=True).stdout
    fields = {}
    for line in out.splitlines():
        match = re.match(r"^(\S.*?)\s{2,}(\S.*)$", line)
        if match and not line.startswith("---"):
            fields[match.group(1)] = match.group(2).rstrip()
    return fields


def ns(ps):
    return "%.3f ns" % (ps / 1000.0)


def expected_fields(ours):
    """What decode-dimms must print for the fields our decode has."""
    fields = {
        "Fundamental Memory type": ours["memory_type"],
        "SPD Revision": ours["spd_revision"],
        "Module Type": ours["module_type"],
        "# of bytes written to SDRAM EEPROM": str(ours["spd_bytes_used"]),
        "Total number of bytes in EEPROM": str(ours["spd_bytes_total"]),
        "Size": "%d MB" % ours["capacity_mib"],
        "SDRAM Device Width": "%d bits" % ours["device_width"],
        "Ranks": str(ours["ranks"]),
        "Primary Bus Width": "%d bits" % ours["bus_width"],
        "AA-RCD-RP-RAS (cycles)": "%d-%d-%d-%d"
        % (ours["cas_latency"], ours["trcd_clocks"], ours["trp_clocks"], ours["tras_clocks"]),
        "Supported CAS Latencies": ", ".join("%dT" % cl for cl in reversed(ours["cas_latencies"])),
        "Minimum Cycle Time (tCKmin)": ns(ours["tck_min_ps"]),
        "Maximum Cycle Time (tCKmax)": ns(ours["tck_max_ps"]),
        "Minimum CAS Latency Time (tAA)": ns(ours["taa_ps"]),
        "Minimum RAS to CAS Delay (tRCD)": ns(ours["trcd_ps"]),
        "Minimum Row Precharge Delay (tRP)": ns(ours["trp_ps"]),
        "Minimum Active to Precharge Delay (tRAS)": ns(ours["tras_ps"]),
        "Minimum Active to Auto-Refresh Delay (tRC)": ns(ours["trc_ps"]),
        "Manufacturing Location Code": "0x%02X" % ours["location"],
        "Manufacturing Date": "%d-W%02d" % (ours["year"], ours["week"]),
        "Assembly Serial Number": "0x%08X" % ours["serial"],
        "Part Number": ours["part_number"],
    }
    if ours["ecc_width"]:
        fields["Bus Width Extension"] = "%d bits" % ours["ecc_width"]
    return fields


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--smbus-sim", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    if shutil.which("decode-dimms") is None:
        print("SKIP: decode-dimms is not installed (Debian package i2c-tools; scripts/install-deps.sh test)")
        return SKIP
    os.makedirs(options.work, exist_ok=True)

    failures = []
    makers = set()
    for address in ("50", "51", "52", "53"):
        ours = json.loads(subprocess.run([options.smbus_sim, "spd", address, "--json"], check=True,
                                         stdout=subprocess.PIPE, text=True).stdout)  # fmt: skip
        dump = os.path.join(options.work, "spd-%s.txt" % address)
        with open(dump, "w") as handle:
            subprocess.run([options.smbus_sim, "spd", address, "--hex"], check=True, stdout=handle)
        theirs = decode_dimms(dump)

        def differ(name, want, got):
            failures.append("%s: %s: ours %r, decode-dimms %r" % (address, name, want, got))

        for name, want in expected_fields(ours).items():
            if theirs.get(name) != want:
                differ(name, want, theirs.get(name))
        # Both CRCs checked, and found good by both.
        for name, key in (("EEPROM CRC of bytes 0-125", "base_crc_ok"), ("EEPROM CRC of bytes 128-253", "module_crc_ok")):
            if not ours[key] or not theirs.get(name, "").startswith("OK"):
                differ(name, ours[key], theirs.get(name))
        speed = theirs.get("Maximum module speed", "")
        if not speed.startswith("%d MT/s" % ours["speed_mts"]):
            differ("Maximum module speed", ours["speed_mts"], speed)
        if ("Thermal Sensor" in theirs) != ours["thermal_sensor"]:
            differ("Thermal Sensor", ours["thermal_sensor"], theirs.get("Thermal Sensor"))
        # The makers' names: decode-dimms may say more ("SK Hynix (former ...)").
        for name, key in (("Module Manufacturer", "module_maker"), ("DRAM Manufacturer", "dram_maker")):
            want = ours[key].get("name", "")
            got = theirs.get(name, "")
            if not want or not got.casefold().startswith(want.casefold()):
                differ(name, want, got)
        makers.add(ours["module_maker"].get("name"))
        print("%s: %s %d MiB DDR4-%d, %s %s: decode-dimms agrees" % (address, ours["module_type"], ours["capacity_mib"],
              ours["speed_mts"], ours["module_maker"].get("name"), ours["part_number"]))  # fmt: skip
    if len(makers) != 4:
        failures.append("the four DIMMs should come from four makers: %s" % sorted(makers))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
