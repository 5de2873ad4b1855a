#!/usr/bin/env python3
"""Runs clang-tidy with the repository's .clang-tidy over the driver, its
platform layers, the board's policy image, the smbus tool's core and the
worked example client, as the
host build compiles them (its compile_commands.json). Any finding fails.

    scripts/run-clang-tidy.py BUILD_DIR SOURCE_DIR [--jobs N]
"""
import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys

# Source folders in scope, relative to the source root; the UEFI backend is
# not in the host build, the host front of the tool is test support, and so
# are the example client's out-of-tree tests (the example itself is firmware
# code and in scope).
INCLUDED = ("Smbus/", "Platform/", "DebugConsole/", "ImageStart/", "Board/", "Tools/Smbus/", "Examples/")
EXCLUDED = ("Tools/Smbus/Host/", "Tools/Smbus/Uefi/", "Platform/Uefi/", "Examples/DimmThermal/KitTest/")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("build")
    parser.add_argument("source")
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()

    tidy = shutil.which("clang-tidy") or shutil.which("clang-tidy-14")
    if tidy is None:
        print("clang-tidy is not installed", file=sys.stderr)
        return 1
    with open(os.path.join(args.build, "compile_commands.json")) as handle:
        database = json.load(handle)
    source = os.path.realpath(args.source)
    files = set()
    for entry in database:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        relative = os.path.relpath(path, source)
        if relative.startswith(INCLUDED) and not relative.startswith(EXCLUDED):
            files.add(path)
    if not files:
        print("no files to check: is the build configured?", file=sys.stderr)
        return 1

    def check(path):
        result = subprocess.run([tidy, "-p", args.build, "--quiet", path], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        return path, result.returncode, result.stdout

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for path, code, output in pool.map(check, sorted(files)):
            findings = [line for line in output.splitlines() if ": error:" in line or ": warning:" in line]
            if code != 0 or findings:
                failed += 1
                print(output)
    print(f"clang-tidy: {len(files)} files, {failed} with findings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
