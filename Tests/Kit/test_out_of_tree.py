#!/usr/bin/env python3
"""The test kit as another project gets it: the release tree installed into a
scratch prefix (cmake --install), a copy of a client project's test tree
configured against that prefix alone (find_package(PchSmbusTestKit)), built,
and its GoogleTest tests run with CTest.

    test_out_of_tree.py --release BUILD/release --source ROOT --copy DIR --project DIR --work DIR
                        [--cmake-arg -DNAME=VALUE ...]

DIR paths are relative to ROOT: --copy is copied into the scratch directory
(at the same relative path), and --project, inside it, is configured there.
No include path of its build may lead into the source tree: the installed
headers and library must be enough.
`make test` builds the release tree's kit first."""

import argparse
import json
import os
import shlex
import shutil
import subprocess
import sys


def run(command, failures, what, **options):
    done = subprocess.run(command, capture_output=True, text=True, **options)
    if done.returncode != 0:
        failures.append("%s (status %d):\n%s%s" % (what, done.returncode, done.stdout[-6000:], done.stderr[-6000:]))
    return done.returncode == 0


def inside(path, directory):
    path, directory = os.path.realpath(path), os.path.realpath(directory)
    return os.path.commonpath([path, directory]) == directory


def include_paths(compile_commands):
    # (file, path) for every -I, -isystem and -iquote of the build's commands.
    with open(compile_commands, encoding="utf-8") as handle:
        entries = json.load(handle)
    for entry in entries:
        words = entry.get("arguments") or shlex.split(entry.get("command", ""))
        for index, word in enumerate(words):
            for flag in ("-I", "-isystem", "-iquote"):
                if word == flag and index + 1 < len(words):
                    yield entry["file"], os.path.join(entry.get("directory", ""), words[index + 1])
                elif word.startswith(flag) and len(word) > len(flag) and flag == "-I":
                    yield entry["file"], os.path.join(entry.get("directory", ""), word[len(flag):])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--release", required=True, help="the release preset's build tree")
    parser.add_argument("--source", required=True, help="the source tree, which the build must not reach into")
    parser.add_argument("--copy", required=True, help="the folder to copy out of the tree (relative to --source)")
    parser.add_argument("--project", required=True, help="the project in it to build (relative to --source)")
    parser.add_argument("--work", required=True, help="scratch directory")
    parser.add_argument("--cmake-arg", action="append", default=[], help="one more argument for the configure step")
    options = parser.parse_args()

    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    prefix = os.path.join(work, "prefix")
    project = os.path.join(work, "copy", options.project)
    build = os.path.join(work, "build")
    failures = []

    if run(["cmake", "--install", options.release, "--prefix", prefix], failures, "cmake --install"):
        shutil.copytree(os.path.join(options.source, options.copy), os.path.join(work, "copy", options.copy))
        configured = run(["cmake", "-S", project, "-B", build, "-G", "Ninja", "-DCMAKE_PREFIX_PATH=" + prefix,
                          "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"] + options.cmake_arg, failures, "configure")  # fmt: skip
        if configured and run(["cmake", "--build", build, "-j", "2"], failures, "build"):
            for entry, path in include_paths(os.path.join(build, "compile_commands.json")):
                if inside(path, options.source) and not inside(path, work):
                    failures.append("%s: an include path into the source tree: %s" % (entry, path))
            done = subprocess.run(["ctest", "--test-dir", build, "--output-on-failure", "--no-tests=error"],
                                  capture_output=True, text=True)  # fmt: skip
            if done.returncode != 0:
                failures.append("ctest (status %d):\n%s%s" % (done.returncode, done.stdout[-6000:], done.stderr))
            elif "Skipped" in done.stdout:
                # Every image the project loads is installed: nothing may skip.
                failures.append("tests skipped:\n" + done.stdout[-6000:])

    print("kit: installed into %s, %s built in %s" % (prefix, os.path.basename(options.project), build))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
