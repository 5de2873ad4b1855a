#!/usr/bin/env python3
"""Checks the include lines against the layers: an include may point down the
stack or within its own layer, never up, and no two units (a .cpp and its .h)
include each other, directly or round a circle.

Usage: check-layers.py SOURCE_ROOT. Prints one line per fault and exits 1 when
there is any, 0 otherwise. The layers are the README's layout table.
"""
import os
import re
import sys

# The driver's stack, bottom up. A file belongs to the layer whose prefix is
# the longest that matches its path; a layer may include itself and anything
# below it.
STACK = [
    ("Include", ["Include/"]),
    ("Platform/Base", ["Platform/Base/"]),
    ("Platform/Host backend interface", ["Platform/Host/HostBackend.h"]),
    # Firmware services, hardware access, debug print and assertions; debug
    # print writes through the console interface declared here.
    ("Platform", ["Platform/"]),
    # Implements the console interface on the platform's hardware access.
    ("DebugConsole", ["DebugConsole/"]),
    # Brings the console up: the one place that knows it and debug print.
    ("ImageStart", ["ImageStart/"]),
    ("Smbus/Common", ["Smbus/Common/"]),
    ("Smbus/Dxe", ["Smbus/Dxe/"]),
]

# Layers beside the stack, with what each may include besides itself.
PLATFORM_STACK = ["Include", "Platform/Base", "Platform/Host backend interface", "Platform", "DebugConsole",
                  "ImageStart"]
SIDE = [
    # The tool core links into a UEFI application with no part of the driver;
    # its decoders of device contents (Decode/) are part of it.
    ("Tools/Smbus core", ["Tools/Smbus/SmbusTool.", "Tools/Smbus/SmbusToolSupport.", "Tools/Smbus/SmbusToolVerbs.",
                          "Tools/Smbus/Decode/"],
     ["Include", "Platform/Base"]),
    # The shell front (smbus.efi) is the core and the firmware's own
    # protocols, nothing of the driver either.
    ("Tools/Smbus/Uefi", ["Tools/Smbus/Uefi/"], ["Include", "Platform/Base", "Tools/Smbus core"]),
    # A board's own images stand on the platform, not on the SMBus driver.
    ("Board", ["Board/"], PLATFORM_STACK),
    # The simulator implements the backend interface and the firmware tables
    # and knows no driver.
    ("Sim", ["Sim/"], ["Include", "Platform/Base", "Platform/Host backend interface"]),
    # The host front puts the tool core on a simulated board and names the
    # images the board boots.
    ("Tools/Smbus/Host", ["Tools/Smbus/Host/"],
     [name for name, _ in STACK] + ["Platform/Host backend interface", "Board", "Sim", "Tools/Smbus core"]),
]

# Where two units must not include each other.
CYCLE_SCOPE = ["Include/", "Platform/", "DebugConsole/", "ImageStart/", "Smbus/", "Board/", "Sim/", "Tools/"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    best = None
    for index, (name, prefixes) in enumerate(STACK):
        for prefix in prefixes:
            if path.startswith(prefix) and (best is None or len(prefix) > best[0]):
                best = (len(prefix), name, index)
    for name, prefixes, _ in SIDE:
        for prefix in prefixes:
            if path.startswith(prefix) and (best is None or len(prefix) > best[0]):
                best = (len(prefix), name, None)
    return None if best is None else (best[1], best[2])


def allowed(source, target):
    if source[0] == target[0]:
        return True
    if source[1] is not None:
        return target[1] is not None and target[1] < source[1]
    for name, _, may in SIDE:
        if name == source[0]:
            return target[0] in may
    return False


def resolve(root, path, name):
    for base in (root, os.path.join(root, "Include"), os.path.dirname(os.path.join(root, path))):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return os.path.relpath(candidate, root).replace(os.sep, "/")
    return None


def sources(root):
    for top in ("Include", "Platform", "DebugConsole", "ImageStart", "Smbus", "Board", "Sim", "Tools"):
        for directory, _, files in os.walk(os.path.join(root, top)):
            for file in sorted(files):
                if file.endswith((".h", ".cpp")):
                    yield os.path.relpath(os.path.join(directory, file), root).replace(os.sep, "/")


def unit(path):
    return os.path.splitext(path)[0]


def find_cycle(graph):
    # Depth-first search; returns one circle of units, or None.
    state = {}
    trail = []

    def visit(node):
        state[node] = "open"
        trail.append(node)
        for successor in sorted(graph.get(node, ())):
            if state.get(successor) == "open":
                return trail[trail.index(successor):] + [successor]
            if successor not in state:
                found = visit(successor)
                if found:
                    return found
        trail.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    faults = []
    graph = {}
    for path in sources(root):
        source = layer_of(path)
        with open(os.path.join(root, path), encoding="utf-8") as handle:
            for number, line in enumerate(handle, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target_path = resolve(root, path, match.group(1))
                if target_path is None:
                    faults.append(f"{path}:{number}: \"{match.group(1)}\" not found")
                    continue
                target = layer_of(target_path)
                if source is None or target is None:
                    faults.append(f"{path}:{number}: {target_path} is in no layer")
                    continue
                if not allowed(source, target):
                    faults.append(f"{path}:{number}: {source[0]} may not include {target_path} ({target[0]})")
                if any(path.startswith(scope) for scope in CYCLE_SCOPE) and unit(path) != unit(target_path):
                    graph.setdefault(unit(path), set()).add(unit(target_path))
    cycle = find_cycle(graph)
    if cycle:
        faults.append("units include each other: " + " -> ".join(cycle))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
