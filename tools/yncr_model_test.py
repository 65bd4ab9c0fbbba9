"""The model writer's command line, round trip, refusals, layout map and codec encoder (the bytes
it writes are read by the C++ runtime tests). Run:
    /usr/bin/python3 yncr_model_test.py <path of tools/yncr_model.py>"""

import base64
import copy
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = None
ym = None


def run(args, stdin=None):
    return subprocess.run([sys.executable, TOOL] + args, input=stdin, capture_output=True,
                          text=True)


def bits(values):
    return list(struct.unpack("<%dI" % len(values), struct.pack("<%df" % len(values), *values)))


def floats(patterns):
    return list(struct.unpack("<%df" % len(patterns), struct.pack("<%dI" % len(patterns),
                                                                    *patterns)))


def net(**graph):
    """A one-graph description: x -> relu -> y, with graph members replaced by the arguments."""
    g = {"name": "net", "tensors": [{"name": "x", "dims": [1, 3, 4, 4]},
                                    {"name": "y", "dims": [1, 3, 4, 4]}],
         "inputs": ["x"], "outputs": ["y"],
         "kernels": [{"type": "YEW3.x86.fp32.relu", "name": "r", "inputs": ["x"],
                      "outputs": ["y"]}]}
    g.update(graph)
    return {"graphs": [g]}


RICH = {
    "version": [1, 0, 7, 9],
    "constants": [
        {"name": "w", "data": [1, 2, 3, 4.5]},
        {"name": "h", "form": "half", "data": [0.5, -2, 65504]},
        {"name": "z", "form": "codec", "fraction_bits": 10, "max_exp_bits": 5,
         "data": [0.0] * 40 + [1.5] + [0.0] * 30 + [-2.0] + [0.0] * 20},
        {"name": "nan", "raw": base64.b64encode(struct.pack("<2I", 0x7FC00001, 0)).decode()},
        {"name": "packed", "form": "codec", "count": 3,
         "raw": base64.b64encode(struct.pack("<3f", 1, 2, 3)).decode()},
    ],
    "graphs": [
        {"name": "net", "isa": "0x100", "tensors": [
            {"name": "x", "dims": [1, 17, 4, 4], "format": 4, "pad_begin": [0, 0, 1, 1]},
            {"name": "y", "dims": [1, 17, 4, 4], "format": 4, "pad_end": [0, 0, 2, 0]},
            {"name": "t", "dims": [2], "dtype": 0x210, "attribute": 7}],
         "inputs": ["x"], "outputs": ["y"], "marked": ["t"],
         "kernels": [
             {"type": "YEW3.x86.fp32.scale.nchw", "name": "s", "inputs": ["x"],
              "outputs": ["t"], "params": {"scale_index": "z", "bias_index": None, "axis": 1,
                                           "axes": -1}, "isa_mask": 0x100},
             {"type": "YEW3.x86.fp32.exp", "name": "e", "inputs": ["t", "t"],
              "outputs": ["y"], "params": {"scale": 0.5, "shift": -1}, "succs": [0]},
             {"type": "YEW3.x86.fp32.eltwise.add", "name": "sum", "inputs": ["t", "x", "t"],
              "outputs": ["y"], "params": {"coefficients": [1, -1, 0.5]}}]},
        {"name": "net", "isa": 0, "device": 0x00020000, "compiler": [1, 9, 5, 0],
         "string_relocs": True, "data_relocs": True,
         "tensors": [{"name": "a", "dims": [4]}, {"name": "a", "dims": [4]}, {"dims": [1]}],
         "inputs": [0], "outputs": [1],
         "kernels": [
             {"type": "YEW3.x86.fp32.prelu.per_channel.nchw", "inputs": [0], "outputs": [1],
              "params": {"slope_index": "h"}},
             {"type": "YEW3.x86.fp32.prelu.per_channel.nchw", "name": "", "inputs": [1],
              "outputs": [2], "params": {"slope_index": "w"}},
             {"type": "YEW3.x86.fp32.relu", "name": "", "inputs": [2], "outputs": [2],
              "private": base64.b64encode(b"\x01\x02\x03").decode()}]},
        {"name": None, "device": 0x00030004, "isa": "0x1000", "data_relocs": ["packed", "w"],
         "tensors": [{"name": "in", "dims": [1, 2]}], "kernels": [
             {"type": "YEW3.x86.fp32.prelu.per_channel.nchw", "name": "k",
              "params": {"slope_index": "w"}, "preds": [0]}]},
    ],
}


class InTempDir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.dir.name, "m.yncr")

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)


class CommandLine(InTempDir):
    def test_write_dump_write_gives_the_same_bytes(self):
        desc = self.path("d.json")
        with open(desc, "w") as f:
            json.dump(RICH, f)
        r = run([desc, self.out])
        self.assertEqual((0, "", ""), (r.returncode, r.stdout, r.stderr))
        with open(self.out, "rb") as f:
            first = f.read()
        r = run(["--dump", self.out])
        self.assertEqual((0, ""), (r.returncode, r.stderr))
        r2 = run(["-", self.path("again.yncr")], stdin=r.stdout)
        self.assertEqual((0, ""), (r2.returncode, r2.stderr))
        with open(self.path("again.yncr"), "rb") as f:
            self.assertEqual(first, f.read())

    def test_layout_map_is_written_beside_the_model(self):
        r = run(["--layout", self.path("map.json"), "-", self.out], stdin=json.dumps(net()))
        self.assertEqual((0, ""), (r.returncode, r.stderr))
        with open(self.path("map.json")) as f:
            layout = json.load(f)
        self.assertEqual(os.path.getsize(self.out), layout["file_size"])

    def test_refusals_write_one_line_and_no_file(self):
        cases = {"not JSON": "{", "version 2": '{"version": [2, 0, 0, 0]}',
                 "no such description": None, "not UTF-8": b"\xff"}
        for what, text in cases.items():
            with self.subTest(what):
                args = ["--layout", self.path("map.json")]
                if text is None:
                    r = run(args + [self.path("missing.json"), self.out])
                elif isinstance(text, bytes):
                    r = subprocess.run([sys.executable, TOOL] + args + ["-", self.out],
                                       input=text, capture_output=True)
                    r.stdout, r.stderr = r.stdout.decode(), r.stderr.decode()
                else:
                    r = run(args + ["-", self.out], stdin=text)
                self.assertNotEqual(0, r.returncode)
                self.assertEqual("", r.stdout)
                lines = r.stderr.splitlines()
                self.assertEqual(1, len(lines), r.stderr)
                self.assertTrue(lines[0].startswith("yncr_model: "), r.stderr)
                self.assertEqual([], os.listdir(self.dir.name))

    def test_dump_refuses_what_is_no_model(self):
        for what, data in {"empty": b"", "other magic": b"ABCD" + bytes(100),
                           "short": b"yncr\x01\x00"}.items():
            with self.subTest(what):
                with open(self.out, "wb") as f:
                    f.write(data)
                r = run(["--dump", self.out])
                self.assertNotEqual(0, r.returncode)
                self.assertEqual("", r.stdout)
                self.assertEqual(1, len(r.stderr.splitlines()), r.stderr)

    def test_usage(self):
        for args in ([], ["-"], ["--dump"], ["--layout"], ["--checked", "-", self.out],
                     ["a", "b", "c"]):
            r = run(args)
            self.assertNotEqual(0, r.returncode)
            self.assertEqual(1, len(r.stderr.splitlines()))
        self.assertFalse(os.path.exists(self.out))


class RoundTrip(unittest.TestCase):
    def test_dump_then_write_reproduces_each_file(self):
        cases = {
            "rich": RICH,
            "no graphs": {"constants": [{"data": [1]}]},
            "nothing": {},
            "no names": net(name=None, tensors=[{"dims": [1]}, {"dims": [1]}],
                            inputs=[0], outputs=[1],
                            kernels=[{"type": "YEW3.x86.fp32.relu", "inputs": [0],
                                      "outputs": [1]}]),
            "relocations without names": net(string_relocs=True, data_relocs=[],
                                             tensors=[{"dims": [1]}], inputs=[], outputs=[],
                                             kernels=[{"type": "YEW3.x86.fp32.relu"}]),
            "explicit edges": net(kernels=[
                {"type": "YEW3.x86.fp32.relu", "name": "a", "inputs": ["x"], "outputs": ["y"],
                 "preds": ["a", "a"], "succs": []},
                {"type": "YEW3.x86.fp32.relu", "name": "b", "inputs": ["y"],
                 "outputs": ["y"]}]),
        }
        for what, desc in cases.items():
            with self.subTest(what):
                first = ym.encode(desc)
                dumped = ym.dump(first)
                self.assertEqual(first, ym.encode(json.loads(json.dumps(dumped))))

    def test_unchecked_files_dump_what_they_hold(self):
        desc = net(counts={"tensors": 9}, kernels=[
            {"type": "YEW3.x86.fp32.relu", "inputs": [5], "outputs": [1]}])
        with self.assertRaises(ym.ModelError):  # the count passes the body
            ym.dump(ym.encode(desc, unchecked=True))
        desc = net(kernels=[{"type": "YEW3.x86.fp32.relu", "inputs": [5], "outputs": [1]}])
        data = ym.encode(desc, unchecked=True)
        self.assertEqual([5], ym.dump(data)["graphs"][0]["kernels"][0]["inputs"])
        self.assertEqual(data, ym.encode(ym.dump(data), unchecked=True))

    def test_default_edges_come_from_producers_and_consumers(self):
        desc = net(tensors=[{"name": n, "dims": [1]} for n in "abcd"], inputs=["a"],
                   outputs=["d"], kernels=[
                       {"type": "YEW3.x86.fp32.relu", "inputs": ["a"], "outputs": ["b"]},
                       {"type": "YEW3.x86.fp32.relu", "inputs": ["a"], "outputs": ["c"]},
                       {"type": "YEW3.x86.fp32.add", "inputs": ["b", "c", "b"],
                        "outputs": ["d"]}])
        layout = {}
        data = ym.encode(desc, layout=layout)
        edges = []
        for k in layout["graphs"][0]["kernel_records"]:
            lists = []
            for key in ("preds", "succs"):
                (n,) = struct.unpack_from("<I", data, k[key])
                lists.append(list(struct.unpack_from("<%dI" % n, data, k[key] + 4)))
            edges.append(lists)
        self.assertEqual([[[], [2]], [[], [2]], [[0, 1], []]], edges)


def _set(desc, path, value):
    """desc with the member at path (keys and indices) set to value."""
    d = copy.deepcopy(desc)
    node = d
    for key in path[:-1]:
        node = node[key]
    if value is _DROP:
        del node[path[-1]]
    else:
        node[path[-1]] = value
    return d


_DROP = object()
K0 = ("graphs", 0, "kernels", 0)
T0 = ("graphs", 0, "tensors", 0)
PRELU = {"type": "YEW3.x86.fp32.prelu.per_channel.nchw", "inputs": ["x"], "outputs": ["y"],
         "params": {"slope_index": "w"}}
WITH_W = dict(net(kernels=[PRELU]), constants=[{"name": "w", "data": [1, 2, 3]}])


class CheckedMode(unittest.TestCase):
    def test_refusals_and_their_boundaries(self):
        # (what, description, refused when checked, written when unchecked)
        cases = [
            ("unknown top member", _set(net(), ("extra",), 1), True, False),
            ("unknown graph member", _set(net(), ("graphs", 0, "extra"), 1), True, False),
            ("unknown kernel type", _set(net(), K0 + ("type",), "YEW3.x86.fp32.Relu"),
             True, False),
            ("unknown type with private", _set(_set(net(), K0 + ("type",), "mine"),
                                               K0 + ("private",), "AAAA"), True, True),
            ("kernel without type", _set(net(), K0 + ("type",), _DROP), True, False),
            ("unknown parameter", _set(WITH_W, K0 + ("params", "slope"), 1), True, False),
            ("missing parameter", _set(WITH_W, K0 + ("params",), {}), True, False),
            ("unresolved constant", _set(WITH_W, K0 + ("params", "slope_index"), "v"),
             True, False),
            ("data index one past", _set(WITH_W, K0 + ("params", "slope_index"), 1),
             True, True),
            ("data index exact fit", _set(WITH_W, K0 + ("params", "slope_index"), 0),
             False, True),
            ("constant outside the relocations",
             _set(_set(WITH_W, ("graphs", 0, "data_relocs"), []), K0 + ("params",),
                  {"slope_index": "w"}), True, False),
            ("parameter of the wrong kind", _set(WITH_W, K0 + ("params", "slope_index"), 1.5),
             True, False),
            ("ISA mask of 65 bits", _set(net(), K0 + ("isa_mask",), 1 << 64), True, False),
            ("unresolved tensor", _set(net(), K0 + ("inputs",), ["q"]), True, False),
            ("ambiguous tensor", _set(net(), ("graphs", 0, "tensors", 1, "name"), "x"),
             True, False),
            ("tensor index one past", _set(net(), K0 + ("outputs",), [2]), True, True),
            ("tensor index exact fit", _set(net(), K0 + ("outputs",), [1]), False, False),
            ("reads what a later kernel writes", net(kernels=[
                {"type": "YEW3.x86.fp32.relu", "inputs": ["y"], "outputs": ["x"]},
                {"type": "YEW3.x86.fp32.relu", "inputs": ["x"], "outputs": ["y"]}]),
             True, True),
            ("reads and writes one tensor", net(kernels=[
                {"type": "YEW3.x86.fp32.relu", "inputs": ["x"], "outputs": ["x"]}]),
             False, False),
            ("kernel edge one past", _set(net(), K0 + ("preds",), [1]), True, True),
            ("no dims", _set(net(), T0 + ("dims",), []), True, True),
            ("6 dims exact fit", _set(net(), T0 + ("dims",), [1] * 6), False, False),
            ("7 dims one past", _set(net(), T0 + ("dims",), [1] * 7), True, True),
            ("dim 0", _set(net(), T0 + ("dims",), [1, 0, 4, 4]), True, True),
            ("dim 2^63-2 exact fit", _set(net(), T0 + ("dims",), [(1 << 63) - 2]),
             False, False),
            ("dim 2^63-1 one past", _set(net(), T0 + ("dims",), [(1 << 63) - 1]), True, True),
            ("pad 32766 exact fit", _set(net(), T0 + ("pad_begin",), [32766, 0, 0, 0]),
             False, False),
            ("pad 32767 one past", _set(net(), T0 + ("pad_end",), [0, 0, 0, 32767]),
             True, True),
            ("negative pad", _set(net(), T0 + ("pad_begin",), [-1, 0, 0, 0]), True, True),
            ("pads for other dims", _set(net(), T0 + ("pad_begin",), [0, 0]), True, False),
            ("version 1.1", {"version": [1, 1, 0, 0]}, True, True),
            ("version byte 256", {"version": [1, 0, 256, 0]}, True, False),
            ("half out of range", {"constants": [{"form": "half", "data": [65520]}]},
             True, False),
            ("codec without bits", {"constants": [{"form": "codec", "data": [1]}]},
             True, False),
            ("codec fraction bits 24", {"constants": [{"form": "codec", "fraction_bits": 24,
                                                       "max_exp_bits": 5, "data": [1]}]},
             True, False),
            ("codec raw longer than its values", {"constants": [
                {"form": "codec", "count": 1, "raw": "AAAAAAAAAAA="}]}, True, True),
            ("data and raw", {"constants": [{"data": [1], "raw": "AAAAAA=="}]}, True, False),
            ("raw not base64", {"constants": [{"raw": "**"}]}, True, False),
        ]
        for what, desc, refused, unchecked_writes in cases:
            with self.subTest(what):
                if refused:
                    with self.assertRaises(ym.ModelError):
                        ym.encode(desc)
                else:
                    ym.encode(desc)
                if unchecked_writes or not refused:
                    ym.encode(desc, unchecked=True)
                else:
                    with self.assertRaises(ym.ModelError):
                        ym.encode(desc, unchecked=True)

    def test_unchecked_mode_writes_what_it_is_given(self):
        # A forward read, an unknown type, an out-of-range dim and a kernel index: all written.
        desc = net(tensors=[{"name": "x", "dims": [0, -1], "pad_begin": [-1, 40000],
                             "pad_end": [0, 0], "dim_count": 9},
                            {"name": "y", "dims": [1]}],
                   kernels=[{"type": "mine", "inputs": ["y"], "outputs": ["x"],
                             "private": "", "private_length": 99, "preds": [7]},
                            {"type": "YEW3.x86.fp32.relu", "inputs": ["x"], "outputs": ["y"]}],
                   counts={"marked": 3}, inputs=[0xFFFFFFFF])
        desc["version"] = [2, 0, 0, 0]
        desc["constants"] = [{"data": [1], "flags": 3, "stored_size": 70, "decoded_size": 1}]
        layout = {}
        data = ym.encode(desc, unchecked=True, layout=layout)
        g = layout["graphs"][0]
        shape = g["shapes"][0]
        self.assertEqual(2, data[4])
        self.assertEqual((3, 70, 1), struct.unpack_from("<III", data, layout["data"][0]["flags"]))
        self.assertEqual(9, struct.unpack_from("<I", data, shape["dim_count"])[0])
        self.assertEqual([0, -1], list(struct.unpack_from("<2q", data, shape["dims"])))
        self.assertEqual([-1, 40000 - 65536], list(struct.unpack_from("<2h", data,
                                                                        shape["pad_begin"])))
        self.assertEqual((1, 0xFFFFFFFF), struct.unpack_from("<2I", data, g["inputs"]))
        self.assertEqual(3, struct.unpack_from("<I", data, g["marked"])[0])
        rec = g["kernel_records"][0]
        self.assertEqual((1, 7), struct.unpack_from("<2I", data, rec["preds"]))
        self.assertEqual(99, struct.unpack_from("<I", data, rec["private_length"])[0])


class Layout(unittest.TestCase):
    def test_every_offset_names_its_field(self):
        layout = {}
        data = ym.encode(RICH, layout=layout)
        u32 = lambda at: struct.unpack_from("<I", data, at)[0]  # noqa: E731
        u64 = lambda at: struct.unpack_from("<Q", data, at)[0]  # noqa: E731
        h = layout["header"]
        self.assertEqual(b"yncr", data[h["magic"]:h["magic"] + 4])
        self.assertEqual([1, 0, 7, 9], list(data[h["version"]:h["version"] + 4]))
        self.assertEqual((0, 5, 24, 3, 68), (u32(h["string_table_flags"]), u32(h["data_count"]),
                                            u32(h["data_entry_size"]), u32(h["graph_count"]),
                                            u32(h["graph_entry_size"])))
        self.assertEqual((layout["string_table"], layout["data_table"], layout["graph_table"]),
                         (u64(h["string_table_offset"]), u64(h["data_table_offset"]),
                          u64(h["graph_table_offset"])))
        strings = data[layout["string_table"]:layout["string_table"] +
                       u32(h["string_table_size"])]
        self.assertEqual(0, strings[-1])
        for d in layout["data"]:
            self.assertEqual(d["bytes"], u64(d["offset"]))
            self.assertEqual(0, d["bytes"] % 64)
        self.assertEqual(struct.pack("<4f", 1, 2, 3, 4.5),
                         data[layout["data"][0]["bytes"]:layout["data"][0]["bytes"] + 16])
        self.assertEqual(3, len(layout["graphs"]))
        for g in layout["graphs"]:
            self.assertEqual((g["blob"], g["blob_end"] - g["blob"]),
                             (u64(g["blob_offset"]), u64(g["blob_size"])))
            bh = g["blob_header"]
            self.assertEqual(g["body"], g["blob"] + u64(bh["body_offset"]))
            self.assertEqual(g["body_end"] - g["body"], u32(bh["body_size"]))
            self.assertEqual(len(g["string_relocs"]), u32(bh["string_reloc_count"]))
            self.assertEqual(len(g["data_relocs"]), u32(bh["data_reloc_count"]))
            self.assertEqual(len(g["shapes"]), u32(g["tensors"]))
            self.assertEqual(len(g["kernel_records"]), u32(g["kernels"]))
        g0 = layout["graphs"][0]
        self.assertEqual((0x100, [1, 9, 6, 0]), (u64(g0["isa"]),
                                                 list(data[g0["compiler"]:g0["compiler"] + 4])))
        self.assertEqual([1, 17, 4, 4], list(struct.unpack_from("<4q", data,
                                                                g0["shapes"][0]["dims"])))
        self.assertEqual([0, 15, 0, 0], list(struct.unpack_from("<4h", data,
                                                                g0["shapes"][0]["pad_end"])))
        self.assertEqual([0, 0, 2, 0], list(struct.unpack_from("<4h", data,
                                                               g0["shapes"][1]["pad_end"])))
        self.assertEqual(0x100, u64(g0["kernel_records"][0]["isa_mask"]))
        self.assertEqual(0x141, u64(g0["kernel_records"][1]["isa_mask"]))
        self.assertEqual(struct.pack("<ff", 0.5, -1),
                         data[g0["kernel_records"][1]["private"]:
                              g0["kernel_records"][1]["private"] + 8])
        # The relocated graph: its local names come from slices of the file string table.
        g1 = layout["graphs"][1]
        local = b"".join(strings[u32(at):u32(at) + u32(at + 4)] for at in g1["string_relocs"])
        self.assertEqual(b"a\0YEW3.x86.fp32.prelu.per_channel.nchw\0\0YEW3.x86.fp32.relu\0",
                         local)
        self.assertEqual([1, 0], [u32(at) for at in g1["data_relocs"]])  # h, w in first use
        self.assertEqual(0, u32(g1["kernel_records"][0]["private"]))
        self.assertEqual(3, u32(g1["kernel_records"][2]["private_length"]))
        self.assertIsNone(g1["kernel_records"][2]["isa_mask"])
        g2 = layout["graphs"][2]
        self.assertEqual(0xFFFFFFFF, u32(g2["name"]))
        self.assertEqual(1, u32(g2["kernel_records"][0]["private"]))  # w is local entry 1


class Codec(unittest.TestCase):
    def test_value_block_fields_in_stream_order(self):
        # count 2; subnormal flag 0; Le 2 (field 1); Lf 23 (field 22); bias 127; then
        # (sign, code, fraction) = (0, 1, 0) and (0, 2, 0).
        w = ym.BitWriter()
        ym.write_packed_floats(bits([1.0, 2.0]), 8, 23, w)
        self.assertEqual([2, 0x2 | 22 << 4 | 127 << 9 | 1 << 18, 2 << 12, 0], w.result())

    def test_packed_floats_round_and_window(self):
        # (values, max exponent bits, fraction bits, values read back)
        cases = [
            ("exact at full width", [1.5, -3.25, 1e-30, 1e30], 8, 23, [1.5, -3.25, 1e-30, 1e30]),
            ("ties round down", [1 + 2 ** -11], 8, 10, [1.0]),
            ("above the tie rounds up", [1 + 2 ** -11 + 2 ** -20], 8, 10, [1 + 2 ** -10]),
            ("carry into the exponent", [1.99999], 8, 3, [2.0]),
            ("window too wide overflows", [1.0, 2.0 ** 20], 3, 10, [1.0, float("inf")]),
            ("infinity stays", [float("-inf"), 1.0], 8, 10, [float("-inf"), 1.0]),
            ("no normal value", [0.0, -0.0], 4, 10, [0.0, -0.0]),
            ("no normal value keeps subnormals", [1e-40, -3e-39], 4, 23, [1e-40, -3e-39]),
        ]
        for what, values, lm, lf, expect in cases:
            with self.subTest(what):
                w = ym.BitWriter()
                ym.write_packed_floats(bits(values), lm, lf, w)
                got = floats(ym.read_packed_floats(ym.BitReader(w.result())))
                self.assertEqual(bits(expect), bits(got))

    def test_subnormal_rebuild(self):
        w = ym.BitWriter()
        for value, length in ((1, 32), (1, 1), (7, 3), (22, 5), (10, 8), (0, 1), (0, 8),
                              (0x400000, 23)):
            w.write(value, length)
        # e = 0 and F = 0x400000 with bias 10: one shift, exponent 9, fraction 0.
        self.assertEqual([9 << 23], ym.read_packed_floats(ym.BitReader(w.result())))

    def test_encode_then_decode(self):
        cases = {
            "sparse": [0.0] * 60 + [1.5, 0, 0, 2.25] + [0.0] * 30,
            "long zero runs": [0.0] * 3000 + [1.0] + [0.0] * 5000 + [2.0],
            "few values": [0.5, -1.25, 3.0, 0.5] * 50,
            "dense": [((i * 37) % 101) / 7.0 - 5 for i in range(300)],
            "zeros": [0.0] * 50,
            "subnormals": [1e-40, 3e-39, 0.0, 1.0] * 30,
        }
        for what, values in cases.items():
            with self.subTest(what):
                words = ym.encode_constant_data(bits(values), 23, 8)
                self.assertLess(len(words), len(values))
                self.assertEqual(bits(values), ym.decode_constant_data(words, len(values)))
                coarse = floats(ym.decode_constant_data(
                    ym.encode_constant_data(bits(values), 10, 5), len(values)))
                for v, c in zip(values, coarse):
                    self.assertLessEqual(abs(v - c), abs(v) * 2 ** -10 + 2 ** -14, (v, c))

    def test_narrow_gap_widths_list_zeros_for_long_runs(self):
        values = bits([0.0] * 9 + [1.0] + [0.0] * 3 + [2.0])
        for width, gaps in ((1, [1] * 7), (2, [3, 3, 1, 3]), (3, [7, 1, 3])):
            with self.subTest(width=width):
                w = ym.BitWriter()
                w.write(1, 1)
                listed = ym.encode_gap_list(values, w, width)
                r = ym.BitReader(w.result())
                r.read(1)
                self.assertEqual(gaps, ym._read_list(r, len(values)))
                w.write(0, 1)
                ym.write_packed_floats(listed, 8, 23, w)
                self.assertEqual(values, ym.decode_constant_data(ym.deflate_words(w.result()),
                                                                 len(values)))

    def test_four_values_stay_plain(self):
        for values in ([0.0] * 4, [1.0, 1.0, 1.0, 1.0], [1.1, 2.2]):
            self.assertEqual(bits(values), ym.encode_constant_data(bits(values), 10, 5))

    def test_decoder_refusals(self):
        ok = ym.encode_constant_data(bits([0.0] * 99 + [1.0]), 23, 8)
        cases = {
            "container size": ok + [0],
            "one word": [5],
            "raw length not whole words": [ok[0] + 1] + ok[1:],
            "stream corrupt": ok[:2] + [w ^ 0xFFFF for w in ok[2:]],
            "raw length too long": [ok[0] + 4] + ok[1:],
        }
        for what, words in cases.items():
            with self.subTest(what):
                with self.assertRaises(ym.ModelError):
                    ym.decode_constant_data(words, 100)

    def test_gap_positions(self):
        w = ym.BitWriter()
        w.write(1, 1)
        for v, n in ((3, 32), (3, 5), (2, 3), (0, 3), (5, 3)):
            w.write(v, n)
        w.write(0, 1)
        ym.write_packed_floats(bits([1.0, 2.0, 3.0]), 8, 23, w)
        words = ym.deflate_words(w.result())
        out = floats(ym.decode_constant_data(words, 12))
        self.assertEqual([0, 0, 1, 2, 0, 0, 0, 0, 0, 3, 0, 0], out)


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    sys.path.insert(0, os.path.dirname(TOOL))
    import yncr_model as ym  # noqa: E402

    unittest.main()
