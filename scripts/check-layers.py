#!/usr/bin/env python3
"""Checks the include lines against the layers: an include may point down the
stack or within its own layer, never up, and no two units (a .cpp and its .h)
depend on each other, directly or round a circle.

A unit depends on the units it includes, and on every unit whose functions
its header declares: a header that has a .cpp of its own stands for that
unit, so a function it declares but another unit defines ties the two
together as surely as an include would (a caller that includes the header
reaches the other unit through it). A header without a .cpp of its own is an
interface (Platform.h, the host backend, the console interface): the units
that implement it include it, and that arrow points down.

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
    # its files are Tools/Smbus/SmbusTool*, and its decoders of device
    # contents (Decode/) are part of it.
    ("Tools/Smbus core", ["Tools/Smbus/SmbusTool", "Tools/Smbus/Decode/"], ["Include", "Platform/Base"]),
    # The shell front (smbus.efi) is the core and the firmware's own
    # protocols, nothing of the driver either.
    ("Tools/Smbus/Uefi", ["Tools/Smbus/Uefi/"], ["Include", "Platform/Base", "Tools/Smbus core"]),
    # A board's own images stand on the platform, not on the SMBus driver.
    ("Board", ["Board/"], PLATFORM_STACK),
    # The simulator implements the backend interface and the firmware tables
    # and knows no driver.
    ("Sim", ["Sim/"], ["Include", "Platform/Base", "Platform/Host backend interface"]),
    # The worked example client is a firmware image of a client team's: the
    # firmware types and the protocols it calls, nothing of this tree's code.
    ("Examples", ["Examples/"], ["Include"]),
    # The host front puts the tool core on a simulated board and names the
    # images the board boots.
    ("Tools/Smbus/Host", ["Tools/Smbus/Host/"],
     [name for name, _ in STACK] + ["Platform/Host backend interface", "Board", "Sim", "Tools/Smbus core"]),
    # The test kit wraps the board, its images and board files for other
    # projects' tests: it stands on the host front and what that stands on.
    ("Kit", ["Kit/"],
     [name for name, _ in STACK] + ["Platform/Host backend interface", "Board", "Sim", "Tools/Smbus core",
                                    "Tools/Smbus/Host"]),
]

# Where two units must not include each other.
CYCLE_SCOPE = ["Include/", "Platform/", "DebugConsole/", "ImageStart/", "Smbus/", "Board/", "Sim/", "Tools/", "Kit/",
               "Examples/"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

# Words that look like a function name before "(" at the top of a file but
# are not one.
NOT_FUNCTIONS = {"static_assert", "decltype", "alignas", "sizeof", "alignof", "noexcept", "operator", "if", "for",
                 "while", "switch", "return", "defined"}
NAME_BEFORE_PARENTHESIS = re.compile(r"((?:[A-Za-z_]\w*\s*::\s*)*~?[A-Za-z_]\w*)\s*$")


def code_only(text):
    # The text with comments, string and character literals and preprocessor
    # lines blanked, so that braces and parentheses can be counted.
    out = []
    index = 0
    length = len(text)
    line_start = True
    while index < length:
        char = text[index]
        if line_start and char == "#":
            while index < length and (text[index] != "\n" or text[index - 1] == "\\"):
                index += 1
            continue
        if char == "/" and text.startswith("//", index):
            while index < length and text[index] != "\n":
                index += 1
            continue
        if char == "/" and text.startswith("/*", index):
            end = text.find("*/", index + 2)
            end = length if end < 0 else end + 2
            out.append("\n" * text.count("\n", index, end))
            index = end
            continue
        if char in "\"'":
            quote = char
            index += 1
            while index < length and text[index] != quote:
                index += 2 if text[index] == "\\" else 1
            index += 1
            out.append(quote + quote)
            line_start = False
            continue
        out.append(char)
        if char == "\n":
            line_start = True
        elif not char.isspace():
            line_start = False
        index += 1
    return "".join(out)


def top_level_functions(text):
    # (declared, defined): the free functions a file declares without a body
    # and those it defines with external linkage, outside every class and
    # function body, each named with the namespaces around it. Functions in
    # an anonymous namespace, static ones and those defined in a class body
    # are left out: no other unit can call them by that name.
    code = code_only(text)
    declared, defined = set(), set()
    scopes = []  # one entry per open namespace or extern "C" block: its name, "" for extern "C", None anonymous
    statement = []
    index = 0
    length = len(code)

    def skip_block(start):
        depth = 0
        position = start
        while position < length:
            if code[position] == "{":
                depth += 1
            elif code[position] == "}":
                depth -= 1
                if depth == 0:
                    return position + 1
            position += 1
        return length

    def without_attributes(head):
        # __attribute__((...)), __declspec(...) and [[...]] carry parentheses
        # that are not the parameter list.
        while True:
            match = re.search(r"\b(__attribute__|__declspec)\s*\(|\[\[", head)
            if not match:
                return head
            closing = "]" if match.group(0) == "[[" else ")"
            opening = "[" if closing == "]" else "("
            depth = 0
            position = match.end() - 1
            while position < len(head):
                depth += {opening: 1, closing: -1}.get(head[position], 0)
                if depth == 0:
                    break
                position += 1
            head = head[:match.start()] + " " + head[position + 1:]

    def function_name(head):
        # The name before the first parenthesis at depth 0, if the statement
        # is a function's head: not a type, a variable or an assertion.
        head = " ".join(without_attributes(head).split())
        if re.match(r"^(typedef|using|struct|class|union|enum|namespace|template\s*<[^>]*>\s*(struct|class))\b",
                    head) or re.match(r"^friend\b", head):
            return None
        opening = head.find("(")
        if opening <= 0 or "=" in head[:opening]:
            return None
        match = NAME_BEFORE_PARENTHESIS.search(head[:opening])
        if not match:
            return None
        name = re.sub(r"\s+", "", match.group(1))
        if name.split("::")[-1] in NOT_FUNCTIONS:
            return None
        return name

    def qualified(name):
        if any(scope is None for scope in scopes):
            return None
        prefix = "::".join(scope for scope in scopes if scope)
        return f"{prefix}::{name}" if prefix else name

    while index < length:
        char = code[index]
        if char == "{":
            head = "".join(statement).strip()
            statement = []
            namespace = re.match(r"^(?:inline\s+)?namespace\s*([\w:]*)\s*$", head)
            if namespace:
                scopes.append(namespace.group(1) or None)
                index += 1
                continue
            if re.match(r'^extern\s*""\s*$', head):
                scopes.append("")
                index += 1
                continue
            name = function_name(head)
            is_static = re.match(r"^(?:template\s*<[^>]*>\s*)?(?:inline\s+|constexpr\s+)*static\b", head)
            if name and not is_static and not re.match(r"^(?:template\s*<[^>]*>\s*)?(?:\w+\s+)*?(?:inline|constexpr)\b",
                                                       head):
                full = qualified(name)
                if full:
                    defined.add(full)
            index = skip_block(index)
            continue
        if char == "}":
            if scopes:
                scopes.pop()
            statement = []
            index += 1
            continue
        if char == ";":
            head = "".join(statement).strip()
            statement = []
            name = function_name(head)
            if name and not re.match(r'^(?:extern\s*""\s*)?(?:\w+\s+)*?static\b', head):
                full = qualified(name)
                if full:
                    declared.add(full)
            index += 1
            continue
        statement.append(char)
        index += 1
    return declared, defined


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


# Out-of-tree projects kept in the tree (they build against the installed
# kit, not against these folders) are not layered here.
OUT_OF_TREE = {"KitTest"}


def sources(root):
    for top in ("Include", "Platform", "DebugConsole", "ImageStart", "Smbus", "Board", "Sim", "Tools", "Kit", "Examples"):
        for directory, subdirectories, files in os.walk(os.path.join(root, top)):
            subdirectories[:] = sorted(name for name in subdirectories if name not in OUT_OF_TREE)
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


def declaration_ties(root, paths):
    # (header's unit, defining unit, function) for every function that a
    # header with a .cpp of its own declares and only another unit defines.
    texts = {}
    for path in paths:
        with open(os.path.join(root, path), encoding="utf-8") as handle:
            texts[path] = handle.read()
    definers = {}
    for path in paths:
        if path.endswith(".cpp"):
            for name in top_level_functions(texts[path])[1]:
                definers.setdefault(name, set()).add(unit(path))
    ties = []
    for path in paths:
        if not path.endswith(".h") or unit(path) + ".cpp" not in texts:
            continue
        for name in sorted(top_level_functions(texts[path])[0]):
            owners = definers.get(name, set())
            if owners and unit(path) not in owners:
                ties.extend((unit(path), owner, name) for owner in sorted(owners))
    return ties


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    faults = []
    graph = {}
    reasons = {}
    paths = list(sources(root))
    for path in paths:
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
                    reasons.setdefault((unit(path), unit(target_path)), "includes")
    in_scope = [path for path in paths if any(path.startswith(scope) for scope in CYCLE_SCOPE)]
    for header_unit, owner, name in declaration_ties(root, in_scope):
        graph.setdefault(header_unit, set()).add(owner)
        reasons.setdefault((header_unit, owner), f"declares {name}, defined in")
    cycle = find_cycle(graph)
    if cycle:
        steps = [cycle[0]] + [f"({reasons[(a, b)]}) {b}" for a, b in zip(cycle, cycle[1:])]
        faults.append("units depend on each other: " + " -> ".join(steps))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
