#!/usr/bin/env python3
"""Runs clang-tidy with the repository's .clang-tidy over the driver, its
platform layers, the board's policy image, the smbus tool's core and the
worked example client, as the
host build compiles them (its compile_commands.json). Any finding fails.

    scripts/run-clang-tidy.py BUILD_DIR SOURCE_DIR [--jobs N] [--no-cache]

Each file is analysed once per distinct way the build compiles it: the fuzz
targets' copies of these sources differ from the originals only by the
fuzzer's coverage flag, which changes the code generated and nothing the
analysis sees, so their commands are not analysed a second time.

A file that passed is not analysed again while nothing it is analysed from
has changed: the key of a pass (BUILD_DIR/tidy-cache) is a hash of the
clang-tidy program and its version, the compile command, every .clang-tidy
above the file, and the text of the file and of every file the compiler
reads for it (its headers, the system's too). A finding is never kept, so a
file with findings is analysed, and reported, on every run. --no-cache
analyses every file.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

# Source folders in scope, relative to the source root; the UEFI backend is
# not in the host build, the host front of the tool is test support, and so
# are the example client's out-of-tree tests (the example itself is firmware
# code and in scope).
INCLUDED = ("Smbus/", "Platform/", "DebugConsole/", "ImageStart/", "Board/", "Tools/Smbus/", "Examples/")
EXCLUDED = ("Tools/Smbus/Host/", "Tools/Smbus/Uefi/", "Platform/Uefi/", "Examples/DimmThermal/KitTest/")

# Flags that change the code generated but not what the analysis sees.
CODEGEN_ONLY = ("-fsanitize=fuzzer-no-link",)
# What a cache entry means; a change of it (or of how clang-tidy is run)
# changes every key.
CACHE_FORMAT = "tidy-pass-1 --quiet"
CACHE_DAYS = 30  # entries not used for this long are removed


def arguments_of(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def without_output(arguments):
    """The compile command without its output and dependency-file options."""
    kept, skip = [], False
    for word in arguments:
        if skip:
            skip = False
        elif word in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif word in ("-c", "-MD", "-MMD") or word.startswith("-MF") or word.startswith("-o") and len(word) > 2:
            pass
        else:
            kept.append(word)
    return kept


def analysed_entries(database, source):
    """{path: [entry]}: the in-scope files, each with one entry per distinct
    command once the code-generation-only flags are set aside."""
    files = {}
    for entry in database:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        relative = os.path.relpath(path, source)
        if not relative.startswith(INCLUDED) or relative.startswith(EXCLUDED):
            continue
        analysed = [word for word in without_output(arguments_of(entry)) if word not in CODEGEN_ONLY]
        commands = files.setdefault(path, {})
        # The original's command rather than a copy's, when both are there.
        plain = not any(word in CODEGEN_ONLY for word in arguments_of(entry))
        key = (entry["directory"], tuple(analysed))
        if key not in commands or plain:
            commands[key] = entry
    return {path: list(commands.values()) for path, commands in files.items()}


class Hashes:
    """File contents' hashes, each file read once per run."""

    def __init__(self):
        self.known = {}

    def of(self, path):
        if path not in self.known:
            digest = hashlib.sha256()
            try:
                with open(path, "rb") as handle:
                    digest.update(handle.read())
                self.known[path] = digest.hexdigest()
            except OSError:
                self.known[path] = "missing"
        return self.known[path]


def dependencies(entry):
    """Every file the compiler reads for the entry (the file itself first),
    or None when the compiler cannot list them."""
    arguments = without_output(arguments_of(entry)) + ["-M", "-MF", "-"]
    result = subprocess.run(arguments, cwd=entry["directory"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if result.returncode != 0:
        return None
    text = result.stdout.decode("utf-8", "replace").replace("\\\n", " ")
    _, _, listed = text.partition(": ")
    words = listed.replace("\\ ", "\0").split()
    return [os.path.normpath(os.path.join(entry["directory"], word.replace("\0", " "))) for word in words]


def configs(path):
    """The .clang-tidy files that clang-tidy may read for path, nearest first."""
    found = []
    folder = os.path.dirname(path)
    while True:
        candidate = os.path.join(folder, ".clang-tidy")
        if os.path.isfile(candidate):
            found.append(candidate)
        parent = os.path.dirname(folder)
        if parent == folder:
            return found
        folder = parent


def cache_key(tool_identity, path, entries, hashes):
    digest = hashlib.sha256()
    digest.update(tool_identity.encode())
    for config in configs(path):
        digest.update(("config %s %s\n" % (config, hashes.of(config))).encode())
    for entry in entries:
        read = dependencies(entry)
        if read is None:
            return None
        digest.update(("command %s %r\n" % (entry["directory"], without_output(arguments_of(entry)))).encode())
        for dependency in read:
            digest.update(("file %s %s\n" % (dependency, hashes.of(dependency))).encode())
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("source")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--no-cache", action="store_true", help="analyse every file, whatever passed before")
    args = parser.parse_args()

    tidy = shutil.which("clang-tidy") or shutil.which("clang-tidy-14")
    if tidy is None:
        print("clang-tidy is not installed", file=sys.stderr)
        return 1
    build = os.path.abspath(args.build)
    with open(os.path.join(build, "compile_commands.json")) as handle:
        database = json.load(handle)
    files = analysed_entries(database, os.path.realpath(args.source))
    if not files:
        print("no files to check: is the build configured?", file=sys.stderr)
        return 1

    tidy = os.path.realpath(tidy)
    version = subprocess.run([tidy, "--version"], stdout=subprocess.PIPE, text=True).stdout
    stat = os.stat(tidy)
    tool_identity = "%s\n%s %d %d\n%s\n" % (CACHE_FORMAT, tidy, stat.st_size, stat.st_mtime_ns, version)
    cache = os.path.join(build, "tidy-cache")
    os.makedirs(cache, exist_ok=True)
    hashes = Hashes()

    with tempfile.TemporaryDirectory() as scratch:
        # The commands that are analysed, as a database of their own.
        with open(os.path.join(scratch, "compile_commands.json"), "w") as handle:
            json.dump([entry for path in sorted(files) for entry in files[path]], handle)

        def check(path):
            key = None if args.no_cache else cache_key(tool_identity, path, files[path], hashes)
            entry = os.path.join(cache, key) if key else None
            if entry and os.path.exists(entry):
                os.utime(entry)
                return False, "", True
            result = subprocess.run([tidy, "-p", scratch, "--quiet", path], stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True)
            findings = [line for line in result.stdout.splitlines() if ": error:" in line or ": warning:" in line]
            passed = result.returncode == 0 and not findings
            if entry and passed:
                with tempfile.NamedTemporaryFile("w", dir=cache, delete=False) as kept:
                    kept.write(path + "\n")
                os.replace(kept.name, entry)
            return not passed, result.stdout, False

        failed = cached = 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for failing, output, hit in pool.map(check, sorted(files)):
                cached += hit
                if failing:
                    failed += 1
                    print(output)

    old = time.time() - CACHE_DAYS * 86400
    for name in os.listdir(cache):
        try:
            if os.path.getmtime(os.path.join(cache, name)) < old:
                os.remove(os.path.join(cache, name))
        except OSError:
            pass
    print(f"clang-tidy: {len(files)} files, {failed} with findings ({len(files) - cached} analysed, {cached} "
          f"unchanged since they passed)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
