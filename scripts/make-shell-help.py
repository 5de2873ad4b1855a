#!/usr/bin/env python3
"""Writes smbus.man, the help file the UEFI Shell shows for "smbus -?".

The shell answers -? itself: it looks for COMMAND.man beside the program and
prints it. The file's description is the tool's own help table, taken from
the host front (`smbus-sim help`), so that the two cannot drift apart.

    make-shell-help.py --tool BUILD/Tools/smbus-sim --out DIR/smbus.man
"""

import argparse
import os
import subprocess
import sys

HEADER = (
    '.TH smbus 0 "SMBus commands over EFI_SMBUS_HC_PROTOCOL"\n'
    ".SH NAME\n"
    "smbus - SMBus commands over EFI_SMBUS_HC_PROTOCOL, in the i2c-tools manner\n"
    ".SH SYNOPSIS\n"
    "smbus COMMAND [ARGUMENTS] [-b]\n"
    ".SH DESCRIPTION\n"
)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True, help="the smbus-sim program")
    parser.add_argument("--out", required=True, help="the file to write")
    options = parser.parse_args()
    done = subprocess.run([options.tool, "help"], capture_output=True, text=True, check=False)
    if done.returncode != 0 or not done.stdout:
        print("make-shell-help: %s help failed (%d): %s" % (options.tool, done.returncode, done.stderr), file=sys.stderr)
        return 1
    # A line that starts with a dot would be taken for a directive.
    if any(line.startswith(".") for line in done.stdout.splitlines()):
        print("make-shell-help: a help line starts with '.'", file=sys.stderr)
        return 1
    os.makedirs(os.path.dirname(os.path.abspath(options.out)), exist_ok=True)
    with open(options.out, "w", newline="\n") as out:
        out.write(HEADER + done.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
