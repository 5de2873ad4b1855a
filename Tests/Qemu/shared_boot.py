#!/usr/bin/env python3
"""One boot of QEMU q35 with OVMF for all the QEMU checks: the start-up steps
of test_qemu.py, then the differential script (on EEPROMs as fresh as the
simulator's), then the smbus.efi rows of test_qemu.py, then the reads of
QEMU's BMC and EDID devices (test_devices.py), then the worked example client
(test_example.py), and last, with --as-built, the as-built driver image
(print level 0, the build's PCI Express base), loaded beside the q35 one to
show that the firmware's loader takes the image as shipped, in one UEFI Shell
session. The run is saved as WORK/run.json for the checks to read
(test_qemu.py --run, test_differential.py --run, test_devices.py --run,
test_example.py --run); this program itself fails only when the machine did
not get through the script to its power-off.

    shared_boot.py --images BUILD/uefi-q35-debug --work DIR [--script q35-script.txt]
                   [--as-built BUILD/uefi/PchSmbusDxe.efi]
"""

import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import qemu_boot  # noqa: E402
import test_devices  # noqa: E402
import test_differential  # noqa: E402
import test_example  # noqa: E402
import test_qemu  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--images", required=True, help="directory of the q35 images")
    parser.add_argument("--work", required=True, help="directory for the disk, the logs and run.json")
    parser.add_argument("--script", default=os.path.join(HERE, "q35-script.txt"))
    parser.add_argument("--timeout", type=float, default=qemu_boot.DEFAULT_TIMEOUT)
    parser.add_argument("--as-built", help="the as-built driver image, loaded after the other steps")
    options = parser.parse_args()

    names = test_qemu.IMAGES + [test_qemu.TOOL_IMAGE, test_qemu.TOOL_HELP, test_example.IMAGE]
    images = [os.path.join(options.images, name) for name in names]
    if options.as_built:
        images.append(options.as_built)
    missing = [image for image in images if not os.path.isfile(image)]
    if missing:
        print("FAIL: images missing: %s" % ", ".join(missing))
        return 1

    with tempfile.TemporaryDirectory() as renamed:
        if options.as_built:
            # On the disk beside the q35 image of the same name.
            images[-1] = os.path.join(renamed, test_qemu.AS_BUILT_IMAGE)
            shutil.copy(options.as_built, images[-1])
        groups, steps = {}, []
        for name, group in (
            ("startup", test_qemu.startup_steps(images[: len(test_qemu.IMAGES)])),
            ("differential", [qemu_boot.smbus_step(c) for c in test_differential.read_script(options.script)]),
            ("tool", test_qemu.tool_steps()),
            ("devices", test_devices.device_steps()),
            ("shell", test_qemu.shell_steps()),
            ("example", test_example.example_steps()),
            ("as-built", test_qemu.as_built_steps() if options.as_built else []),
        ):
            groups[name] = [len(steps), len(steps) + len(group)]
            steps += group

        work = os.path.abspath(options.work)
        run = qemu_boot.boot(images, steps, work, options.timeout)
    qemu_boot.save_run(run, os.path.join(work, "run.json"), groups)

    reached = sum(step.output is not None for step in steps)
    if run.powered_off:
        print("qemu: boot to power-off in %.1f s, %d steps (logs in %s)" % (run.seconds, len(steps), work))
        return 0
    cause = "a CPU exception" if run.exception else "the %g s bound" % options.timeout if run.timed_out else \
        "QEMU status %s" % run.exit_code
    print("FAIL: stopped by %s after %.1f s, %d of %d steps reached (logs in %s)\n%s"
          % (cause, run.seconds, reached, len(steps), work, run.messages))  # fmt: skip
    if run.exception:
        print("\n".join(line for line in run.console.splitlines() if "!!!!" in line))
    return 1


if __name__ == "__main__":
    sys.exit(main())
