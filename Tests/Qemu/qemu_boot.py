#!/usr/bin/env python3
"""Boots UEFI images in QEMU q35 with OVMF and reads back what they printed.

The images go into a directory that QEMU presents as a FAT disk, with a
startup.nsh that loads the drivers and runs the steps, each between two marker
lines, and powers the machine off at the end. The machine has two serial
ports; OVMF copies its console to both, while the SMBus driver's debug text
goes to COM1 only, so COM2 carries the shell's output alone (what the steps'
results are read from) and COM1 the whole story (what people want to see).

Used as a module by the tests, and as a program by `make qemu`:
    qemu_boot.py --image DIR/Q35PolicyDxe.efi --image DIR/PchSmbusDxe.efi \\
                 [--shell 'dh -p GUID'] [--smbus 'detect'] [--show] [--json]
"""

import argparse
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

OVMF_CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"
QEMU = "qemu-system-x86_64"
DEFAULT_TIMEOUT = 180  # seconds; a boot takes about 10 s on a fast machine

# Devices beside q35's eight EEPROMs: a BMC on IPMI's SMBus interface at 0x10
# with an identity of its own (every Get Device ID field but the fixed device
# ID differs from the defaults; Tests/Qemu/q35-bmc.json gives the same one to
# the simulator) and a display's EDID at 0x49.
BMC_IDENTITY = "device_rev=5,fwrev1=1,fwrev2=0x23,mfg_id=0x1a2b3,product_id=0x4567"
SMBUS_DEVICES = [
    "-device", "ipmi-bmc-sim,id=bmc0," + BMC_IDENTITY,
    "-device", "smbus-ipmi,bmc=bmc0,address=0x10",
    "-device", "i2c-ddc,address=0x49",
]  # fmt: skip

MARK = "@@@"  # marker lines: "@@@begin N" and "@@@end N STATUS"
COUNTDOWN_PROMPT = b"any other key to continue"
EXCEPTION_TEXT = b"!!!! X64 Exception"

_ESCAPE = re.compile(r"\x1b(\[[0-9;=?]*[A-Za-z]|[()][A-Za-z0-9]|[A-Za-z=>])")
_CURSOR_TO = re.compile(r"\x1b\[[0-9]+;[0-9]+H")


def strip_console(raw):
    """The console text without the terminal's escape codes.

    A cursor movement to a row and column starts a new line (the shell redraws
    lines that way); carriage returns are dropped."""
    text = raw.decode("latin-1") if isinstance(raw, bytes) else raw
    text = _CURSOR_TO.sub("\n", text)
    text = _ESCAPE.sub("", text)
    return text.replace("\r", "")


class Step:
    """One command line run in the shell, with what it printed and its status."""

    def __init__(self, command, json_results=False):
        self.command = command
        self.json_results = json_results
        self.output = None  # text between the step's markers on COM2, None if not reached
        self.status = None  # the shell's %lasterror% after the command, as printed
        self.results = []  # with json_results: the JSON objects the command printed

    def __repr__(self):
        return "Step(%r, status=%r)" % (self.command, self.status)


def smbus_step(arguments):
    """A step running the smbus tool with JSON output."""
    return Step("smbus.efi %s --json" % arguments, json_results=True)


class Run:
    def __init__(self):
        self.steps = []
        self.console = ""  # COM1, escape codes stripped: firmware, shell and driver text
        self.shell = ""  # COM2, escape codes stripped: firmware and shell text only
        self.exit_code = None  # QEMU's exit status; None when it was stopped at the bound
        self.messages = ""  # what QEMU itself wrote on its standard error
        self.timed_out = False
        self.exception = False  # the firmware reported a CPU exception
        self.seconds = 0.0  # from QEMU's start to its exit
        self.finished = False  # the script reached its last step and asked for power-off

    @property
    def powered_off(self):
        return self.finished and self.exit_code == 0 and not self.timed_out


def _startup_script(steps):
    lines = ["@echo -off", "fs0:"]
    for index, step in enumerate(steps):
        lines.append("echo %sbegin %d" % (MARK, index))
        lines.append(step.command)
        lines.append("echo %send %d %%lasterror%%" % (MARK, index))
    lines.append("echo %sdone" % MARK)
    lines.append("reset -s")
    return "\r\n".join(lines) + "\r\n"


def _parse_json_objects(text):
    """Every JSON object in text, in order. The console may wrap long lines,
    so line breaks are removed first (JSON text holds none of its own)."""
    flat = text.replace("\n", "")
    decoder = json.JSONDecoder()
    objects = []
    position = 0
    while True:
        start = flat.find("{", position)
        if start < 0:
            return objects
        try:
            value, end = decoder.raw_decode(flat, start)
        except json.JSONDecodeError:
            position = start + 1
            continue
        objects.append(value)
        position = end


def _read_steps(steps, shell_text):
    for index, step in enumerate(steps):
        found = section(shell_text, index)
        if found is None:
            continue
        step.output, step.status = found[0].strip("\n"), found[1]
        if step.json_results:
            step.results = _parse_json_objects(step.output)


def _for_people(text, steps):
    """A shown line: the markers become the command line and its status."""
    begin = re.match(r"%sbegin (\d+)$" % MARK, text.strip("\n"))
    if begin and int(begin.group(1)) < len(steps):
        return "Shell> %s\n" % steps[int(begin.group(1))].command
    end = re.match(r"%send \d+ ?(\S*)$" % MARK, text.strip("\n"))
    if end:
        return "" if end.group(1) in ("0x0", "") else "(shell status %s)\n" % end.group(1)
    if text.strip("\n") == MARK + "done":
        return ""
    return text


def _die_with_parent():
    # QEMU must not outlive the harness, whatever ends it.
    try:
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except OSError:
        pass
    os.setpgrp()


def boot(images, steps, work_dir, timeout=DEFAULT_TIMEOUT, show=None):
    """Boots OVMF with the images and runs the steps; returns a Run.

    images: paths of the image files; each is copied into the FAT directory
    under its own name, and the boot-service drivers among them are loaded, in
    order, by the first steps (the caller lists them as `load NAME` steps).
    show: a writable text stream that receives COM1's text as it arrives."""
    fat_dir = os.path.join(work_dir, "fat")
    shutil.rmtree(work_dir, ignore_errors=True)
    os.makedirs(fat_dir)
    for image in images:
        shutil.copy(image, os.path.join(fat_dir, os.path.basename(image)))
    with open(os.path.join(fat_dir, "startup.nsh"), "w", newline="") as script:
        script.write(_startup_script(steps))
    vars_copy = os.path.join(work_dir, "OVMF_VARS_4M.fd")
    shutil.copy(OVMF_VARS, vars_copy)
    com2_log = os.path.join(work_dir, "com2.log")
    messages_log = os.path.join(work_dir, "qemu-stderr.log")

    command = [
        QEMU, "-machine", "q35", "-m", "256", "-nodefaults", "-vga", "none",
        "-display", "none", "-monitor", "none", "-nic", "none", "-no-reboot",
        "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + OVMF_CODE,
        "-drive", "if=pflash,format=raw,unit=1,file=" + vars_copy,
        "-drive", "file=fat:rw:%s,format=raw,media=disk" % fat_dir,
        "-serial", "stdio", "-serial", "file:" + com2_log,
    ] + SMBUS_DEVICES  # fmt: skip

    run = Run()
    run.steps = steps
    com1 = bytearray()
    started = time.monotonic()
    messages = open(messages_log, "wb")
    process = subprocess.Popen(
        command,
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=messages,
        preexec_fn=_die_with_parent,
    )
    messages.close()

    def reader():
        prompt_answered = False
        shown = 0
        pending = b""
        while True:
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                break
            com1.extend(chunk)
            if not prompt_answered and COUNTDOWN_PROMPT in com1:
                # Any key but ESC skips the shell's countdown.
                try:
                    process.stdin.write(b"\r")
                    process.stdin.flush()
                except OSError:
                    pass
                prompt_answered = True
            if EXCEPTION_TEXT in com1[-len(chunk) - len(EXCEPTION_TEXT) :]:
                run.exception = True
            if show is not None:
                # Whole lines only, so that an escape code is never cut.
                pending += bytes(com1[shown:])
                shown = len(com1)
                lines = pending.split(b"\n")
                pending = lines.pop()
                for line in lines:
                    show.write(_for_people(strip_console(line + b"\n"), steps))
                show.flush()
        if show is not None and pending:
            show.write(strip_console(pending) + "\n")
            show.flush()

    thread = threading.Thread(target=reader, daemon=True)
    thread.start()
    try:
        deadline = started + timeout
        while process.poll() is None:
            if time.monotonic() > deadline:
                run.timed_out = True
                break
            if run.exception:
                # The firmware stops after an exception dump: no need to wait.
                time.sleep(1)
                break
            time.sleep(0.05)
    finally:
        if process.poll() is None:
            process.kill()
        process.wait()
        run.seconds = time.monotonic() - started
        thread.join(5)
    run.exit_code = None if (run.timed_out or run.exception) else process.returncode

    run.console = strip_console(bytes(com1))
    with open(messages_log, "rb") as log:
        run.messages = log.read().decode("utf-8", "replace")
    try:
        with open(com2_log, "rb") as log:
            run.shell = strip_console(log.read())
    except OSError:
        run.shell = ""
    with open(os.path.join(work_dir, "com1.log"), "wb") as log:
        log.write(bytes(com1))
    run.finished = re.search(r"^%sdone$" % MARK, run.shell, re.M) is not None
    _read_steps(steps, run.shell)
    return run


_RUN_FIELDS = ("console", "shell", "exit_code", "messages", "timed_out", "exception", "seconds", "finished")


def save_run(run, path, groups=None):
    """Writes the run (its steps, both consoles and the verdict) as JSON, so
    that several checks can read one boot. groups: names of step ranges,
    {name: [first, end]}."""
    data = {field: getattr(run, field) for field in _RUN_FIELDS}
    data["steps"] = [
        {"command": s.command, "json_results": s.json_results, "output": s.output, "status": s.status,
         "results": s.results}
        for s in run.steps
    ]  # fmt: skip
    data["groups"] = groups or {}
    with open(path, "w") as out:
        json.dump(data, out)


def load_run(path):
    """A run written by save_run, and its groups of steps as lists of Steps."""
    with open(path) as saved:
        data = json.load(saved)
    run = Run()
    for field in _RUN_FIELDS:
        setattr(run, field, data[field])
    for entry in data["steps"]:
        step = Step(entry["command"], entry["json_results"])
        step.output, step.status, step.results = entry["output"], entry["status"], entry["results"]
        run.steps.append(step)
    groups = {name: run.steps[first:end] for name, (first, end) in data["groups"].items()}
    return run, groups


def section(text, index):
    """(text, status) between step index's markers in a stripped console log,
    or None where the step did not run. On COM1 the text holds the driver's
    lines as well."""
    begin = re.search(r"^%sbegin %d$" % (MARK, index), text, re.M)
    end = re.search(r"^%send %d ?(\S*)$" % (MARK, index), text, re.M)
    if not begin or not end or end.start() < begin.end():
        return None
    return text[begin.end() : end.start()], end.group(1)


def load_steps(images):
    """`load` steps for the boot-service drivers among the images, in order."""
    return [Step("load " + os.path.basename(image)) for image in images if _subsystem(image) == 11]


def _subsystem(path):
    with open(path, "rb") as image:
        data = image.read(0x400)
    pe = int.from_bytes(data[0x3C:0x40], "little")
    return int.from_bytes(data[pe + 24 + 68 : pe + 24 + 70], "little")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--image", action="append", default=[], help="an image for the disk (drivers are loaded in order)")
    parser.add_argument("--shell", action="append", default=[], help="a shell command line to run after the loads")
    parser.add_argument("--smbus", action="append", default=[], help="smbus.efi arguments, run with --json")
    parser.add_argument("--work", default="build/qemu", help="directory for the disk, the variables and the logs")
    parser.add_argument("--timeout", type=float, default=DEFAULT_TIMEOUT)
    parser.add_argument("--show", action="store_true", help="show COM1 (firmware, shell and driver) as it arrives")
    parser.add_argument("--json", action="store_true", help="print the steps' results as one JSON object")
    options = parser.parse_args()

    steps = load_steps(options.image) + [Step(line) for line in options.shell]
    steps += [smbus_step(arguments) for arguments in options.smbus]
    run = boot(options.image, steps, options.work, options.timeout, sys.stdout if options.show else None)
    if options.json:
        report = {
            "powered_off": run.powered_off,
            "seconds": round(run.seconds, 1),
            "steps": [
                {"command": s.command, "status": s.status, "output": s.output, "results": s.results} for s in steps
            ],
        }
        print(json.dumps(report, indent=2))
    verdict = "powered off" if run.powered_off else ("stopped at the %g s bound" % options.timeout)
    if run.exception:
        verdict = "stopped after a CPU exception"
    print("qemu: %s after %.1f s; logs in %s" % (verdict, run.seconds, options.work), file=sys.stderr)
    return 0 if run.powered_off else 1


if __name__ == "__main__":
    sys.exit(main())
