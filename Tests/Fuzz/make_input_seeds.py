#!/usr/bin/env python3
"""Writes the seed corpus of the input fuzz target: the documented examples
and the tests' boards and scripts, as board text, a NUL byte and a script;
and every verb and board option on the command line (after a second NUL
byte) with trace files, on a board of each device kind.

    Tests/Fuzz/make_input_seeds.py SOURCE_DIR SMBUS_SIM OUT_DIR
"""
import os
import re
import subprocess
import sys


def main():
    source, smbus_sim, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)

    def read(path):
        with open(os.path.join(source, path), "rb") as handle:
            return handle.read()

    boards = {
        "built-in": subprocess.run([smbus_sim, "--default-board"], check=True, stdout=subprocess.PIPE).stdout,
        "q35": read("boards/q35.json"),
        "memcheck": read("Tests/Support/memcheck-board.json"),
        "server": read("boards/server.json"),
    }
    # A key with an escaped control character (its error must stay one line).
    boards["escaped-key"] = b'{"polcy\\n": {}, "devices": [{"kind": "eeprom", "address": "0x50", "s\\u0001ze": 2}]}'
    # The JSON examples of the board-file documentation.
    docs = read("docs/boards.md").decode()
    for number, block in enumerate(re.findall(r"```json\n(.*?)```", docs, re.S)):
        boards[f"docs-{number}"] = block.encode()

    scripts = {
        "demo": read("scripts/demo.smbus"),
        "demo-server": read("scripts/demo-server.smbus"),
        "q35-script": read("Tests/Qemu/q35-script.txt"),
        # The README's and the board documentation's command lines.
        "readme": b"detect ; get 0x50 0x7e w ; dump 0x51\narp ; map --json\nget 50 0 i 10 --json\n"
                  b"exec 50 0 ReadWord ; map\nhelp\n-h\nget -h\n",
        "board-commands": b"notify-send 2c 1234\nwatch 2c 1234 1\nadvance 1500\nnotify-send 2c 0x5678 ; advance 1000\n",
        "usage-errors": b"get 80\nset 50\nexec 50 0 13\nadvance -1\nbogus verb\n",
        "device-commands": b"temp-set 18 85.5\ntemp-set 1a -12.25 ; get 18 5 w\npmbus-set 40 1 vout 0.75\n"
                           b"pmbus-fault 40 0 0x0010\nget 40 79 wp\ntemp-set 18 300\npmbus-set 40 2 vin 1\n"
                           b"ipmi 10 info ; ipmi 10 06 01 --json\nipmi 10 0a 10 1 2 3 -p\nipmi 50 06 01\n"
                           b"spd 50 ; spd 53 --hex ; spd 18 --json\ntemp 18 ; temp 1a --json ; temp 50\n"
                           b"pmbus 40 ; pmbus 40 1 --json ; pmbus 18 ; pmbus 40 7\n",
        "ddr5-nvme-commands": b"spd 50 ; spd 50 --hex ; spd 51 --json\ntemp 50 ; temp 51 --json\n"
                              b"temp-set 50 91.3 ; temp-set 51 -300\nnvme 6a ; nvme 6a --json ; nvme 6b\n"
                              b"nvme-set 6a temperature no-data\nnvme-set 6a warnings 1f ; nvme-set 6a not-ready 1\n"
                              b"nvme-set 6a used 256\nnvme-set 6a temperature -61 ; set 50 0b 03 ; spd 50\n",
        "mux-commands": b"mux 70 ; mux 70 0,1 ; detect ; mux 70 none --json\ndetect --mux 70:0 ; dump 6a -r 0-1f --mux 70:1\n"
                        b"dump 50 --mux 71:0 --json ; mux 70 all -y ; mux 70 0x09\n",
        "mux-places": b"temp-set 70:0:18 40\ndevice-log 0x70:2:0x30\npmbus-set 70:1:40 0 vin 12\nmux 70 0x100\n",
    }
    for board_name, board in boards.items():
        for script_name, script in scripts.items():
            with open(os.path.join(out, f"{board_name}+{script_name}"), "wb") as handle:
                handle.write(board + b"\0" + script)
    for script_name, script in scripts.items():
        with open(os.path.join(out, f"built-in-only+{script_name}"), "wb") as handle:
            handle.write(script)

    # The command line: every verb with the trace files, the options alone,
    # and the files that must not be outputs (an input, a directory, a link to
    # the board, a path in no directory). On a board of each device kind.
    policy = b'"policy": {"reserved": []}, '
    kinds = {
        "eeprom": b'{"devices": [{"kind": "eeprom", "address": "0x50", "contents": "spd-ddr4", "pec": true}]}',
        "arp": b'{"devices": [{"kind": "arp", "udid": "8108c0de0202000400000000000000b2", "function": "registers"}]}',
        "notify-source": b'{"devices": [{"kind": "notify-source", "address": "0x2C"}]}',
        "scripted": b'{"devices": [{"kind": "scripted", "address": "0x40", "replies": {"0x10": "03 0a 0b 0c"}, '
                    b'"receive": "5a", "faults": {"nak_at_byte": 3}}]}',
        "spd5-hub": b'{"devices": [{"kind": "spd5-hub", "address": "0x50", "contents": "ddr5-rdimm", '
                    b'"protected_blocks": "0x00ff", "temperature": 47.5}]}',
        "nvme-mi-basic": b'{"devices": [{"kind": "nvme-mi-basic", "serial": "S1", "temperature": "no-data", '
                         b'"warnings": "0x03", "not_ready": true, "percentage_used": 255}]}',
    }
    lines = {
        "detect": "--wire @t0 detect -a", "get": "--trace @t0 --wire @t1 get 50 0 w", "get-block": "get 40 10 s --json",
        "set": "--vcd @t2 set 50 0 12 34 s", "dump": "--wire @t1 dump 50 i", "quick": "quick 40 w -p",
        "call": "call 40 10 1234", "bcall": "bcall 40 10 1 2 3", "exec": "exec 40 10 ReadBlock 20 --json",
        "map": "--print-level 80000040 --console arp ; map", "arp": "arp 8108c0de0202000400000000000000b2",
        "watch": "watch 2c 1234 1 ; notify-send 2c 1234 ; advance 1500", "help": "--help",
        "default-board": "--default-board", "trace-is-board": "--trace @board map",
        "wire-is-script": "--wire @script get 50 0", "vcd-is-link": "--vcd @link map", "trace-dir": "--trace @dir map",
        "wire-missing": "--trace @t0 --wire @missing get 50 0", "script-dir": "--script @dir map",
        "board-dir": "--board @dir map",
        "spd5": "--wire @t1 spd 50 ; temp 50 --json", "nvme": "--wire @t1 nvme 6a ; nvme-set 6a used 7 ; nvme 6a --json",
    }
    for kind, board in kinds.items():
        board = board[:1] + policy + board[1:]
        for name, line in lines.items():
            with open(os.path.join(out, f"options-{kind}+{name}"), "wb") as handle:
                handle.write(board + b"\0" + b"get 50 0\n" + b"\0" + line.encode())


if __name__ == "__main__":
    main()
