#!/usr/bin/env python3
"""The differential test: one command script runs on smbus-sim with the board
file that mirrors q35 and by smbus.efi on QEMU q35, and the JSON results must
agree except for the written list of expected differences, each explained by a
known deviation of QEMU's model from the hardware.

    test_differential.py --smbus-sim BUILD/Tools/smbus-sim --images BUILD/uefi-q35-debug
        [--board boards/q35.json] [--script q35-script.txt]
        [--differences q35-differences.json] [--work DIR] [--run RUN.json]

It fails on any difference not on the list, on a listed difference that no
longer occurs, and on a list entry whose command is not in the script. With
--run the QEMU side is read from a boot that shared_boot.py saved (its
"differential" steps) instead of booting."""

import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import qemu_boot  # noqa: E402

SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
IMAGES = ["Q35PolicyDxe.efi", "PchSmbusDxe.efi", "smbus.efi"]
ABSENT = None  # how the differences file writes a field that is not there


def read_script(path):
    """The script's command lines, without comments and blank lines."""
    commands = []
    with open(path) as script:
        for line in script:
            line = line.split("#", 1)[0].strip()
            if line:
                commands.append(line)
    return commands


def run_simulator(smbus_sim, board, commands, work_dir):
    """One JSON object per command, from smbus-sim."""
    script = os.path.join(work_dir, "sim-script.txt")
    with open(script, "w") as out:
        out.write("".join(command + " --json\n" for command in commands))
    done = subprocess.run(
        [smbus_sim, "--board", board, "--script", script], capture_output=True, text=True, timeout=120
    )
    if done.returncode > 1:  # 1: some command returned an error status, as the script intends
        raise RuntimeError("smbus-sim failed (%d): %s" % (done.returncode, done.stderr.strip()))
    objects = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
    return [[value] for value in objects] if len(objects) == len(commands) else None, done.stdout


def run_qemu(images_dir, commands, work_dir, timeout):
    images = [os.path.join(images_dir, name) for name in IMAGES]
    tool_steps = [qemu_boot.smbus_step(command) for command in commands]
    run = qemu_boot.boot(images, qemu_boot.load_steps(images) + tool_steps, work_dir, timeout)
    return run, [step.results for step in tool_steps]


def compare(commands, sim_results, qemu_results, differences):
    """The failures, and one line per command for the report."""
    failures, report = [], []
    listed = {entry["command"]: entry for entry in differences}
    for command in listed:
        if command not in commands:
            failures.append("listed difference for a command the script does not run: %s" % command)
    for command, sim, qemu in zip(commands, sim_results, qemu_results):
        if len(sim) != 1 or len(qemu) != 1:
            failures.append("%s: expected one result on each side, got %d (simulator) and %d (QEMU)"
                            % (command, len(sim), len(qemu)))  # fmt: skip
            continue
        sim, qemu = sim[0], qemu[0]
        expected = listed.get(command, {}).get("fields", {})
        wrong = []
        for field in sorted(set(sim) | set(qemu) | set(expected)):
            got = [sim.get(field, ABSENT), qemu.get(field, ABSENT)]
            if field in expected:
                if got != expected[field]:
                    wrong.append("%s: expected %s (simulator, QEMU), got %s" % (field, expected[field], got))
            elif got[0] != got[1]:
                wrong.append("%s: simulator %s, QEMU %s" % (field, json.dumps(got[0]), json.dumps(got[1])))
        if wrong:
            failures.append("%s:\n    %s" % (command, "\n    ".join(wrong)))
            report.append("DIFFERS   " + command)
        else:
            report.append(("expected  " if expected else "agree     ") + command)
    return failures, report


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--smbus-sim", required=True)
    parser.add_argument("--images", default="", help="directory of the q35 images (not needed with --run)")
    parser.add_argument("--board", default=os.path.join(SOURCE_DIR, "boards", "q35.json"))
    parser.add_argument("--script", default=os.path.join(HERE, "q35-script.txt"))
    parser.add_argument("--differences", default=os.path.join(HERE, "q35-differences.json"))
    parser.add_argument("--work", default="qemu-differential")
    parser.add_argument("--timeout", type=float, default=qemu_boot.DEFAULT_TIMEOUT)
    parser.add_argument("--run", help="a boot saved by shared_boot.py, read instead of booting")
    options = parser.parse_args()

    work_dir = os.path.abspath(options.work)
    missing = [name for name in IMAGES if not os.path.isfile(os.path.join(options.images, name))]
    if missing and not options.run:
        print("FAIL: images missing in %s: %s" % (options.images, ", ".join(missing)))
        return 1
    commands = read_script(options.script)
    with open(options.differences) as listing:
        differences = json.load(listing)["differences"]

    if options.run:
        run, groups = qemu_boot.load_run(options.run)
        ran = [step.command for step in groups["differential"]]
        if ran != [qemu_boot.smbus_step(command).command for command in commands]:
            print("FAIL: the saved boot did not run this script; it ran:\n" + "\n".join(ran))
            return 1
        qemu_results = [step.results for step in groups["differential"]]
    else:
        run, qemu_results = run_qemu(options.images, commands, work_dir, options.timeout)
    os.makedirs(work_dir, exist_ok=True)
    try:
        sim_results, sim_text = run_simulator(options.smbus_sim, options.board, commands, work_dir)
    except (OSError, RuntimeError, subprocess.TimeoutExpired, json.JSONDecodeError) as error:
        print("FAIL: %s" % error)
        return 1
    if sim_results is None:
        print("FAIL: smbus-sim printed no JSON object for some command:\n" + sim_text)
        return 1
    if not run.powered_off:
        print("FAIL: QEMU did not power off (%s after %.1f s); logs in %s\n%s"
              % ("exception" if run.exception else "bound" if run.timed_out else "status %s" % run.exit_code,
                 run.seconds, work_dir, run.messages))  # fmt: skip
        return 1

    failures, report = compare(commands, sim_results, qemu_results, differences)
    print("\n".join(report))
    print("qemu: boot to power-off in %.1f s (logs in %s)" % (run.seconds, work_dir))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
