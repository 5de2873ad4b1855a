#!/usr/bin/env python3
"""Runs several bounded fuzz runs side by side, as one test.

    run_fuzz_together.py --run NAME RUN_FUZZ_ARGS... [--run NAME RUN_FUZZ_ARGS...]...

Each --run names one run of run_fuzz.py and gives its arguments. The runs
start together, and this test holds one slot of the test runner for all of
them, so that the other tests run beside the fuzzers instead of after them.
Each run's report is printed under its name; the exit status is non-zero
when any run failed."""
import os
import subprocess
import sys

RUN_FUZZ = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_fuzz.py")


def parse(arguments):
    """[(name, [arguments])], one for each --run."""
    if not arguments or arguments[0] != "--run":
        raise ValueError("expected --run NAME ARGUMENTS...")
    runs = []
    for word in arguments:
        if word == "--run":
            runs.append([])
        else:
            runs[-1].append(word)
    if any(not run for run in runs):
        raise ValueError("a --run without a name")
    return [(run[0], run[1:]) for run in runs]


def main():
    try:
        runs = parse(sys.argv[1:])
    except ValueError as error:
        print("run_fuzz_together: %s" % error, file=sys.stderr)
        return 2
    started = [
        (name, subprocess.Popen([sys.executable, RUN_FUZZ] + args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, errors="replace"))
        for name, args in runs
    ]  # fmt: skip
    failed = []
    for name, process in started:
        output, _ = process.communicate()
        print("== %s (status %d)" % (name, process.returncode))
        sys.stdout.write(output)
        if process.returncode != 0:
            failed.append(name)
    if failed:
        print("FAIL: %s" % ", ".join(failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
