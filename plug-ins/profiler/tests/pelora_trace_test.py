#!/usr/bin/python3
"""The trace reader on traces written here: text lines, trace-event JSON and the errors.
Usage: pelora_trace_test.py <path of tools/pelora_trace.py>"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = None
RECORD = struct.Struct("<128s64sQQIcc2s")


def record(name, operation, time_us, obj, tid, phase=b"B", kind=b"t"):
    return RECORD.pack(name, operation, time_us, obj, tid, phase, kind, b"\0\0")


def run(*args):
    p = subprocess.run([sys.executable, TOOL] + list(args), capture_output=True)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


# Two threads, nested spans on one, the longest fields that still carry their NUL.
SENT = [
    (b"ta_echo", b"open", 1000, 0x5555deadbeef, 41, b"B"),
    (b"ta_echo", b"open", 1003, 0x5555deadbeef, 41, b"E"),
    (b"n" * 127, b"o" * 63, 1004, 0x10, 42, b"B"),
    (b"ta_echo", b"process", 1005, 0x5555deadbeef, 41, b"B"),
    (b"ta_echo", b"process", 1010, 0x5555deadbeef, 41, b"E"),
    (b"n" * 127, b"o" * 63, 1011, 0x10, 42, b"E"),
    (b"net", b"forward", 1012, 0, 4294967295, b"B"),
    (b"net", b"forward", 18446744073709551615, 0xffffffffffffffff, 4294967295, b"E"),
]


class Reader(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def trace(self, data, name="t.dat"):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def sent_trace(self):
        return self.trace(b"".join(record(*r) for r in SENT))

    def test_text_prints_one_golden_line_per_record(self):
        golden = "".join("%d %s %s.%s object=0x%x thread=%d\n"
                         % (t, ph.decode(), n.decode(), op.decode(), obj, tid)
                         for n, op, t, obj, tid, ph in SENT)
        self.assertEqual(run("text", self.sent_trace()), (0, golden, ""))

    def test_chrome_gives_one_matching_event_per_record(self):
        out = os.path.join(self.tmp.name, "trace.json")
        code, stdout, stderr = run("chrome", self.sent_trace(), "-o", out, "--pid", "7")
        self.assertEqual((code, stdout, stderr), (0, "", ""))
        with open(out) as f:
            doc = json.load(f)
        self.assertEqual(sorted(doc), ["displayTimeUnit", "traceEvents"])
        self.assertEqual(doc["displayTimeUnit"], "ms")
        events = doc["traceEvents"]
        self.assertEqual(len(events), len(SENT))
        depth = {}
        for e, (n, op, t, obj, tid, ph) in zip(events, SENT):
            self.assertEqual(e, {"name": "%s.%s" % (n.decode(), op.decode()), "cat": "t",
                                 "ph": ph.decode(), "ts": t, "pid": 7, "tid": tid,
                                 "args": {"object": "0x%x" % obj}})
            depth[tid] = depth.get(tid, 0) + (1 if e["ph"] == "B" else -1)
            self.assertGreaterEqual(depth[tid], 0)
        self.assertEqual(set(depth.values()), {0})
        # Standard output by default, pid 1.
        code, stdout, _ = run("chrome", self.sent_trace())
        self.assertEqual(code, 0)
        self.assertTrue(all(e["pid"] == 1 for e in json.loads(stdout)["traceEvents"]))

    def test_empty_file_is_an_empty_trace(self):
        path = self.trace(b"")
        self.assertEqual(run("text", path), (0, "", ""))
        code, stdout, _ = run("chrome", path)
        self.assertEqual((code, json.loads(stdout)), (0, {"traceEvents": [],
                                                          "displayTimeUnit": "ms"}))

    def test_partial_tail_fails_unless_allowed(self):
        good = record(b"a", b"open", 1, 2, 3)
        for extra, offset in ((b"x", 216), (good[:215], 216)):
            path = self.trace(good + extra)
            code, stdout, stderr = run("text", path)
            self.assertEqual((code, stdout), (1, ""))
            self.assertEqual(stderr.count("\n"), 1, stderr)
            self.assertIn(path, stderr)
            self.assertIn("byte offset %d" % offset, stderr)
            code, stdout, _ = run("text", path, "--allow-partial")
            self.assertEqual((code, stdout), (0, "1 B a.open object=0x2 thread=3\n"))
        code, _, _ = run("chrome", self.trace(b"\0" * 215), "--allow-partial")
        self.assertEqual(code, 0)

    def test_malformed_records_name_their_index(self):
        good = record(b"a", b"open", 1, 2, 3)
        cases = [
            ("phase", record(b"a", b"open", 1, 2, 3, phase=b"X"), "record 1 (byte offset 216)"),
            ("zero phase", record(b"a", b"open", 1, 2, 3, phase=b"\0"), "is not 'B' or 'E'"),
            ("name", b"n" * 128 + good[128:], "record 1 (byte offset 216): name field"),
            ("operation", good[:128] + b"o" * 64 + good[192:], "operation field without"),
        ]
        for label, bad, message in cases:
            with self.subTest(label):
                path = self.trace(good + bad + good)
                for command in ("text", "chrome"):
                    code, stdout, stderr = run(command, path)
                    self.assertEqual((code, stdout), (1, ""))
                    self.assertEqual(stderr.count("\n"), 1, stderr)
                    self.assertIn(path, stderr)
                    self.assertIn(message, stderr)

    def test_missing_file_and_unwritable_output_fail_in_one_line(self):
        missing = os.path.join(self.tmp.name, "none.dat")
        code, _, stderr = run("text", missing)
        self.assertEqual((code, stderr.count("\n")), (1, 1))
        self.assertIn(missing, stderr)
        code, _, stderr = run("chrome", self.sent_trace(), "-o",
                              os.path.join(self.tmp.name, "no", "x.json"))
        self.assertEqual((code, stderr.count("\n")), (1, 1))

    def test_undecodable_names_print_escaped(self):
        path = self.trace(record(b"\xff\xfe", b"\xc3\xa9", 1, 2, 3))
        env = dict(os.environ, LC_ALL="C", PYTHONIOENCODING="ascii")
        p = subprocess.run([sys.executable, TOOL, "text", path], capture_output=True, env=env)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout.decode("utf-8"),
                         "1 B \\xff\\xfe.\u00e9 object=0x2 thread=3\n")
        p = subprocess.run([sys.executable, TOOL, "chrome", path], capture_output=True, env=env)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(json.loads(p.stdout)["traceEvents"][0]["name"], "\\xff\\xfe.\u00e9")


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
