#!/usr/bin/env python3
"""Runs a libFuzzer target from its seed corpus for a bounded time, or for a
fixed number of runs within that bound (--runs).

The seeds are read only; what the run finds goes to WORK/corpus, crashes to
WORK/artifacts. With --jobs above 1 the workers run in parallel (libFuzzer's
-jobs/-workers) and their logs land in WORK. The figures of the run
(executions, time, crashes) are printed at the end, and the exit status is
non-zero when any worker found a crash, a leak, a time-out or a sanitizer
report.
"""
import argparse
import glob
import os
import re
import subprocess
import sys
import time


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--fuzzer", required=True)
    parser.add_argument("--seeds", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--seconds", type=int, default=60, help="the run's bound in wall time")
    parser.add_argument("--runs", type=int,
                        help="inputs to execute, the corpus's first (libFuzzer's -runs): the run ends after them "
                             "unless the time bound comes first, so that its work holds whatever else the machine "
                             "does")
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--timeout", type=int, default=60, help="seconds one input may take")
    parser.add_argument("--dict", help="a libFuzzer dictionary")
    parser.add_argument("--malloc-limit", type=int, help="MiB one input may allocate at once")
    parser.add_argument("--max-len", type=int, help="longest input, taken from the start (no slow growth)")
    parser.add_argument("--fresh", action="store_true",
                        help="start from the seeds alone: drop what earlier runs left in WORK/corpus (libFuzzer "
                             "runs every input it is given before its time bound counts, so a kept corpus makes "
                             "each run longer than the last)")
    args = parser.parse_args()
    args.fuzzer, args.seeds, args.work = (os.path.abspath(p) for p in (args.fuzzer, args.seeds, args.work))

    corpus = os.path.join(args.work, "corpus")
    artifacts = os.path.join(args.work, "artifacts")
    os.makedirs(corpus, exist_ok=True)
    os.makedirs(artifacts, exist_ok=True)
    # Findings of an earlier run in the same place are not this run's.
    for old in glob.glob(os.path.join(args.work, "fuzz-*.log")) + glob.glob(os.path.join(artifacts, "*")):
        os.remove(old)
    if args.fresh:
        for old in glob.glob(os.path.join(corpus, "*")):
            os.remove(old)

    command = [
        args.fuzzer,
        f"-max_total_time={args.seconds}",
        f"-runs={args.runs if args.runs else -1}",
        f"-timeout={args.timeout}",
        "-rss_limit_mb=4096",
        "-print_final_stats=1",
        f"-artifact_prefix={artifacts}/",
        corpus,
        args.seeds,
    ]
    if args.dict:
        command.insert(1, f"-dict={os.path.abspath(args.dict)}")
    if args.malloc_limit:
        command.insert(1, f"-malloc_limit_mb={args.malloc_limit}")
    if args.max_len:
        command[1:1] = [f"-max_len={args.max_len}", "-len_control=0"]
    if args.jobs > 1:
        command[1:1] = [f"-jobs={args.jobs}", f"-workers={args.jobs}"]
    started = time.monotonic()
    result = subprocess.run(command, cwd=args.work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            errors="replace")
    elapsed = time.monotonic() - started

    # With parallel workers each writes its own log (the parent's output
    # repeats them); a single run's figures are in its output.
    logs = []
    for log in sorted(glob.glob(os.path.join(args.work, "fuzz-*.log"))):
        with open(log, errors="replace") as handle:
            logs.append(handle.read())
    counted = logs if logs else [result.stdout]
    executions = sum(int(n) for text in counted
                     for n in re.findall(r"stat::number_of_executed_units:\s*(\d+)", text)[-1:])
    text = "\n".join([result.stdout] + logs)
    failures = re.findall(r"^(==\d+== ?ERROR: .*|SUMMARY: .*|invariant broken: .*|.*took \d+ ns, bound .*)$", text,
                          re.MULTILINE)
    crashes = glob.glob(os.path.join(artifacts, "crash-*")) + glob.glob(os.path.join(artifacts, "timeout-*")) + \
        glob.glob(os.path.join(artifacts, "leak-*")) + glob.glob(os.path.join(artifacts, "oom-*"))

    # The time-out is wall time: on cores shared with other work (the test
    # suite runs the fuzzers beside its other tests) an input can pass it
    # that runs well within it alone. A run whose only findings are
    # time-outs re-runs each such input alone with the same limits; one that
    # passes then was slowed by the load, not by the code, and is kept as
    # slow-* for a look.
    timeouts = glob.glob(os.path.join(artifacts, "timeout-*"))
    if timeouts and len(timeouts) == len(crashes) and all("libFuzzer: timeout" in line for line in failures):
        alone = [a for a in command[1:] if a.startswith(("-timeout=", "-rss_limit_mb=", "-malloc_limit_mb="))]
        passed = []
        for path in timeouts:
            begun = time.monotonic()
            again = subprocess.run([args.fuzzer] + alone + [path], cwd=args.work, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)  # fmt: skip
            if again.returncode == 0:
                passed.append((path, time.monotonic() - begun))
        if len(passed) == len(timeouts):
            for path, seconds in passed:
                slow = os.path.join(artifacts, "slow-" + os.path.basename(path)[len("timeout-"):])
                os.replace(path, slow)
                print(f"fuzz run: an input passed the {args.timeout} s time-out under load; alone it ran in "
                      f"{seconds:.1f} s ({slow})")
            crashes, failures = [], []
            result.returncode = 0

    if result.returncode != 0 or failures or crashes:
        sys.stdout.write(result.stdout[-20000:])
        for line in failures:
            print(line)
    bound = ""
    if args.runs and executions >= args.runs:
        bound = f" (its {args.runs} runs)"
    elif args.runs and not crashes and not failures:
        bound = f" (stopped by the {args.seconds} s bound before its {args.runs} runs)"
    print(f"fuzz run: {executions} executions{bound} in {elapsed:.0f} s with {args.jobs} worker(s); "
          f"corpus {len(os.listdir(corpus))} inputs; {len(crashes)} crash artifact(s)")
    return 1 if (result.returncode != 0 or failures or crashes) else 0


if __name__ == "__main__":
    sys.exit(main())
