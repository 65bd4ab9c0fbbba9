"""The graph writer's command line and refusals (the bytes it writes are checked by the C++
reader tests). Run: /usr/bin/python3 loom_graph_tool_test.py <path of tools/loom_graph.py>"""

import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = None
loom_graph = None


def run(args, stdin=None):
    return subprocess.run([sys.executable, TOOL] + args, input=stdin, capture_output=True,
                          text=True)


class InTempDir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.dir.name, "g.bin")

    def tearDown(self):
        self.dir.cleanup()


class CommandLine(InTempDir):
    def test_file_and_stdin_give_the_same_bytes(self):
        desc = os.path.join(self.dir.name, "d.json")
        with open(desc, "w") as f:
            f.write('{"header": "h", "inputs": [{"name": "x", "dtype": "INT8", "dims": [2]}]}')
        r = run([desc, self.out])
        self.assertEqual((0, "", ""), (r.returncode, r.stdout, r.stderr))
        with open(self.out, "rb") as f:
            from_file = f.read()
        with open(desc) as f:
            r = run(["-", self.out], stdin=f.read())
        self.assertEqual(0, r.returncode)
        with open(self.out, "rb") as f:
            self.assertEqual(from_file, f.read())

    def test_refusals_write_one_line_and_no_file(self):
        cases = {"not JSON": "{", "version 3": '{"version": 3}',
                 "no such description": None, "not UTF-8": b"\xff"}
        for what, text in cases.items():
            with self.subTest(what):
                if text is None:
                    r = run([os.path.join(self.dir.name, "missing.json"), self.out])
                else:
                    if isinstance(text, bytes):
                        r = subprocess.run([sys.executable, TOOL, "-", self.out], input=text,
                                           capture_output=True)
                        r.stdout, r.stderr = r.stdout.decode(), r.stderr.decode()
                    else:
                        r = run(["-", self.out], stdin=text)
                self.assertNotEqual(0, r.returncode)
                self.assertEqual("", r.stdout)
                lines = r.stderr.splitlines()
                self.assertEqual(1, len(lines), r.stderr)
                self.assertTrue(lines[0].startswith("loom_graph: "), r.stderr)
                self.assertEqual([], os.listdir(self.dir.name))

    def test_usage(self):
        for args in ([], ["-"], ["--checked", "-", self.out], ["a", "b", "c"]):
            r = run(args)
            self.assertNotEqual(0, r.returncode)
            self.assertEqual(1, len(r.stderr.splitlines()))
        self.assertFalse(os.path.exists(self.out))


class Refusals(unittest.TestCase):
    def test_descriptions_the_writer_refuses(self):
        cases = {
            "not JSON": "{",
            "unknown dtype": '{"inputs": [{"dtype": "FLOAT33", "dims": [1]}]}',
            "integer dtype": '{"inputs": [{"dtype": 10, "dims": [1]}]}',
            "single INT64": '{"ops": [{"typecode": 3, "settings": '
                            '[{"item": 1, "dtype": "INT64", "value": 1}]}]}',
            "single CPTR": '{"ops": [{"typecode": 3, "settings": '
                           '[{"item": 1, "dtype": "CPTR", "value": 1}]}]}',
            "data unlike the shape": '{"constants": [{"dtype": "INT8", "dims": [3], '
                                     '"data": [1, 2]}]}',
            "raw unlike the shape": '{"constants": [{"dtype": "INT16", "dims": [2], '
                                    '"raw": "AQID"}]}',
            "unresolved reference": '{"ops": [{"typecode": 1, "inputs": ["nobody"]}]}',
            "later label": '{"ops": [{"typecode": 1, "inputs": ["y"]}, '
                           '{"typecode": 1, "outputs": ["y"]}]}',
            "index not filled": '{"inputs": [{"dtype": "INT8", "dims": [1]}], '
                                '"outputs": [{"tensor": 1}]}',
            "ambiguous name": '{"inputs": [{"name": "a", "dtype": "INT8", "dims": [1]}, '
                              '{"name": "a", "dtype": "INT8", "dims": [1]}], '
                              '"outputs": [{"tensor": "a"}]}',
            "version 3": '{"version": 3}',
            "version 0": '{"version": 0}',
            "nine dims": '{"inputs": [{"dtype": "INT8", "dims": [1,1,1,1,1,1,1,1,1]}]}',
            "negative extent": '{"inputs": [{"dtype": "INT8", "dims": [-1]}]}',
            "transform in version 1": '{"inputs": [{"dtype": "INT8", "dims": [1], '
                                      '"transform": {"mode": 1, "matrix": [0,0,0,0,0,0,0,0,0]}}]}',
            "eight numbers of matrix": '{"version": 2, "inputs": [{"dtype": "INT8", "dims": [1], '
                                       '"transform": {"mode": 1, "matrix": [0,0,0,0,0,0,0,0]}}]}',
            "small table": '{"inputs": [{"dtype": "INT8", "dims": [1]}], "tensor_table": 0}',
            "unknown member": '{"input": []}',
            "counts without --unchecked": '{"counts": {"inputs": 1}}',
            "typecode text": '{"ops": [{"typecode": "0xZZ"}]}',
            "typecode past 64 bits": '{"ops": [{"typecode": 18446744073709551616}]}',
            "value out of range": '{"ops": [{"typecode": 3, "settings": '
                                  '[{"item": 1, "dtype": "UINT8", "value": 256}]}]}',
            "float for an integer": '{"constants": [{"dtype": "INT32", "dims": [1], '
                                    '"data": [1.5]}]}',
            "value and values": '{"ops": [{"typecode": 3, "settings": [{"item": 1, '
                                '"dtype": "INT8", "value": 1, "values": [1]}]}]}',
            "not an object": '[1, 2]',
            "bool as text": '{"ops": [{"typecode": 3, "settings": '
                            '[{"item": 1, "dtype": "BOOL", "value": "yes"}]}]}',
            "256 inputs": '{"inputs": [{"name": "x", "dtype": "INT8", "dims": [1]}], '
                          '"ops": [{"typecode": 3, "inputs": [%s]}]}'
                          % ",".join(['"x"'] * 256),
        }
        for what, text in cases.items():
            with self.subTest(what):
                with self.assertRaises(loom_graph.GraphError):
                    loom_graph.encode(text)
        # The exact fits of the rows above are written.
        for text in ('{"inputs": [{"dtype": "INT8", "dims": [1,1,1,1,1,1,1,1]}]}',
                     '{"inputs": [{"dtype": "INT8", "dims": [4294967295]}]}',
                     '{"inputs": [{"dtype": "INT8", "dims": [1]}], "tensor_table": 1}',
                     '{"inputs": [{"dtype": "INT8", "dims": [1]}], "outputs": [{"tensor": 0}]}',
                     '{"inputs": [{"name": "x", "dtype": "INT8", "dims": [1]}], '
                     '"ops": [{"typecode": 3, "inputs": [%s]}]}' % ",".join(['"x"'] * 255),
                     '{"ops": [{"typecode": 18446744073709551615}]}'):
            loom_graph.encode(text)


class Unchecked(InTempDir):
    def test_unchecked_writes_as_given(self):
        r = run(["--unchecked", "-", self.out],
                stdin='{"version": 7, "inputs": [{"dtype": 99, "dims": [1,1,1,1,1,1,1,1,1,1]}],'
                      ' "tensor_table": -3, "counts": {"ops": -1}}')
        self.assertEqual(0, r.returncode, r.stderr)
        with open(self.out, "rb") as f:
            data = f.read()
        version, = struct.unpack_from("<I", data, 0)
        self.assertEqual(7, version ^ loom_graph.MASK32)


class Module(unittest.TestCase):
    def test_write_and_encode_agree(self):
        desc = {"version": 2, "header": "m",
                "inputs": [{"name": "x", "dtype": "FLOAT32", "dims": [1, 2]}],
                "ops": [{"typecode": "0x0000000A80000000", "inputs": ["x"], "outputs": ["y"],
                         "settings": [{"item": 257, "dtype": "STR", "values": ["a", "b"]}]}],
                "outputs": [{"tensor": "y", "name": "out"}]}
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "g.bin")
            loom_graph.write(desc, path)
            with open(path, "rb") as f:
                self.assertEqual(loom_graph.encode(desc), f.read())
            self.assertEqual(loom_graph.encode(json.dumps(desc)), loom_graph.encode(desc))
            with self.assertRaises(loom_graph.GraphError):
                loom_graph.write({"version": 9}, path)

    def test_table_size_counts_every_slot(self):
        desc = {"inputs": [{"dtype": "INT8", "dims": [1]}],
                "constants": [{"dtype": "INT8", "dims": [1], "data": [1]}],
                "ops": [{"typecode": 2, "inputs": [0], "outputs": ["a", None, "c"]}]}
        data = loom_graph.encode(desc)
        # version, empty header length, then the table size
        table, = struct.unpack_from("<I", data, 8)
        self.assertEqual(5, table ^ loom_graph.MASK32)

    def test_mixing(self):
        for text in (b"", b"a", b"hello world", bytes(range(256))):
            self.assertEqual(len(text), len(loom_graph.mix(text)))
            self.assertEqual(text, loom_graph.unmix(loom_graph.mix(text)))
        # The C++ reader's rule, written out: byte i combines plain bytes i and i-1 and the key.
        self.assertEqual(bytes([ord("a") ^ 0xA5, ord("b") ^ ord("a") ^ 0xA5]),
                         loom_graph.mix(b"ab"))


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    sys.path.insert(0, os.path.dirname(TOOL))
    import loom_graph  # noqa: E402
    unittest.main()
