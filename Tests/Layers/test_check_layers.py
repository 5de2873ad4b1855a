#!/usr/bin/env python3
"""The layer check on small trees: each case writes a tree, runs
scripts/check-layers.py on it and compares what it reports."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers.py")

BASE = {"Platform/Base/Base.h": "#pragma once\n"}

CASES = [
    ("a unit above another includes its header", {
        "Smbus/Dxe/Low.h": '#pragma once\n#include "Platform/Base/Base.h"\nint LowOperation(int Value);\n',
        "Smbus/Dxe/Low.cpp": '#include "Smbus/Dxe/Low.h"\nint LowOperation(int Value) { return Value; }\n',
        "Smbus/Dxe/High.h": '#pragma once\nint HighOperation(void);\n',
        "Smbus/Dxe/High.cpp": '#include "Smbus/Dxe/High.h"\n#include "Smbus/Dxe/Low.h"\n'
                              'int HighOperation(void) { return LowOperation(1); }\n',
    }, []),
    # The entry's header declares the lower unit's operation, and the lower
    # unit includes the entry's header for its record: each needs the other,
    # though only one include line joins them.
    ("a header declares a function another unit defines", {
        "Smbus/Dxe/Entry.h": '#pragma once\nstruct Record { int Count; };\nextern Record *mRecord;\n'
                             'int EntryOperation(void);\n'
                             '// the ARP unit\'s, installed by start-up\nint __attribute__((ms_abi))\n'
                             'ArpOperation(const char *Text /* ( */, int Length);\n',
        "Smbus/Dxe/Entry.cpp": '#include "Smbus/Dxe/Entry.h"\nRecord *mRecord = nullptr;\n'
                               'int EntryOperation(void) { return ArpOperation("{", 1); }\n',
        "Smbus/Dxe/Arp.h": '#pragma once\n',
        "Smbus/Dxe/Arp.cpp": '#include "Smbus/Dxe/Arp.h"\n#include "Smbus/Dxe/Entry.h"\n'
                             'namespace {\nint Helper() { return 2; }\n}  // namespace\n'
                             'int __attribute__((ms_abi))\nArpOperation(const char *Text, int Length) {\n'
                             '  return mRecord->Count + Helper();\n}\n',
    }, ["units depend on each other: Smbus/Dxe/Arp -> (includes) Smbus/Dxe/Entry -> "
        "(declares ArpOperation, defined in) Smbus/Dxe/Arp"]),
    # A header with no .cpp of its own is an interface: the units that
    # implement it include it, and a namesake with internal linkage in
    # another unit is no definition of it.
    ("an interface header and namesakes", {
        "Platform/Platform.h": '#pragma once\nunsigned IoRead8(unsigned Port);\n',
        "Platform/Host/IoHost.cpp": '#include "Platform/Platform.h"\nunsigned IoRead8(unsigned Port) { return 0xFF; }\n',
        "Platform/Common/Hob.h": '#pragma once\nvoid *GetHobList(void);\n',
        "Platform/Common/Hob.cpp": '#include "Platform/Common/Hob.h"\nvoid *GetHobList(void) { return nullptr; }\n',
        "Platform/Common/Other.cpp": '#include "Platform/Common/Hob.h"\n'
                                     'static void *GetHobList(int Index) { return nullptr; }\n'
                                     'namespace {\nvoid *GetHobList(long Index) { return nullptr; }\n}\n',
    }, []),
    ("an include that points up", {
        "Platform/Debug/Debug.cpp": '#include "DebugConsole/SerialConsole.h"\n',
        "DebugConsole/SerialConsole.h": '#pragma once\n',
    }, ["Platform/Debug/Debug.cpp:1: Platform may not include DebugConsole/SerialConsole.h (DebugConsole)"]),
    ("two units that include each other", {
        "Sim/Machine.h": '#pragma once\n', "Sim/Machine.cpp": '#include "Sim/Machine.h"\n#include "Sim/Cmos.h"\n',
        "Sim/Cmos.h": '#pragma once\n', "Sim/Cmos.cpp": '#include "Sim/Cmos.h"\n#include "Sim/Machine.h"\n',
    }, ["units depend on each other: Sim/Cmos -> (includes) Sim/Machine -> (includes) Sim/Cmos"]),
]


class CheckLayers(unittest.TestCase):
    def test_cases(self):
        for title, files, expected in CASES:
            with self.subTest(title), tempfile.TemporaryDirectory() as root:
                for path, text in {**BASE, **files}.items():
                    os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                    with open(os.path.join(root, path), "w", encoding="utf-8") as handle:
                        handle.write(text)
                result = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
                self.assertEqual(result.stdout.splitlines(), expected)
                self.assertEqual(result.returncode, 1 if expected else 0)


if __name__ == "__main__":
    unittest.main()
