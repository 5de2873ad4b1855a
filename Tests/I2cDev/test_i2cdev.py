#!/usr/bin/env python3
"""Linux i2c-dev clients nobody here wrote (i2c-tools, Python's smbus2) on a
board served by `smbus-sim --serve`, through the preload library.

The board is this directory's board.json: an EEPROM with PEC at 0x50, a PMBus
regulator at 0x40 and a device at 0x30 whose PEC is always wrong. The tools'
results are compared with smbus-sim's own commands on the same served board.
The shipped server board (boards/server.json) is served too: its mux, DDR5
SPD hubs and NVMe drives are checked against the values their standards give,
read by the same clients.
Exit status 77 (skipped) when i2c-tools or smbus2 is not installed.
"""
import argparse
import errno
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Support"))
from reference_checks import spd_crc16, smbus_pec  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BOARD = os.path.join(HERE, "board.json")
SERVER_BOARD = os.path.join(HERE, "..", "..", "boards", "server.json")
BUS = "7"
ARGS = None
SMBUS2_PYTHON = None  # an interpreter that has smbus2 (Debian's package is for Debian's python3)


def find_smbus2_python():
    for candidate in (sys.executable, "/usr/bin/python3"):
        if candidate and os.path.exists(candidate) and subprocess.run(
                [candidate, "-c", "import smbus2"], capture_output=True).returncode == 0:
            return candidate
    return None


def start_server(sock_path, *extra, board=BOARD):
    server = subprocess.Popen([ARGS.smbus_sim, "--board", board, "--serve", sock_path, *extra],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 30
    while not os.path.exists(sock_path):
        if server.poll() is not None or time.monotonic() > deadline:
            server.kill()
            out, err = server.communicate()
            raise AssertionError("the server did not start: " + err)
        time.sleep(0.05)
    return server


class Client:
    """One connection speaking the line protocol."""

    def __init__(self, sock_path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(30)
        self.sock.connect(sock_path)
        self.file = self.sock.makefile("rwb")

    def raw(self, line):
        self.file.write(line + b"\n")
        self.file.flush()
        return json.loads(self.file.readline())

    def ask(self, request):
        return self.raw((request if isinstance(request, str) else json.dumps(request)).encode())

    def close(self):
        self.file.close()
        self.sock.close()


class Served(unittest.TestCase):
    """A board served for the class's tests, and the clients' environment."""
    board = BOARD

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="serve-")
        cls.sock = os.path.join(cls.dir, "board.sock")
        cls.server = start_server(cls.sock, board=cls.board)
        cls.env = dict(os.environ, LD_PRELOAD=ARGS.preload, SMBUS_SIM_SOCKET=cls.sock, SMBUS_SIM_I2C_BUS=BUS)

    @classmethod
    def tearDownClass(cls):
        cls.server.send_signal(signal.SIGTERM)
        cls.server.communicate(timeout=30)
        shutil.rmtree(cls.dir, ignore_errors=True)

    def tool(self, *words, check=True):
        done = subprocess.run(list(words), env=self.env, capture_output=True, text=True, timeout=60)
        if check:
            self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def served(self, command):
        client = Client(self.sock)
        try:
            answer = client.ask(command)
        finally:
            client.close()
        self.assertTrue(answer["ok"], answer)
        return answer["output"]


class ServedBoard(Served):
    def test_socket_is_private(self):
        self.assertEqual(stat.S_IMODE(os.lstat(self.sock).st_mode), 0o600)

    def test_i2cdetect_matches_detect(self):
        self.assertEqual(self.tool("i2cdetect", "-y", BUS).stdout, self.served("detect"))

    def test_i2cdump_matches_dump(self):
        def rows(text):
            # The hex columns of each row (the two dumps' character columns differ).
            return [line[:52].rstrip() for line in text.splitlines() if len(line) > 3 and line[2] == ":"]
        for mode in ("b", "w", "i"):
            with self.subTest(mode=mode):
                self.assertEqual(rows(self.tool("i2cdump", "-y", BUS, "0x50", mode).stdout),
                                 rows(self.served("dump 50 " + mode)))

    def test_get_set_round_trips(self):
        for offset, value, mode in (("0x20", "0x5a", "b"), ("0x21", "0xc3", "bp")):
            with self.subTest(mode=mode):
                self.tool("i2cset", "-y", BUS, "0x50", offset, value, mode)
                self.assertEqual(self.tool("i2cget", "-y", BUS, "0x50", offset, mode).stdout.strip(), value)
                self.assertIn(value[2:], self.served("get 50 " + offset[2:]))

    def test_i2ctransfer_write_then_read(self):
        out = self.tool("i2ctransfer", "-y", BUS, "w1@0x50", "0x02", "r4").stdout.split()
        self.assertEqual(out, ["0xbe", "0xef", "0x00", "0x01"])
        # A write followed by a write is a shape the controller cannot run.
        done = self.tool("i2ctransfer", "-y", BUS, "w1@0x50", "0x02", "w1@0x50", "0x03", check=False)
        self.assertNotEqual(done.returncode, 0)

    def test_tool_errors(self):
        # No acknowledge at an empty address, and a wrong PEC.
        for address, mode in (("0x77", "b"), ("0x30", "bp")):
            with self.subTest(address=address):
                done = self.tool("i2cget", "-y", BUS, address, "0x00", mode, check=False)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("Read failed", done.stderr)

    def test_smbus2_pmbus_telemetry_with_pec(self):
        script = r"""
import errno, json, sys
from smbus2 import SMBus
def linear11(word):
    exponent = (word >> 11) & 0x1F
    exponent -= 32 if exponent > 15 else 0
    mantissa = word & 0x7FF
    mantissa -= 2048 if mantissa > 1023 else 0
    return mantissa * 2.0 ** exponent
out = {}
with SMBus(int(sys.argv[1])) as bus:
    bus.pec = 1
    vout_mode = bus.read_byte_data(0x40, 0x20)
    exponent = vout_mode & 0x1F
    exponent -= 32 if exponent > 15 else 0
    out["vin"] = linear11(bus.read_word_data(0x40, 0x88))
    out["vout"] = bus.read_word_data(0x40, 0x8B) * 2.0 ** exponent
    out["iout"] = linear11(bus.read_word_data(0x40, 0x8C))
    out["temperature"] = linear11(bus.read_word_data(0x40, 0x8D))
    out["mfr_id"] = bytes(bus.read_block_data(0x40, 0x99)).decode()
    # SSIF Get Device ID (NetFn App, command 0x01): a single-part write, then
    # the response read as a block.
    bus.write_block_data(0x10, 0x02, [0x06 << 2, 0x01])
    out["ssif"] = bus.read_block_data(0x10, 0x03)
    for name, address in (("nak", 0x77), ("pec", 0x30)):
        try:
            bus.read_byte_data(address, 0x00)
            out[name] = 0
        except OSError as error:
            out[name] = error.errno
print(json.dumps(out))
"""
        done = subprocess.run([SMBUS2_PYTHON, "-c", script, BUS], env=self.env, capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        got = json.loads(done.stdout)
        self.assertAlmostEqual(got["vin"], 12.0, delta=0.1)
        self.assertAlmostEqual(got["vout"], 1.2, delta=0.01)
        self.assertAlmostEqual(got["iout"], 14.5, delta=0.1)
        self.assertAlmostEqual(got["temperature"], 52.5, delta=0.5)
        self.assertEqual(got["mfr_id"], "SIMPWR")
        # NetFn App response, command, completion code 0, then device ID 0x20,
        # revision, firmware 2.15, IPMI version, support, manufacturer 0x00c0de
        # (little-endian) and product 0x0501.
        ssif = got["ssif"]
        self.assertEqual(ssif[:5], [0x07 << 2, 0x01, 0x00, 0x20, 0x01])
        self.assertEqual((ssif[5] & 0x7F, ssif[6]), (0x02, 0x15))
        self.assertEqual(ssif[9:14], [0xDE, 0xC0, 0x00, 0x01, 0x05])
        self.assertEqual(got["nak"], errno.ENXIO)
        self.assertEqual(got["pec"], errno.EBADMSG)

    def test_other_paths_untouched(self):
        # Another bus number and ordinary files reach the C library.
        done = self.tool("i2cdetect", "-y", "8", check=False)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("i2c-8", done.stderr)
        with open(BOARD) as board:
            self.assertEqual(self.tool("cat", BOARD).stdout, board.read())

    def test_protocol_requests(self):
        client = Client(self.sock)
        try:
            answer = client.ask({"op": "ReadByte", "address": 0x50, "command": 0, "length": 4})
            self.assertEqual((answer["status"], answer["data"]), ("EFI_SUCCESS", [0xDE, 0xAD, 0xBE, 0xEF]))
            self.assertEqual(client.ask({"op": "ReadByte", "address": 0x77})["status"], "EFI_DEVICE_ERROR")
            before = client.ask({"op": "QuickWrite", "address": 0x50})["time_ns"]
            self.assertEqual(client.ask("advance 250")["exit"], 0)
            self.assertGreaterEqual(client.ask({"op": "QuickWrite", "address": 0x50})["time_ns"],
                                    before + 250_000_000)
            for bad in ({"op": "Nope", "address": 1}, {"op": "ReadByte"}, {"op": "WriteByte", "address": 1},
                        {"op": "ReadByte", "address": 128}, "get 50 zz", "{not json"):
                with self.subTest(bad=bad):
                    self.assertFalse(client.ask(bad)["ok"])
            self.assertIn("longer than", client.raw(b"x" * 5000)["error"])
            # The connection still answers after the errors.
            self.assertTrue(client.ask("get 50 0")["ok"])
        finally:
            client.close()


def dump_bytes(text):
    """The bytes of an i2cdump or `spd --hex` grid, by offset ("XX" rows left out)."""
    found = {}
    for line in text.splitlines():
        head, _, rest = line.partition(": ")
        if not rest or not all(c in "0123456789abcdef" for c in head):
            continue
        for column, cell in enumerate(rest[:47].split()):
            found[int(head, 16) + column] = int(cell, 16)
    return found


class ServerBoard(Served):
    """The shipped server board: a mux at 0x70 with two DDR5 SPD hubs (0x50,
    0x51) behind channel 0 and two NVMe drives (0x6A, 0x6B) behind channel 1; a
    BMC at 0x10 and a regulator at 0x40 on the main segment. Expected values are
    the standards' encodings of what the board file describes."""
    board = SERVER_BOARD
    MAIN = {0x10, 0x40, 0x70}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The switch's control register as it comes out of power-on, before
        # any test writes it.
        cls.power_on = subprocess.run(["i2cget", "-y", BUS, "0x70"], env=cls.env, capture_output=True,
                                      text=True, timeout=60).stdout.strip()

    def present(self):
        # i2cdetect's grid: a row's 16 cells are three characters each, blank
        # where not probed, "--" where nobody answered.
        found = set()
        for line in self.tool("i2cdetect", "-y", BUS).stdout.splitlines()[1:]:
            row, _, cells = line.partition(":")
            for column in range(16):
                cell = cells[3 * column + 1:3 * column + 3].strip()
                if cell and cell != "--":
                    self.assertEqual(int(cell, 16), int(row, 16) + column, line)
                    found.add(int(cell, 16))
        return found

    def select(self, control):
        self.tool("i2cset", "-y", BUS, "0x70", "0x%02x" % control)

    def smbus2(self, script, *args):
        done = subprocess.run([SMBUS2_PYTHON, "-c", script, BUS, *args], env=self.env, capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    def test_mux_connects_the_segments_its_control_byte_names(self):
        # No channel connected at power-on.
        self.assertEqual(self.power_on, "0x00")
        hubs, drives = {0x50, 0x51}, {0x6A, 0x6B}
        for control, behind in ((0x00, set()), (0x01, hubs), (0x02, drives), (0x03, hubs | drives),
                                (0x80, set()), (0x00, set())):
            with self.subTest(control=control):
                self.select(control)
                self.assertEqual(self.tool("i2cget", "-y", BUS, "0x70").stdout.strip(), "0x%02x" % control)
                self.assertEqual(self.present(), self.MAIN | behind)
                # A byte read: the hub's MR0, the drive's status block length.
                for address, answer, connected in (("0x50", "0x51", 0x50 in behind),
                                                   ("0x6a", "0x06", 0x6A in behind)):
                    done = self.tool("i2cget", "-y", BUS, address, "0x00", check=False)
                    if connected:
                        self.assertEqual((done.returncode, done.stdout.strip()), (0, answer))
                    else:
                        self.assertNotEqual(done.returncode, 0)
                        self.assertIn("Read failed", done.stderr)

    def test_ddr5_hub_registers_and_nvm_pages(self):
        self.select(0x01)
        # The hub's device type (MR0, MR1: an SPD hub with a thermal sensor)
        # and its sensor reading (MR49-MR50: bits 12:2 in quarters of a degree).
        for address, celsius in (("0x50", 42.25), ("0x51", 44.5)):
            with self.subTest(address=address):
                device_type = [self.tool("i2cget", "-y", BUS, address, mr).stdout.strip() for mr in ("0x00", "0x01")]
                self.assertEqual(device_type, ["0x51", "0x18"])
                word = int(self.tool("i2cget", "-y", BUS, address, "0x31", "w").stdout, 16)
                self.assertEqual((word & 0x1000, ((word >> 2) & 0x3FF) * 0.25), (0, celsius))
        # The 1 KiB NVM, page by page through the page pointer (MR11, bits 2:0).
        nvm = []
        try:
            for page in range(8):
                self.tool("i2cset", "-y", BUS, "0x50", "0x0b", "0x%02x" % page)
                self.assertEqual(self.tool("i2cget", "-y", BUS, "0x50", "0x0b").stdout.strip(), "0x%02x" % page)
                cells = dump_bytes(self.tool("i2cdump", "-y", BUS, "0x50", "b").stdout)
                self.assertEqual((cells[0x00], cells[0x01]), (0x51, 0x18), "the registers do not move with the page")
                nvm += [cells[offset] for offset in range(0x80, 0x100)]
        finally:
            self.tool("i2cset", "-y", BUS, "0x50", "0x0b", "0x00")
        self.assertEqual((nvm[0] >> 4) & 7, 3, "byte 0 bits 6:4: 1024 bytes")
        self.assertEqual(nvm[2], 0x12, "byte 2: DDR5 SDRAM")
        self.assertEqual(nvm[3] & 0x0F, 0x01, "byte 3 bits 3:0: RDIMM")
        self.assertEqual(spd_crc16(nvm[:510]), nvm[510] | nvm[511] << 8, "the CRC of bytes 0-509 at 510-511")
        # The module maker (bytes 512-513) is a JEP106 code: odd parity in both bytes.
        for byte in nvm[512:514]:
            self.assertEqual(bin(byte).count("1") % 2, 1, "JEP106 byte 0x%02x" % byte)
        # What the spd verb reads through the same page pointer.
        hexed = dump_bytes(self.served("spd 50 --hex"))
        self.assertEqual([hexed[offset] for offset in range(1024)], nvm)

    def test_nvme_basic_management_with_smbus2(self):
        self.select(0x02)
        got = self.smbus2(r"""
import errno, json, sys
from smbus2 import SMBus, i2c_msg
out = {}
with SMBus(int(sys.argv[1])) as bus:
    bus.pec = 1
    bus.write_byte(0x6A, 0xFF)  # clears the arbitration flag
    out["first"] = bus.read_block_data(0x6A, 0x00)
    out["second"] = bus.read_block_data(0x6A, 0x00)
    out["identity"] = bus.read_block_data(0x6A, 0x08)
    out["other"] = bus.read_block_data(0x6B, 0x00)
    bus.pec = 0
    command, reply = i2c_msg.write(0x6A, [0x00]), i2c_msg.read(0x6A, 8)
    bus.i2c_rdwr(command, reply)
    out["raw"] = list(reply)
    bus.write_byte(0x70, 0x01)
    try:
        bus.read_block_data(0x6A, 0x00)
        out["closed"] = 0
    except OSError as error:
        out["closed"] = error.errno
print(json.dumps(out))
""")
        # Status flags: bit 7 SMBus arbitration (clear after Send Byte 0xFF, set
        # once a read has run to its stop), bit 6 drive not ready, bit 5 drive
        # functional, bits 4:0 reserved as 1. SMART warnings are inverted (0xFF:
        # none), 38 degC is 0x26, then percentage used and two reserved bytes.
        self.assertEqual(got["first"], [0x3F, 0xFF, 0x26, 3, 0, 0])
        self.assertEqual(got["second"], [0xBF, 0xFF, 0x26, 3, 0, 0])
        self.assertEqual(got["other"], [0x3F, 0xFF, 47, 12, 0, 0])
        # The same block read as I2C messages: its length byte, the six bytes
        # and the PEC over both address bytes, the command code and the block.
        raw = got["raw"]
        self.assertEqual(raw[:7], [6] + got["second"])
        self.assertEqual(raw[7], smbus_pec([0x6A << 1, 0x00, 0x6A << 1 | 1] + raw[:7]))
        # Vendor ID most significant byte first, then the 20-character serial.
        identity = got["identity"]
        self.assertEqual(len(identity), 22)
        self.assertEqual(identity[:2], [0x1B, 0x36])
        self.assertEqual(bytes(identity[2:]).decode("ascii"), "SIMNVME0000000000001")
        self.assertEqual(got["closed"], errno.ENXIO)

    def test_nvme_composite_temperature_codes(self):
        self.select(0x02)
        script = r"""
import json, sys
from smbus2 import SMBus
with SMBus(int(sys.argv[1])) as bus:
    bus.pec = 1
    print(json.dumps(bus.read_block_data(0x6A, 0x00)[2]))
"""
        try:
            # Two's complement degrees, saturating at 0x7F (127 or more) and
            # 0xC4 (-60 or less); 0x80 no data, 0x81 a failed sensor.
            for setting, code in (("0", 0x00), ("126", 0x7E), ("127", 0x7F), ("200", 0x7F), ("-1", 0xFF),
                                  ("-59", 0xC5), ("-60", 0xC4), ("-100", 0xC4), ("no-data", 0x80),
                                  ("sensor-failure", 0x81)):
                with self.subTest(setting=setting):
                    self.served("nvme-set 6a temperature " + setting)
                    self.assertEqual(self.smbus2(script), code)
        finally:
            self.served("nvme-set 6a temperature 38")


class Lifetime(unittest.TestCase):
    def test_shutdown_request_and_refusals(self):
        with tempfile.TemporaryDirectory(prefix="serve-") as work:
            plain = os.path.join(work, "plain")
            with open(plain, "w") as f:
                f.write("keep me")
            done = subprocess.run([ARGS.smbus_sim, "--board", BOARD, "--serve", plain], capture_output=True,
                                  text=True, timeout=60)
            self.assertEqual(done.returncode, 2)
            with open(plain) as f:
                self.assertEqual(f.read(), "keep me")

            sock = os.path.join(work, "s")
            server = start_server(sock)
            try:
                # A second server does not take a live one's socket.
                second = subprocess.run([ARGS.smbus_sim, "--board", BOARD, "--serve", sock], capture_output=True,
                                        text=True, timeout=60)
                self.assertEqual(second.returncode, 2)
                client = Client(sock)
                self.assertEqual(client.ask("shutdown"), {"ok": True, "shutdown": True})
                client.close()
                self.assertEqual(server.wait(timeout=30), 0)
            finally:
                server.kill()
                server.communicate()
            self.assertFalse(os.path.exists(sock))

            # SIGTERM ends it cleanly too, while a client is connected.
            server = start_server(sock)
            try:
                client = Client(sock)
                self.assertTrue(client.ask("get 50 0")["ok"])
                server.send_signal(signal.SIGTERM)
                self.assertEqual(server.wait(timeout=30), 0)
                client.close()
            finally:
                server.kill()
                server.communicate()
            self.assertFalse(os.path.exists(sock))


class State(unittest.TestCase):
    def test_memories_kept_across_runs(self):
        with tempfile.TemporaryDirectory(prefix="serve-") as work:
            sock, state = os.path.join(work, "s"), os.path.join(work, "board.state")
            server = start_server(sock, "--state", state)
            try:
                client = Client(sock)
                self.assertTrue(client.ask({"op": "WriteByte", "address": 0x50, "command": 5, "data": [0x99]})["ok"])
                client.close()
                server.send_signal(signal.SIGTERM)
                self.assertEqual(server.wait(timeout=30), 0)
            finally:
                server.kill()
                server.communicate()
            # Written whole under its own name, no temporary left beside it.
            self.assertEqual(sorted(os.listdir(work)), ["board.state"])
            again = subprocess.run([ARGS.smbus_sim, "--board", BOARD, "--state", state, "get", "50", "5"],
                                   capture_output=True, text=True, timeout=60)
            self.assertEqual((again.returncode, again.stdout.strip()), (0, "0x99"))
            with open(state, "w") as f:
                f.write("{half")
            broken = subprocess.run([ARGS.smbus_sim, "--board", BOARD, "--state", state, "get", "50", "5"],
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual(broken.returncode, 2)
            self.assertIn("not a state file", broken.stderr)


def main():
    global ARGS, SMBUS2_PYTHON
    parser = argparse.ArgumentParser()
    parser.add_argument("--smbus-sim", required=True)
    parser.add_argument("--preload", required=True)
    ARGS, rest = parser.parse_known_args()
    SMBUS2_PYTHON = find_smbus2_python()
    if SMBUS2_PYTHON is None:
        print("skipped: python3-smbus2 is not installed")
        return 77
    if shutil.which("i2cdetect") is None:
        print("skipped: i2c-tools is not installed")
        return 77
    program = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
