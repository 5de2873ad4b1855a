#!/usr/bin/env python3
"""The man pages as a reader gets them: groff formats each without a single
warning (all of its warnings on), and the formatted page still holds its
help text whole: every word of `smbus-sim help` in smbus(1), and every word
smbus-sim --help prints before that table in smbus-sim(1), in their order
(the frame's own words may stand between them).

    test_man_pages.py --smbus-sim BUILD/Tools/smbus-sim --pages BUILD/man

Exit 77 (skipped) without groff, which the test set installs (groff-base)."""

import argparse
import os
import re
import shutil
import subprocess
import sys


def formatted(page, failures):
    done = subprocess.run(["groff", "-man", "-Tutf8", "-ww", page], capture_output=True, text=True, check=False)
    if done.returncode != 0 or done.stderr:
        failures.append("%s: groff (status %d): %s" % (os.path.basename(page), done.returncode, done.stderr.strip()))
    return re.sub(r".\x08", "", done.stdout)  # bold and underline by overstriking


def missing_words(help_text, page_text):
    """The first help words the page does not hold in order, or None."""
    words = page_text.split()
    at = 0
    wanted = help_text.split()
    for index, word in enumerate(wanted):
        while at < len(words) and words[at] != word:
            at += 1
        if at == len(words):
            return " ".join(wanted[index : index + 8])
        at += 1
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--smbus-sim", required=True, help="the smbus-sim the pages were written from")
    parser.add_argument("--pages", required=True, help="the directory holding smbus.1 and smbus-sim.1")
    options = parser.parse_args()
    if shutil.which("groff") is None:
        print("SKIP: groff is not installed (scripts/install-deps.sh test installs groff-base)")
        return 77

    def run(*arguments):
        return subprocess.run([options.smbus_sim, *arguments], capture_output=True, text=True, check=True).stdout

    usage = run("help")
    own = run("--help")
    own = own[: len(own) - len(usage)] if own.endswith(usage) else own
    # The usage line is the page's synopsis, set apart from its name.
    own = own.replace("usage: ", "", 1)
    failures = []
    for name, text in (("smbus.1", usage), ("smbus-sim.1", own)):
        page = os.path.join(options.pages, name)
        if not os.path.isfile(page):
            failures.append("%s: missing" % page)
            continue
        lost = missing_words(text, formatted(page, failures))
        if lost is not None:
            failures.append("%s: the help's words from here on are not in the formatted page: %s" % (name, lost))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
