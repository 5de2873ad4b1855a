#!/usr/bin/env python3
"""sigrok-cli's I2C decoder reads smbus-sim's value change dump of a run on
the shipped server board, and what it decodes is what the wire trace of the
same run says, transaction by transaction, with every ACK and NACK.

One run connects channel 0 of the mux at 0x70, reads the DDR5 SPD hub at
0x50 (its device type registers, then its NVM page by page through the page
pointer) and then tries the NVMe drive at 0x6A, which sits behind the closed
channel 1 and so does not acknowledge its address. Another connects channel 1
and reads the drive's two basic management blocks, whose PEC bytes are
checked on what the decoder saw.
Exit status 77 (skipped) when sigrok-cli is not installed.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Support"))
from reference_checks import smbus_pec  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_BOARD = os.path.join(HERE, "..", "..", "boards", "server.json")
ARGS = None


def decode(vcd):
    """sigrok's annotations as wire-trace lines: S/Sr/P, the address byte with
    W or R, data bytes, A or N after each; warnings collected apart."""
    # The dump counts nanoseconds; a 4 MHz sample rate still sees every edge
    # of a 100 kHz bus at its place.
    done = subprocess.run(["sigrok-cli", "-I", "vcd:downsample=250", "-i", vcd, "-P", "i2c:scl=SCL:sda=SDA",
                           "-A", "i2c=addr-data:warnings"], capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError("sigrok-cli failed: " + done.stderr)
    lines, words, warnings, direction = [], [], [], None
    for annotation in done.stdout.splitlines():
        _, _, text = annotation.partition(": ")
        kind, _, value = text.partition(": ")
        if kind == "Start":
            words = ["S"]
        elif kind == "Start repeat":
            words.append("Sr")
        elif kind == "Stop":
            lines.append(" ".join(words + ["P"]))
            words = []
        elif kind in ("Address write", "Address read"):
            direction = kind.split()[1]
            words += ["%02X" % (int(value, 16) << 1 | (direction == "read")), "R" if direction == "read" else "W"]
        elif kind in ("Data write", "Data read"):
            if kind.split()[1] != direction:
                warnings.append("%s after an address %s" % (text, direction))
            words.append(value.upper())
        elif kind in ("ACK", "NACK"):
            words.append(kind[0])
        elif kind not in ("Read", "Write"):
            warnings.append(text)
    return lines, warnings


class WireDecode(unittest.TestCase):
    def decoded_run(self, *words):
        """Runs WORDS on the server board; sigrok's decode of its dump, checked
        against its wire trace line by line, and what it printed."""
        with tempfile.TemporaryDirectory(prefix="sigrok-") as work:
            vcd, wire = os.path.join(work, "bus.vcd"), os.path.join(work, "bus.wire")
            done = subprocess.run([ARGS.smbus_sim, "--board", SERVER_BOARD, "--vcd", vcd, "--wire", wire, *words],
                                  capture_output=True, text=True, timeout=120)
            with open(wire) as f:
                traced = f.read().splitlines()
            decoded, warnings = decode(vcd)
        self.assertEqual(warnings, [])
        self.assertEqual(len(decoded), len(traced))
        for index, (ours, theirs) in enumerate(zip(traced, decoded)):
            self.assertEqual(theirs, ours, "transaction %d" % index)
        return decoded, done.stdout

    def test_mux_then_ddr5_hub(self):
        decoded, output = self.decoded_run("mux", "0x70", "0", "-y", ";", "spd", "0x50", ";", "get", "6a", "0")
        # The drive's read fails (nobody acknowledges), the rest succeeds.
        self.assertIn("spd 0x50: EFI_SUCCESS", output)
        self.assertIn("get 0x6a 0x00 b: EFI_DEVICE_ERROR", output)
        # What the run is about, spelled out: 0x01 written to the mux and
        # read back, the hub's MR0 (0x51) read at 0x50 by a write of its
        # offset and a repeated start, its page pointer (MR11) set to page 1,
        # and the drive behind the closed channel not acknowledging.
        self.assertEqual(decoded[:3], ["S E0 W A 01 A P", "S E1 R A 01 N P", "S A0 W A 00 A Sr A1 R A 51 N P"])
        self.assertIn("S A0 W A 0B A 01 A P", decoded)
        self.assertEqual(decoded[-1], "S D4 W N P")

    def test_nvme_block_reads_carry_their_pec(self):
        decoded, output = self.decoded_run("mux", "0x70", "1", "-y", ";", "nvme", "0x6a")
        self.assertIn("nvme 0x6a: EFI_SUCCESS", output)
        blocks = [line for line in decoded if line.startswith("S D4 W A ")]
        # The status block (command 0x00, 6 bytes) and the identification
        # block (command 0x08, 22 bytes), each a block read whose last byte,
        # the one the host does not acknowledge, is the PEC of all before it.
        self.assertEqual([(line.split()[4], line.split()[10]) for line in blocks], [("00", "06"), ("08", "16")])
        for line in blocks:
            with self.subTest(block=line.split()[4]):
                values = [int(word, 16) for word in line.split() if len(word) == 2 and word != "Sr"]
                self.assertTrue(line.endswith(" N P"))
                self.assertEqual(len(values), 4 + values[3] + 1)
                self.assertEqual(values[-1], smbus_pec(values[:-1]))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--smbus-sim", required=True)
    ARGS, rest = parser.parse_known_args()
    if shutil.which("sigrok-cli") is None:
        print("skipped: sigrok-cli is not installed (scripts/install-deps.sh test)")
        return 77
    program = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
