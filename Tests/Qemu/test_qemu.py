#!/usr/bin/env python3
"""End-to-end test on QEMU q35 with OVMF: the SMBus driver (q35 settings) is
loaded from the UEFI Shell first alone, which must fail with its assertion
report and no breakpoint, then after the board's policy image; its start-up
and its protocol are checked from what the machine printed.

    test_qemu.py --images BUILD/uefi-q35-debug [--tool] [--work DIR] [--timeout S]
    test_qemu.py --run RUN.json [--tool]

With --tool, smbus.efi runs the rows of SMBUS_CHECKS as well: the arguments
given to `smbus.efi ... --json` and a routine that checks the JSON object it
printed. With --run the checks read a boot that shared_boot.py saved (its
"startup" and "tool" steps) instead of booting, and its "as-built" steps
when it has them: the as-built driver image (print level 0, the build's
PCI Express base) loaded last, which must load and install its protocol
beside the q35 driver's."""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_boot  # noqa: E402

SMBUS_HC_GUID = "E49D33ED-513D-4634-B698-6F55AA751C1B"
IMAGES = ["Q35PolicyDxe.efi", "PchSmbusDxe.efi"]  # loaded in this order
TOOL_IMAGE = "smbus.efi"
TOOL_HELP = "smbus.man"  # the shell shows it for "smbus.efi -?"
AS_BUILT_IMAGE = "PchSmbusDxeAsBuilt.efi"  # the as-built PchSmbusDxe.efi, renamed on the disk

def expect_fields(**fields):
    """A check that the command printed one object holding these fields."""

    def check(results):
        if len(results) != 1:
            return "expected one JSON object, got %d" % len(results)
        wrong = {key: results[0].get(key) for key, value in fields.items() if results[0].get(key) != value}
        return None if not wrong else "expected %s, got %s" % (fields, wrong)

    return check


def expect_not_a_hub(results):
    """spd of an address that holds no SPD hub and no DDR4 SPD bus."""
    if len(results) != 1:
        return "expected one JSON object, got %d" % len(results)
    result = results[0]
    if result.get("device") == "spd5-hub" or "memory_type" in result:
        return "taken for a DDR5 SPD hub or decoded: %s" % result
    if result.get("status") != "EFI_DEVICE_ERROR" or "not a DDR4 SPD bus" not in result.get("error", ""):
        return "expected EFI_DEVICE_ERROR with no DDR4 SPD bus, got %s" % result
    return None


# (arguments of smbus.efi, check(results) -> None or a failure text). Each row
# runs as one step after the loads, in order; the EEPROMs start zeroed.
SMBUS_CHECKS = [
    # The scan finds exactly the BMC, the display's EDID and the eight EEPROMs.
    ("detect", expect_fields(status="EFI_SUCCESS", addresses=[0x10, 0x49] + list(range(0x50, 0x58)))),
    # Byte and word writes read back (-y: nobody at the console to answer).
    ("exec 52 10 WriteWord 34 12 -y", expect_fields(status="EFI_SUCCESS", length=2)),
    ("exec 52 10 ReadWord", expect_fields(status="EFI_SUCCESS", length=2, data="3412")),
    ("exec 53 20 WriteByte 5a -y", expect_fields(status="EFI_SUCCESS", length=1)),
    ("exec 53 20 ReadByte", expect_fields(status="EFI_SUCCESS", length=1, data="5a")),
    # A block read whose count byte was written first returns that many bytes.
    ("exec 54 40 WriteByte 03 -y", expect_fields(status="EFI_SUCCESS")),
    ("exec 54 40 ReadBlock", expect_fields(status="EFI_SUCCESS", length=3, data="000000")),
    # Nobody answers at 0x58.
    ("exec 58 00 QuickWrite -y", expect_fields(status="EFI_DEVICE_ERROR")),
    # A zeroed EEPROM is no DDR5 SPD hub: spd reads its device type bytes,
    # writes nothing to it (a page pointer write would change byte 11, marked
    # here) and goes on to the DDR4 page select, which nothing answers.
    ("exec 50 0b WriteByte a5 -y", expect_fields(status="EFI_SUCCESS")),
    ("spd 50", expect_not_a_hub),
    ("exec 50 0b ReadByte", expect_fields(status="EFI_SUCCESS", data="a5")),
    ("exec 50 0b WriteByte 00 -y", expect_fields(status="EFI_SUCCESS")),
    # No NVMe drive answers at 0x6a: a clear status, nothing decoded.
    ("nvme 6a", expect_fields(status="EFI_DEVICE_ERROR", error="the status block (command 0x00) could not be read")),
    # q35 has no mux: its control register cannot be read, and a scan behind
    # one sends nothing after that read.
    ("mux 70", expect_fields(status="EFI_DEVICE_ERROR", failed="read", address=0x70)),
    ("detect --mux 70:0", expect_fields(status="EFI_DEVICE_ERROR", addresses=[],
                                        mux={"address": 0x70, "channel": 0, "restored": False,
                                             "status": "EFI_DEVICE_ERROR", "failed": "read"})),
    # Nothing answers at 0x61: full ARP succeeds with an empty map.
    ("arp -y", expect_fields(status="EFI_SUCCESS", map=[])),
    ("map", expect_fields(status="EFI_SUCCESS", map=[])),
    # The poll runs for two seconds without a fault; no notification comes.
    ("watch 2c 1234 2", expect_fields(status="EFI_SUCCESS", notifications=[])),
    # The first image is gone while its registration stays with the driver
    # (a disarmed stub): the poll goes on for three more seconds under a
    # second image, and the machine still powers off without an exception.
    ("watch 2c 1234 3", expect_fields(status="EFI_SUCCESS", notifications=[])),
]


# The shell's conventions: (command line, text its output must hold).
SHELL_CHECKS = [
    # The shell answers -? itself, from smbus.man beside the application.
    ("smbus.efi -?", "Commands (ADDR is a 7-bit address"),
    ("smbus.efi -v", "EFI_SMBUS_HC_PROTOCOL: installed"),
    # Any case, and -b (paging) on a short output changes nothing.
    ("smbus.efi GET 50 0 W -b", "0x0000"),
]


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, condition, text):
        if not condition:
            self.failures.append(text)
        return condition


def console_of(run, step):
    """What COM1 shows while the step runs (the driver's lines included)."""
    return (qemu_boot.section(run.console, run.steps.index(step)) or ("", ""))[0]


def check_startup(checks, run, early_driver, load_policy, load_driver, handles):
    # Without a policy the start-up's status assertion reports and the load
    # fails; the q35 build breaks into no debugger, so the shell goes on.
    early = console_of(run, early_driver)
    checks.expect(early_driver.status not in ("0x0", None), "load without a policy: status %r" % early_driver.status)
    for text in ("ASSERT_EFI_ERROR (Status = Not Found)", "ASSERT Smbus/Dxe/PchSmbusEntry(96): !EFI_ERROR (Status)"):
        checks.expect(text in early, "load without a policy did not report %r; it printed:\n%s" % (text, early))

    checks.expect(load_policy.status == "0x0", "load of the policy image: status %r" % load_policy.status)
    checks.expect(load_driver.status == "0x0", "load of the driver: status %r" % load_driver.status)
    driver_text = console_of(run, load_driver)
    start = driver_text.find("InitializePchSmbus() Start\n")
    end = driver_text.find("InitializePchSmbus() End\n")
    checks.expect(start >= 0 and end > start, "driver start-up lines missing; load printed:\n" + driver_text)
    later = "".join(console_of(run, step) for step in run.steps[run.steps.index(load_policy) :])
    checks.expect("ASSERT" not in later, "an assertion fired:\n" + _lines_with(later, "ASSERT"))
    checks.expect(handles.status == "0x0", "dh -p: status %r" % handles.status)
    listed = re.search(r"^\s*[0-9A-Fa-f]+: ", handles.output or "", re.M)
    checks.expect(listed is not None, "no handle carries the SMBus protocol; dh printed:\n%s" % handles.output)


def _lines_with(text, word):
    return "\n".join(line for line in text.splitlines() if word in line)


def startup_steps(images):
    """The start-up's steps: the driver loaded alone (it must fail), the
    policy, the driver again, and the handle list of the SMBus protocol."""
    load_policy, load_driver = qemu_boot.load_steps(images)
    early_driver = qemu_boot.Step(load_driver.command)  # before the policy is there
    handles = qemu_boot.Step("dh -p " + SMBUS_HC_GUID)
    return [early_driver, load_policy, load_driver, handles]


def as_built_steps():
    """The as-built driver loaded after everything else (its start-up touches
    no controller, so q35's other PCI Express base does not matter), and the
    handles of the SMBus protocol then."""
    return [qemu_boot.Step("load " + AS_BUILT_IMAGE), qemu_boot.Step("dh -p " + SMBUS_HC_GUID)]


def check_as_built(checks, run, load, handles):
    checks.expect(load.status == "0x0", "load of the as-built driver: status %r; it printed:\n%s"
                  % (load.status, console_of(run, load)))  # fmt: skip
    checks.expect("ASSERT" not in console_of(run, load), "the as-built driver asserted:\n" + console_of(run, load))
    listed = re.findall(r"^\s*[0-9A-Fa-f]+: ", handles.output or "", re.M)
    checks.expect(len(listed) == 2, "two handles should carry the SMBus protocol; dh printed:\n%s" % handles.output)


def tool_steps():
    return [qemu_boot.smbus_step(arguments) for arguments, _ in SMBUS_CHECKS]


def shell_steps():
    return [qemu_boot.Step(command) for command, _ in SHELL_CHECKS]


def check_shell(checks, steps):
    for step, (command, text) in zip(steps, SHELL_CHECKS):
        if checks.expect(step.command == command, "step %r ran where %s was expected" % (step.command, command)):
            checks.expect(step.status == "0x0" and text in (step.output or ""),
                          "%s: status %r, expected %r in:\n%s" % (command, step.status, text, step.output))  # fmt: skip


def check_run(run, startup, tool, shell=()):
    """The failures of a run whose start-up steps are `startup` and whose
    SMBUS_CHECKS rows ran as the steps `tool` (empty: not checked)."""
    checks = Checks()
    if run.exception:
        checks.failures.append("the firmware reported a CPU exception:\n" + _lines_with(run.console, "!!!!"))
    elif run.timed_out:
        checks.failures.append("no power-off within the bound")
    else:
        checks.expect(
            run.powered_off, "the script did not end by power-off (QEMU status %s) %s" % (run.exit_code, run.messages)
        )
    check_startup(checks, run, *startup)
    for step, (arguments, check) in zip(tool, SMBUS_CHECKS):
        if not checks.expect(step.command == qemu_boot.smbus_step(arguments).command,
                             "step %r ran where smbus %s was expected" % (step.command, arguments)):  # fmt: skip
            continue
        if checks.expect(step.output is not None, "smbus %s: not reached" % arguments):
            failure = check(step.results)
            checks.expect(failure is None, "smbus %s: %s\n%s" % (arguments, failure, step.output))
        # A watch lasts seconds, so the once-a-second poll ran during it: its
        # Start line is on COM1 in that step (the q35 print level shows it).
        if step.output is not None and arguments.startswith("watch "):
            polls = console_of(run, step).count("PollSmbusNotify() Start\n")
            checks.expect(polls > 0, "smbus %s: the driver's poll did not run during the watch" % arguments)
    if shell:
        checks.expect(len(shell) == len(SHELL_CHECKS), "%d shell steps ran, the checks have %d" % (len(shell), len(SHELL_CHECKS)))
        check_shell(checks, shell)
    return checks.failures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--images", help="directory of the q35 images")
    parser.add_argument("--run", help="a boot saved by shared_boot.py, checked instead of booting")
    parser.add_argument("--work", default="qemu-test", help="directory for the disk and the logs")
    parser.add_argument("--timeout", type=float, default=qemu_boot.DEFAULT_TIMEOUT)
    parser.add_argument("--tool", action="store_true", help="run the smbus.efi checks too")
    options = parser.parse_args()
    if bool(options.images) == bool(options.run):
        parser.error("give either --images or --run")

    if options.run:
        run, groups = qemu_boot.load_run(options.run)
        startup, tool = groups["startup"], groups["tool"] if options.tool else []
        shell = groups.get("shell", []) if options.tool else []
        as_built = groups.get("as-built", []) if not options.tool else []
        where = os.path.dirname(options.run)
        if options.tool and len(tool) != len(SMBUS_CHECKS):
            print("FAIL: the saved boot ran %d tool steps, the checks have %d rows" % (len(tool), len(SMBUS_CHECKS)))
            return 1
    else:
        names = IMAGES + ([TOOL_IMAGE, TOOL_HELP] if options.tool else [])
        images = [os.path.join(options.images, name) for name in names]
        missing = [image for image in images if not os.path.isfile(image)]
        if missing:
            print("FAIL: images missing: %s" % ", ".join(missing))
            return 1
        startup = startup_steps(images)
        tool = tool_steps() if options.tool else []
        shell = shell_steps() if options.tool else []
        as_built = []
        where = options.work
        run = qemu_boot.boot(images, startup + tool + shell, os.path.abspath(options.work), options.timeout)

    failures = check_run(run, startup, tool, shell)
    if options.run and not options.tool:
        if len(as_built) == 2:
            checks = Checks()
            check_as_built(checks, run, *as_built)
            failures += checks.failures
        else:
            failures.append("the saved boot did not load the as-built driver (shared_boot.py --as-built)")
    ending = "boot to power-off in" if run.powered_off else "stopped after"
    print("qemu: %s %.1f s (logs in %s)" % (ending, run.seconds, where))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
