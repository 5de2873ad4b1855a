#!/usr/bin/env python3
"""QEMU's own SMBus devices beside q35's EEPROMs, read by smbus.efi in the
shared boot (its "devices" steps): the BMC behind smbus-ipmi at 0x10 must give
the same IPMI responses as smbus-sim's ssif-bmc with the same identity
(q35-bmc.json), and the display's EDID at 0x49 must read as a 128-byte block
with the EDID header and a zero checksum.

    test_devices.py --run RUN.json --smbus-sim BUILD/Tools/smbus-sim
        [--board q35-bmc.json] [--work DIR]
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import qemu_boot  # noqa: E402
import test_differential  # noqa: E402

# Get Device ID twice: as a raw request (a write, so -y) and decoded.
IPMI_COMMANDS = ["ipmi 10 06 01 -y", "ipmi 10 info"]
EDID_COMMAND = "dump 49"
EDID_HEADER = bytes.fromhex("00ffffffffffff00")


def device_steps():
    return [qemu_boot.smbus_step(command) for command in IPMI_COMMANDS + [EDID_COMMAND]]


def check_edid(results):
    """None, or what is wrong with the EDID dump's result."""
    if len(results) != 1 or results[0].get("status") != "EFI_SUCCESS":
        return "expected one successful result, got %s" % results
    data = bytes.fromhex(results[0].get("data", ""))
    if len(data) < 128:
        return "%d bytes, not a 128-byte block" % len(data)
    block = data[:128]
    if block[:8] != EDID_HEADER:
        return "header %s, expected %s" % (block[:8].hex(" "), EDID_HEADER.hex(" "))
    if sum(block) % 256 != 0:
        return "the block sums to 0x%02x, not 0" % (sum(block) % 256)
    return None


def check_ipmi(command, sim, qemu):
    """None, or how the two sides' results of one IPMI command differ."""
    if len(sim) != 1 or len(qemu) != 1:
        return "expected one result on each side, got %d (simulator) and %d (QEMU)" % (len(sim), len(qemu))
    sim, qemu = sim[0], qemu[0]
    # Agreeing on a failure proves nothing: the response must be a good
    # Get Device ID (NetFn App response 0x1c, command 0x01, completion 0x00).
    if not qemu.get("response", "").startswith("1c0100"):
        return "QEMU's response is not a successful Get Device ID: %s" % qemu
    wrong = {field: [sim.get(field), qemu.get(field)] for field in sorted(set(sim) | set(qemu))
             if sim.get(field) != qemu.get(field)}  # fmt: skip
    return None if not wrong else "fields differ as [simulator, QEMU]: %s" % wrong


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--run", required=True, help="a boot saved by shared_boot.py")
    parser.add_argument("--smbus-sim", required=True)
    parser.add_argument("--board", default=os.path.join(HERE, "q35-bmc.json"))
    parser.add_argument("--work", default="qemu-devices")
    options = parser.parse_args()

    run, groups = qemu_boot.load_run(options.run)
    steps = groups.get("devices", [])
    expected = [step.command for step in device_steps()]
    if [step.command for step in steps] != expected:
        print("FAIL: the saved boot ran %s, expected %s" % ([s.command for s in steps], expected))
        return 1
    failures = []
    for step in steps:
        if step.output is None:
            failures.append("%s: not reached" % step.command)
    os.makedirs(options.work, exist_ok=True)
    sim_results, sim_text = test_differential.run_simulator(options.smbus_sim, options.board, IPMI_COMMANDS,
                                                            options.work)  # fmt: skip
    if sim_results is None:
        failures.append("smbus-sim did not give one result per command:\n" + sim_text)
    else:
        for command, sim, step in zip(IPMI_COMMANDS, sim_results, steps):
            failure = check_ipmi(command, sim, step.results)
            if failure:
                failures.append("%s: %s" % (command, failure))
            else:
                print("%s: %s on both" % (command, step.results[0]["response"]))
    failure = check_edid(steps[-1].results)
    if failure:
        failures.append("%s: %s\n%s" % (EDID_COMMAND, failure, steps[-1].output))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
