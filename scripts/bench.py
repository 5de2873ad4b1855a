#!/usr/bin/env python3
"""Runs the benchmarks and writes docs/performance.md (`make bench`).

    bench.py [--release DIR] [--out FILE] [--skip-suite]

DIR is the release preset's build (optimised, no sanitizers), built first by
`make bench`. The virtual-time tables are deterministic; the host-time figures
(simulator speed, test-suite time) depend on the machine and its load.
"""

import argparse
import datetime
import json
import os
import platform
import re
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The debug build's print level: the Start, End and error lines.
DEBUG_PRINT_LEVEL = "0x80000040"
# Flag sets compared for the image (the first is the one the build uses).
IMAGE_VARIANTS = [("-Oz", "ON"), ("-Oz", "OFF"), ("-Os", "ON"), ("-Os", "OFF")]


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


# ---------------------------------------------------------------------------
# Virtual time


def parse_tables(text):
    """The Markdown tables of a text: {heading: [row dicts]} by the nearest heading."""
    tables, heading, header = {}, None, None
    for line in text.splitlines():
        if line.startswith("#"):
            heading, header = line.lstrip("#").strip(), None
        elif line.startswith("|"):
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            if header is None:
                header = cells
            elif not set(line) <= set("|-: "):
                tables.setdefault(heading, []).append(dict(zip(header, cells)))
        else:
            header = None
    return tables


def goals_text(tables):
    lines = []
    rows = tables.get("100 kHz (bit time 10.0 µs)", [])
    over = [r for r in rows if float(r["Worst overhead µs"]) > 40.0]
    slow = [r for r in rows if float(r["Wire µs"]) >= 400.0 and float(r["Ratio"]) > 1.10]
    lines.append(
        "- Within 1.10 × of the wire time at 100 kHz, for every operation of 400 µs of wire or more: %s."
        % ("met" if not slow else "not met for " + ", ".join("%s (PEC %s)" % (r["Operation"], r["PEC"]) for r in slow))
    )
    if not over:
        lines.append("- Overhead of at most 40 µs for every operation at 100 kHz: met.")
    else:
        lines.append(
            "- Overhead of at most 40 µs: met by every operation but the following, where the accesses the design "
            "mandates alone (outside the waits) cost about as much or more:"
        )
        lines.append("")
        lines.append("| Operation | PEC | Worst overhead µs | Mandated accesses | Mandated µs |")
        lines.append("|---|---|--:|--:|--:|")
        for r in over:
            lines.append(
                "| %s | %s | %s | %s | %s |"
                % (r["Operation"], r["PEC"], r["Worst overhead µs"], r["Mandated accesses"], r["Mandated µs"])
            )
    return "\n".join(lines)


# ---------------------------------------------------------------------------
# Image size


def pe_sections(path):
    """(file size, [(name, virtual size, raw size)]) of a PE32+ image."""
    with open(path, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe : pe + 4] != b"PE\0\0":
        raise ValueError(path + ": not a PE image")
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    sections = []
    for i in range(count):
        entry = table + 40 * i
        name = data[entry : entry + 8].rstrip(b"\0").decode()
        virtual_size, _, raw_size = struct.unpack_from("<III", data, entry + 8)
        sections.append((name, virtual_size, raw_size))
    headers = struct.unpack_from("<I", data, pe + 24 + 60)[0]  # SizeOfHeaders
    return len(data), headers, sections


def build_image(build_dir, optimize, lto, print_level):
    run(
        [
            "cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DPCH_SMBUS_UEFI=ON",
            "-DCMAKE_CXX_COMPILER=clang++", "-DPCH_SMBUS_UEFI_OPTIMIZE=" + optimize, "-DPCH_SMBUS_UEFI_LTO=" + lto,
            "-DPCH_SMBUS_DEBUG_PRINT_LEVEL=" + print_level,
        ],
        stdout=subprocess.DEVNULL,
    )
    run(["cmake", "--build", build_dir, "--target", "PchSmbusDxe"], stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "PchSmbusDxe.efi")


def image_text(release):
    work = os.path.join(release, "bench-images")
    out = []
    images = {}
    for optimize, lto in IMAGE_VARIANTS:
        for label, level in (("release", "0x00000000"), ("debug", DEBUG_PRINT_LEVEL)):
            name = "%s%s-%s" % (optimize.lstrip("-"), "-lto" if lto == "ON" else "", label)
            images[(optimize, lto, label)] = build_image(os.path.join(work, name), optimize, lto, level)
    chosen = IMAGE_VARIANTS[0]
    for label, level in (("release", "print level 0"), ("debug", "print level " + DEBUG_PRINT_LEVEL)):
        size, headers, sections = pe_sections(images[chosen + (label,)])
        out.append("**%s build** (%s, `%s`, LTO): %d bytes (%.2f KiB)\n" % (label.capitalize(), level, chosen[0], size, size / 1024))
        out.append("| Section | Size in memory | Size in the file |")
        out.append("|---|--:|--:|")
        out.append("| headers | | %d |" % headers)
        for name, virtual_size, raw_size in sections:
            out.append("| %s | %d | %d |" % (name, virtual_size, raw_size))
        out.append("")
    out.append("The flags compared (the same sources; every image is linked with `/opt:ref /opt:icf`, and every "
               "function and datum has a section of its own):\n")
    out.append("| Optimisation | LTO | Release bytes | Debug bytes | Release .text | Release .rdata |")
    out.append("|---|---|--:|--:|--:|--:|")
    for optimize, lto in IMAGE_VARIANTS:
        size, _, sections = pe_sections(images[(optimize, lto, "release")])
        debug_size = pe_sections(images[(optimize, lto, "debug")])[0]
        by_name = {name: virtual_size for name, virtual_size, _ in sections}
        out.append(
            "| `%s` | %s | %d | %d | %d | %d |"
            % (optimize, "full" if lto == "ON" else "none", size, debug_size, by_name.get(".text", 0), by_name.get(".rdata", 0))
        )
    out.append("")
    return "\n".join(out)


# ---------------------------------------------------------------------------
# Host speed and memory


def host_speed_text(release):
    binary = os.path.join(release, "Bench", "bench-host")
    result = run(
        [binary, "--benchmark_format=json", "--benchmark_min_time=0.5", "--benchmark_repetitions=3",
         "--benchmark_report_aggregates_only=true"],
        stdout=subprocess.PIPE, text=True,
    )
    report = json.loads(result.stdout)
    names = {"ReadWord": "Read word", "ReadBlock32": "Block read of 32", "FullArp8": "Full ARP of 8 devices"}
    rows = {}
    for entry in report["benchmarks"]:
        if entry.get("aggregate_name") != "median":
            continue
        base, trace = entry["run_name"].split("/trace:")
        rows.setdefault(base, {})[trace] = entry
    out = ["| Call | Calls per CPU-second, traces off | CPU µs per call | Calls per CPU-second, traces on | CPU µs per call |",
           "|---|--:|--:|--:|--:|"]
    for base in ("ReadWord", "ReadBlock32", "FullArp8"):
        off, on = rows[base]["0"], rows[base]["1"]
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[off["time_unit"]]
        out.append(
            "| %s | %.0f | %.2f | %.0f | %.2f |"
            % (names[base], off["items_per_second"], off["cpu_time"] * scale, on["items_per_second"], on["cpu_time"] * scale)
        )
    context = report.get("context", {})
    out.append("")
    out.append("Median of three runs of at least 0.5 s each; %s CPUs at %s MHz, load average %s when measured."
               % (context.get("num_cpus", "?"), context.get("mhz_per_cpu", "?"),
                  ", ".join("%.1f" % x for x in context.get("load_avg", [])) or "?"))
    return "\n".join(out)


def instructions_text(release):
    """Instructions per call, counted by callgrind (stable on a busy machine)."""
    if shutil.which("valgrind") is None:
        return "Instructions per call: not counted (valgrind is not installed)."
    profile = os.path.join(release, "Bench", "bench-profile")

    def count(call, calls):
        with tempfile.TemporaryDirectory() as work:
            result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + os.path.join(work, "out"),
                                     profile, call, str(calls)], stderr=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                    text=True, check=True)
        return int(re.search(r"refs:\s+([\d,]+)", result.stderr).group(1).replace(",", ""))

    out = ["| Call | Instructions per call (callgrind) |", "|---|--:|"]
    for call, name, few, many in (("readword", "Read word", 100, 1100), ("readblock32", "Block read of 32", 50, 550),
                                  ("arp8", "Full ARP of 8 devices", 10, 60)):
        out.append("| %s | %.0f |" % (name, (count(call, many) - count(call, few)) / (many - few)))
    return "\n".join(out)


# smbus-sim's read words before the machine's timer, configuration and port
# paths lost their frames and exec's result its formatter (commit d6c452d),
# as sim_speed measures them: used when no such program is given
# (--baseline-smbus-sim, a build of that commit), which then is measured in
# the same run, beside the build's own.
SIM_BEFORE = {"label": "before (d6c452d)", "best": 246961, "median": 239743, "instructions": 69276}
SIM_CALLS = 100000
# A board whose 0x50 is a plain EEPROM in every version of smbus-sim (the
# built-in board's devices change), at print level 0 as the driver is built.
SIM_BOARD = os.path.join(ROOT, "boards", "q35.json")
# Runs of each program, taking turns: on a machine that others share, the
# best of them is the nearest to a quiet machine's figure.
SIM_RUNS = 11


def child_cpu_seconds(command):
    """User and system CPU time of one run of `command` alone."""
    with open(os.devnull, "w") as devnull:
        process = subprocess.Popen(command, stdout=devnull, stderr=devnull)
        _, status, usage = os.wait4(process.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s failed" % command[0])
    return usage.ru_utime + usage.ru_stime


def read_word_script(work, count):
    path = os.path.join(work, "read-words-%d.txt" % count)
    with open(path, "w") as f:
        for i in range(count):
            f.write("exec 50 %02x ReadWord\n" % (i % 256))
    return path


def sim_speeds(programs):
    """Read words through smbus-sim per CPU-second (best and median of
    SIM_RUNS runs, the board's boot taken off) and instructions per call, for
    each program; the programs' runs take turns, so that a change in the
    machine's load falls on all of them alike."""
    board = ["--board", SIM_BOARD, "--print-level", "0"]
    with tempfile.TemporaryDirectory() as work:
        empty = read_word_script(work, 0)
        script = read_word_script(work, SIM_CALLS)
        boots = [min(child_cpu_seconds([p] + board + ["--script", empty]) for _ in range(3)) for p in programs]
        rates = [[] for _ in programs]
        for _ in range(SIM_RUNS):
            for index, program in enumerate(programs):
                seconds = child_cpu_seconds([program] + board + ["--script", script]) - boots[index]
                rates[index].append(SIM_CALLS / max(seconds, 1e-6))
        results = []
        for index, program in enumerate(programs):
            instructions = None
            if shutil.which("valgrind") is not None:
                counts = []
                for calls in (1000, 6000):
                    out = os.path.join(work, "callgrind.out")
                    result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, program]
                                            + board + ["--script", read_word_script(work, calls)],
                                            stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True, check=True)
                    counts.append(int(re.search(r"refs:\s+([\d,]+)", result.stderr).group(1).replace(",", "")))
                instructions = (counts[1] - counts[0]) / 5000
            ordered = sorted(rates[index])
            results.append({"best": ordered[-1], "median": ordered[len(ordered) // 2], "instructions": instructions})
    return results


def sim_speed_text(before, measured):
    out = ["| smbus-sim, `exec 50 XX ReadWord` | Read words per CPU-second (best of %d) | Median | "
           "Instructions per call (callgrind) |" % SIM_RUNS, "|---|--:|--:|--:|"]
    for label, row in ((before["label"], before), ("this build", measured)):
        out.append("| %s | %.0f | %.0f | %s |" % (label, row["best"], row["median"], "%.0f" % row["instructions"]
                                                 if row["instructions"] is not None else "not counted"))
    out.append("")
    out.append("%s; load average %s when measured."
               % ("Both measured in this run, their runs taking turns" if before.get("live") else
                  "The first row as recorded (no earlier program given)",
                  ", ".join("%.1f" % x for x in os.getloadavg())))
    return "\n".join(out)


# ---------------------------------------------------------------------------
# Figures: SVG files beside this document, written by every run (the text of
# an SVG diffs, and with a fixed hash salt and no date it stays the same while
# the figures do).

FIGURES = os.path.join("docs", "performance")


def _pyplot():
    import matplotlib  # noqa: E402

    matplotlib.use("Agg")
    matplotlib.rcParams["svg.hashsalt"] = "performance"
    matplotlib.rcParams["svg.fonttype"] = "none"
    import matplotlib.pyplot as pyplot  # noqa: E402

    return pyplot


def _save(figure, name):
    os.makedirs(os.path.join(ROOT, FIGURES), exist_ok=True)
    figure.savefig(os.path.join(ROOT, FIGURES, name), format="svg", metadata={"Date": None}, bbox_inches="tight")


def call_time_figure(tables):
    """Call time against wire time for every operation, at both bus speeds."""
    pyplot = _pyplot()
    speeds = [heading for heading in tables if heading.endswith(")") and "kHz" in heading and "ARP" not in heading]
    figure, axes = pyplot.subplots(1, len(speeds), figsize=(6 * len(speeds), 10), sharey=True)
    if len(speeds) == 1:
        axes = [axes]
    for axis, heading in zip(axes, speeds):
        rows = tables[heading]
        labels = ["%s%s" % (r["Operation"], " PEC" if r["PEC"] == "on" else "") for r in rows]
        positions = range(len(rows))
        wire = [float(r["Wire µs"]) for r in rows]
        call = [float(r["Call µs"]) for r in rows]
        axis.barh([p + 0.2 for p in positions], wire, height=0.4, label="wire time (lower bound)", color="#9ecae1")
        axis.barh([p - 0.2 for p in positions], call, height=0.4, label="call time", color="#3182bd")
        axis.set_xscale("log")
        axis.set_yticks(list(positions))
        axis.set_yticklabels(labels, fontsize=8)
        axis.set_xlabel("virtual µs (log scale)")
        axis.set_title(heading.split(" (")[0])
        axis.grid(axis="x", which="both", alpha=0.3)
        axis.legend(loc="upper right", fontsize=8)
    axes[0].invert_yaxis()  # the axes share it: the table's order, top down
    figure.suptitle("Protocol calls against the wire time (mean of 16 calls)")
    _save(figure, "call-time.svg")
    pyplot.close(figure)
    return "call-time.svg"


def host_speed_figure(before, measured):
    """Read words through smbus-sim per CPU-second, before and after."""
    pyplot = _pyplot()
    figure, (rate_axis, count_axis) = pyplot.subplots(1, 2, figsize=(10, 3.5))
    labels = [before["label"], "this build"]
    rate_axis.bar(labels, [before["best"], measured["best"]], color=["#bdbdbd", "#3182bd"])
    rate_axis.set_ylabel("read words per CPU-second")
    rate_axis.set_title("smbus-sim, best of %d runs" % SIM_RUNS)
    if measured["instructions"] is not None:
        count_axis.bar(labels, [before["instructions"], measured["instructions"]], color=["#bdbdbd", "#3182bd"])
    count_axis.set_ylabel("instructions per read word")
    count_axis.set_title("callgrind's count (the same on every run)")
    for axis in (rate_axis, count_axis):
        axis.grid(axis="y", alpha=0.3)
    figure.tight_layout()
    _save(figure, "host-speed.svg")
    pyplot.close(figure)
    return "host-speed.svg"


def max_rss_kib(command, stdin_path=None, exit_code=0):
    """Peak resident set of `command` alone, from GNU time where it is
    installed; otherwise from wait4, whose figure has the forking Python
    process's own (about 15 MiB) as its floor. The command must end with
    `exit_code`."""
    with tempfile.TemporaryDirectory() as work, open(os.devnull, "w") as devnull:
        report = os.path.join(work, "rss")
        timed = os.path.exists("/usr/bin/time")
        if timed:
            command = ["/usr/bin/time", "-f", "%M", "-o", report] + command
        process = subprocess.Popen(command, stdout=devnull, stderr=devnull)
        _, status, usage = os.wait4(process.pid, 0)
        if os.waitstatus_to_exitcode(status) != exit_code:
            raise RuntimeError("%s failed" % command[0])
        if timed:
            with open(report) as f:
                return int(f.read().split()[-1])
    return usage.ru_maxrss


def memory_text(release):
    smbus_sim = os.path.join(release, "Tools", "smbus-sim")
    out = ["| Commands | Peak memory, no trace (KiB) | Peak memory, `--trace` and `--wire` (KiB) |", "|--:|--:|--:|"]
    with tempfile.TemporaryDirectory() as work:
        for count in (1000, 10000):
            script = os.path.join(work, "script-%d.txt" % count)
            with open(script, "w") as f:
                for i in range(count):
                    f.write("exec 50 %02x ReadWord\n" % (i % 256))
            plain = max_rss_kib([smbus_sim, "--script", script])
            traced = max_rss_kib([smbus_sim, "--trace", os.path.join(work, "t"), "--wire", os.path.join(work, "w"),
                                  "--script", script])
            out.append("| %d | %d | %d |" % (count, plain, traced))
    return "\n".join(out)


def board_file_text(release):
    """Reading board files that grow: nested arrays, which are rejected at
    the nesting limit, and long flat arrays, which are read whole. Every board
    here ends in a board-file error (exit status 2) once it is read."""
    smbus_sim = os.path.join(release, "Tools", "smbus-sim")
    out = ["| Board | Size (bytes) | Wall time (s) | Peak memory (KiB) |", "|---|--:|--:|--:|"]
    boards = [("%d nested arrays" % n, "[" * n + "]" * n) for n in (10000, 100000)]
    boards += [("flat array of %d numbers" % n, '{"description": [' + ",".join(["0"] * n) + "]}")
               for n in (100000, 1000000)]
    with tempfile.TemporaryDirectory() as work:
        for name, text in boards:
            path = os.path.join(work, "board.json")
            with open(path, "w") as f:
                f.write(text + "\n")
            start = time.monotonic()
            peak = max_rss_kib([smbus_sim, "--board", path, "map"], exit_code=2)
            out.append("| %s | %d | %.2f | %d |" % (name, len(text) + 1, time.monotonic() - start, peak))
    return "\n".join(out)


# ---------------------------------------------------------------------------
# smbus-sim against QEMU


def qemu_text(release):
    sys.path.insert(0, os.path.join(ROOT, "Tests", "Qemu"))
    import qemu_boot  # noqa: E402
    import test_differential  # noqa: E402

    images = os.path.join(release, "uefi-q35")
    missing = [name for name in test_differential.IMAGES if not os.path.isfile(os.path.join(images, name))]
    if missing:
        return "Not measured: %s missing in %s." % (", ".join(missing), os.path.relpath(images, ROOT))
    smbus_sim = os.path.join(release, "Tools", "smbus-sim")
    board = os.path.join(ROOT, "boards", "q35.json")
    commands = test_differential.read_script(os.path.join(ROOT, "Tests", "Qemu", "q35-script.txt"))

    def timed(action):
        start = time.monotonic()
        result = action()
        return time.monotonic() - start, result

    with tempfile.TemporaryDirectory() as work:
        sim_all, (sim_results, _) = timed(lambda: test_differential.run_simulator(smbus_sim, board, commands, work))
        sim_boot, _ = timed(lambda: test_differential.run_simulator(smbus_sim, board, [], work))
        qemu_all, (run, qemu_results) = timed(
            lambda: test_differential.run_qemu(images, commands, os.path.join(work, "all"), qemu_boot.DEFAULT_TIMEOUT))
        qemu_boot_only, (empty, _) = timed(
            lambda: test_differential.run_qemu(images, [], os.path.join(work, "boot"), qemu_boot.DEFAULT_TIMEOUT))
    if sim_results is None or not run.powered_off or not empty.powered_off:
        return "Not measured: a run failed (smbus-sim results %s, QEMU powered off %s/%s)." % (
            "complete" if sim_results is not None else "incomplete", run.powered_off, empty.powered_off)
    out = ["The differential script (`Tests/Qemu/q35-script.txt`, %d commands, each with `--json`): smbus-sim on "
           "`boards/q35.json` (release build) and smbus.efi in the UEFI Shell of OVMF on QEMU q35 (what `make qemu` "
           "boots), one after the other in this run. *Commands alone* is each whole run less a run of the same "
           "side with no command (smbus-sim: the board and the driver's start; QEMU: OVMF, the Shell and the "
           "image loads).\n" % len(commands),
           "| Wall time | smbus-sim | QEMU + OVMF | QEMU / smbus-sim |", "|---|--:|--:|--:|"]
    out.append("| Whole run | %.3f s | %.1f s | %.0f × |" % (sim_all, qemu_all, qemu_all / sim_all))
    sim_commands = max(sim_all - sim_boot, 1e-3)
    qemu_commands = max(qemu_all - qemu_boot_only, 1e-3)
    out.append("| Commands alone | %.3f s | %.1f s | %.0f × |" % (sim_commands, qemu_commands,
                                                              qemu_commands / sim_commands))
    return "\n".join(out)


# ---------------------------------------------------------------------------
# Test-suite time


TWO_CORES = ["taskset", "-c", "0,1"]


def suite_text():
    """make test at the machine's width and at two jobs, then the suite alone
    on two cores, twice (the goal: under 90 s): wall time, the CPU time of
    everything the command ran, and the load average over the last minute
    when it started (the machine may be shared)."""
    out = ["| Command | Wall time | CPU time | Load at start | Tests |", "|---|--:|--:|--:|--:|"]
    run(["make", "-C", ROOT, "build"], stdout=subprocess.DEVNULL)
    commands = [("`make test JOBS=%d`" % jobs, ["make", "-C", ROOT, "test", "JOBS=%d" % jobs])
                for jobs in (os.cpu_count(), 2)]
    suite = TWO_CORES + ["ctest", "--preset", "host", "-j2"]
    commands += [("`taskset -c 0,1 ctest --preset host -j2` (two cores)", suite), ("the same again", suite)]
    for name, command in commands:
        load = os.getloadavg()[0]
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        result = subprocess.run(command, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        seconds = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
        out.append("| %s | %.0f s | %.0f s | %.1f | %s |" % (name, seconds, cpu, load, tests_line(result)))
    return "\n".join(out)


def tests_line(result):
    found = re.search(r"(\d+)% tests passed, (\d+) tests failed out of (\d+)", result.stdout)
    return found.group(0) if found else "failed (exit %d)" % result.returncode


def first_minute_text(runs=3):
    """`make demo` on two cores from a clean clone of the committed tree (the
    packages present), `runs` times: the time to the demo's first line and to
    its end, and the CPU time (user + system) that the build and the demo
    took. The machine may be shared, so the load average at each start is
    beside it, and the median run is the figure."""
    rows = []
    for _ in range(runs):
        work = tempfile.mkdtemp(prefix="bench-demo-")
        try:
            clone = os.path.join(work, "clone")
            run(["git", "clone", "-q", ROOT, clone])
            load = os.getloadavg()[0]
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.monotonic()
            process = subprocess.Popen(TWO_CORES + ["make", "demo", "JOBS=2"], cwd=clone, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, text=True)  # fmt: skip
            first = None
            for line in process.stdout:
                if first is None and line.startswith("== "):
                    first = time.monotonic() - start
            process.wait()
            total = time.monotonic() - start
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        if process.returncode != 0 or first is None:
            return "`make demo` failed (exit %d)." % process.returncode
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        rows.append((first, total, cpu, load))
    out = ["| From a clean clone, two cores | To the first line | To its end | CPU (user + system) | Load average at start |",
           "|---|--:|--:|--:|--:|"]  # fmt: skip
    for index, (first, total, cpu, load) in enumerate(rows):
        out.append("| run %d | %.1f s | %.1f s | %.1f s | %.1f |" % (index + 1, first, total, cpu, load))
    middle = sorted(rows)[len(rows) // 2]
    out.append("| **median** | **%.1f s** | %.1f s | %.1f s | |" % middle[:3])
    return "\n".join(out)


# ---------------------------------------------------------------------------


def soak_text(release):
    """The 24-hour soak (Bench/Soak.h): its figures as bench-soak prints them."""
    result = subprocess.run([os.path.join(release, "Bench", "bench-soak")], stdout=subprocess.PIPE, text=True)
    lines = ["| Figure | Value |", "|---|---|"]
    for line in result.stdout.splitlines():
        name, _, value = line.partition(": ")
        lines.append("| %s | %s |" % (name, value))
    if result.returncode != 0:
        raise SystemExit("bench: the soak failed:\n" + result.stdout)
    return "\n".join(lines)


def ensure_matplotlib():
    """Runs this script again under Debian's Python when the Python it was
    started with cannot import matplotlib (a Python of one's own on PATH does
    not see the packages that apt installs)."""
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        system = "/usr/bin/python3"
        if os.path.realpath(sys.executable) != os.path.realpath(system) and os.path.exists(system):
            os.execv(system, [system] + sys.argv)
        raise SystemExit("bench: matplotlib is missing (apt-get install python3-matplotlib)")


def replace_section(out, heading, sections):
    """Fills the template's section under `heading` (up to the next heading
    of its level) and puts it in place of the same section of `out`."""
    with open(os.path.join(ROOT, "docs", "performance.template.md")) as f:
        template = f.read()
    with open(out) as f:
        text = f.read()
    pattern = re.compile(r"^%s\n.*?(?=^## |\Z)" % re.escape(heading), re.M | re.S)
    found, current = pattern.search(template), pattern.search(text)
    if not found or not current:
        raise SystemExit("bench: no section '%s' in the template or in %s" % (heading, out))
    section = found.group(0)
    for key, value in sections.items():
        section = section.replace("{{%s}}" % key, value.strip())
    with open(out, "w") as f:
        f.write(text[: current.start()] + section + text[current.end() :])
    print("bench: wrote '%s' in %s" % (heading, os.path.relpath(out, ROOT)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--release", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--out", default=os.path.join(ROOT, "docs", "performance.md"))
    parser.add_argument("--skip-suite", action="store_true", help="leave out the test-suite and demo timings (minutes)")
    parser.add_argument("--baseline-smbus-sim", help="an earlier smbus-sim, measured beside this build's")
    parser.add_argument("--first-minute-only", action="store_true",
                        help="measure the first minute alone and replace that section of --out, keeping the rest")
    args = parser.parse_args()
    if args.first_minute_only:
        replace_section(args.out, "## The first minute", {"first_minute": first_minute_text()})
        return
    ensure_matplotlib()

    virtual = subprocess.run([os.path.join(args.release, "Bench", "bench-virtual-time")], check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    tables = parse_tables(virtual)
    before = dict(SIM_BEFORE)
    smbus_sim = os.path.join(args.release, "Tools", "smbus-sim")
    if args.baseline_smbus_sim:
        baseline, measured = sim_speeds([args.baseline_smbus_sim, smbus_sim])
        before.update(baseline, live=True)
    else:
        (measured,) = sim_speeds([smbus_sim])
    sections = {
        "call_time_figure": call_time_figure(tables),
        "host_speed_figure": host_speed_figure(before, measured),
        "sim_speed": sim_speed_text(before, measured),
        "virtual": virtual,
        "goals": goals_text(tables),
        "images": image_text(args.release),
        "speed": host_speed_text(args.release),
        "instructions": instructions_text(args.release),
        "memory": memory_text(args.release),
        "boards": board_file_text(args.release),
        "qemu": qemu_text(args.release),
        "soak": soak_text(args.release),
        "suite": suite_text() if not args.skip_suite else "Not measured in this run (`--skip-suite`).",
        "first_minute": first_minute_text() if not args.skip_suite else "Not measured in this run (`--skip-suite`).",
    }
    with open(os.path.join(ROOT, "docs", "performance.template.md")) as f:
        template = f.read()
    text = template
    for key, value in sections.items():
        text = text.replace("{{%s}}" % key, value.strip())
    text = text.replace("{{debug_level}}", DEBUG_PRINT_LEVEL)
    text = text.replace("{{machine}}", "%s, %d CPUs, %s" % (platform.machine(), os.cpu_count(),
                                                            datetime.date.today().isoformat()))
    with open(args.out, "w") as f:
        f.write(text)
    print("bench: wrote " + os.path.relpath(args.out, ROOT))


if __name__ == "__main__":
    main()
