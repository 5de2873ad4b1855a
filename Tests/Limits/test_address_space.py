#!/usr/bin/env python3
"""smbus-sim under an address-space limit: a board file whose tree does not
fit ends with one line and exit status 2, as any usage or board-file error
does, instead of an uncaught exception's abort.

It runs the release build's smbus-sim: the sanitizers of the host build
reserve more address space than any useful limit."""
import argparse
import os
import resource
import subprocess
import sys
import tempfile

LIMIT = 256 << 20


def limited():
    resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))


def run(smbus_sim, arguments):
    return subprocess.run([smbus_sim] + arguments, preexec_fn=limited, capture_output=True, timeout=120)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--smbus-sim", required=True)
    args = parser.parse_args()
    failures = []

    # The limit leaves room for an ordinary run.
    ordinary = run(args.smbus_sim, ["map"])
    if ordinary.returncode != 0:
        failures.append(f"map under the limit: exit {ordinary.returncode}: {ordinary.stderr!r}")

    with tempfile.TemporaryDirectory() as folder:
        # 8 MB of text, far below the size limit, but four million values
        # in the tree the reader builds.
        board = os.path.join(folder, "flat.json")
        with open(board, "w") as out:
            out.write('{"description": [' + ",".join(["0"] * 4000000) + "]}")
        result = run(args.smbus_sim, ["--board", board, "map"])
        if result.returncode != 2 or result.stderr != b"smbus-sim: out of memory\n" or result.stdout:
            failures.append(f"board beyond the memory: exit {result.returncode}, "
                            f"stderr {result.stderr[:300]!r}, stdout {result.stdout[:100]!r}")

    for failure in failures:
        print("FAIL:", failure)
    print(f"{2 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
