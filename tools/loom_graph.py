#!/usr/bin/python3
"""Writes loom graph files (versions 1 and 2) from a JSON description.

    loom_graph.py [--unchecked] DESCRIPTION OUTPUT

DESCRIPTION is a JSON file, or "-" for standard input. On success OUTPUT holds the whole graph
file and the exit status is 0; otherwise the status is non-zero, one line goes to standard error
and OUTPUT is not written.

From Python (tools/ on sys.path): loom_graph.write(description, path) or
loom_graph.encode(description) -> bytes; both raise loom_graph.GraphError.

The description (members in brackets are optional):
  [version]       1 (default) or 2
  [header]        text, default ""
  [inputs]        [{[name], dtype, dims, [batch_axis]=0, [channel_axis]=1,
                    [transform]: {mode, matrix: 9 numbers} (version 2 only)}]
  [constants]     [{[name], dtype, dims, [batch_axis], [channel_axis],
                    data: flat row-major numbers | raw: base64}]
  [ops]           [{typecode: integer | "0x..", [inputs]: [reference],
                    [outputs]: [label], [settings]: [{item, dtype, value | values: [...]}]}]
  [outputs]       [{tensor: reference, [name]}]
  [share]         [[source reference, target reference]]
  [tensor_table]  slots the reader allocates; default: the slots filled
dtype is a name of the element-type table ("FLOAT32", ...). A reference is an input or constant
name, an earlier op's output label, or a tensor-table index. A missing or null name writes an
unnamed tensor (length 0).

--unchecked writes version, dims, indices, counts, table size and data as given, for files that
the reader has to refuse. It also accepts integer dtypes and these members: "dim_size" on a
tensor, "input_count", "output_count" and "setting_count" on an op, "count" on a repeated
setting, and a top-level "counts": {inputs, constants, ops, outputs, share}.

The encodings (they obscure, not protect) are those of the loom reader:
plug-ins/pelora_dorn/weir/loom/src/loom_graph_format.h.
"""

import base64
import json
import os
import struct
import sys

MASK32 = 0x6D6F6F6C
MASK64 = 0x2165646172617021
MIX_KEY = 0xA5

# name: (code, struct format or None when values cannot be packed, byte size)
DTYPES = {
    "UNKNOWN": (0, None, 0),
    "INT8": (1, "b", 1),
    "INT16": (2, "h", 2),
    "INT32": (3, "i", 4),
    "INT64": (4, "q", 8),
    "UINT8": (5, "B", 1),
    "UINT16": (6, "H", 2),
    "UINT32": (7, "I", 4),
    "UINT64": (8, "Q", 8),
    "FLOAT16": (9, "e", 2),
    "FLOAT32": (10, "f", 4),
    "FLOAT64": (11, "d", 8),
    "STR": (12, None, 8),
    "PTR": (13, "Q", 8),
    "CPTR": (14, None, 0),
    "BOOL": (15, "?", 1),
}
BY_CODE = {code: (name, fmt, size) for name, (code, fmt, size) in DTYPES.items()}
SINGLE_CODES = {1, 2, 3, 5, 6, 7, 9, 10, 11, 12, 15}
STR_CODE = 12
MAX_DIMS = 8


class GraphError(ValueError):
    """A description that cannot be written."""


def mix(data):
    """The writer's byte-mixing pass (each byte combined with the plain byte before it)."""
    b = bytearray(data)
    for i in range(len(b) - 1, 0, -1):
        b[i] ^= b[i - 1] ^ MIX_KEY
    if b:
        b[0] ^= MIX_KEY
    return bytes(b)


def unmix(data):
    b = bytearray(data)
    if b:
        b[0] ^= MIX_KEY
    for i in range(1, len(b)):
        b[i] ^= b[i - 1] ^ MIX_KEY
    return bytes(b)


def _is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


class _Writer:
    def __init__(self, unchecked):
        self.unchecked = unchecked
        self.out = bytearray()

    def int32(self, value, what):
        if not _is_int(value) or not -(1 << 31) <= value < (1 << 32):
            raise GraphError("%s: %r is not a 32-bit integer" % (what, value))
        self.out += struct.pack("<I", (value & 0xFFFFFFFF) ^ MASK32)

    def int64(self, value, what):
        if not _is_int(value) or not -(1 << 63) <= value < (1 << 64):
            raise GraphError("%s: %r is not a 64-bit integer" % (what, value))
        self.out += struct.pack("<Q", (value & 0xFFFFFFFFFFFFFFFF) ^ MASK64)

    def raw(self, fmt, values, what):
        try:
            self.out += struct.pack("<" + fmt, *values)
        except (struct.error, TypeError, OverflowError) as e:
            raise GraphError("%s: %s" % (what, e)) from None

    def string(self, text, what):
        if text is None:
            self.int32(0, what)
            return
        if not isinstance(text, str):
            raise GraphError("%s: %r is not a text" % (what, text))
        data = text.encode("utf-8")
        self.int32(len(data), what)
        self.out += mix(data)


def _members(obj, what, required, optional, unchecked_only=(), unchecked=False):
    if not isinstance(obj, dict):
        raise GraphError("%s: expected an object" % what)
    allowed = set(required) | set(optional) | (set(unchecked_only) if unchecked else set())
    for key in obj:
        if key not in allowed:
            raise GraphError("%s: unknown member %r" % (what, key))
    for key in required:
        if key not in obj:
            raise GraphError("%s: missing member %r" % (what, key))


def _list(obj, key, what):
    v = obj.get(key, [])
    if v is None:
        return []
    if not isinstance(v, list):
        raise GraphError("%s: %r must be a list" % (what, key))
    return v


class _Encoder:
    def __init__(self, desc, unchecked):
        self.desc = desc
        self.unchecked = unchecked
        self.w = _Writer(unchecked)
        self.names = {}  # reference name -> slot; None when ambiguous
        self.slots = 0

    def dtype(self, value, what):
        if isinstance(value, str) and value in DTYPES:
            return DTYPES[value][0]
        if self.unchecked and _is_int(value):
            return value
        raise GraphError("%s: unknown dtype %r" % (what, value))

    def name_slot(self, name):
        if name is not None:
            self.names[name] = None if name in self.names else self.slots
        self.slots += 1

    def reference(self, ref, what):
        if _is_int(ref):
            if not self.unchecked and not 0 <= ref < self.slots:
                raise GraphError("%s: index %d is not a filled slot (%d filled)"
                                 % (what, ref, self.slots))
            return ref
        if isinstance(ref, str):
            if ref not in self.names:
                raise GraphError("%s: unresolved reference %r" % (what, ref))
            if self.names[ref] is None:
                raise GraphError("%s: ambiguous reference %r" % (what, ref))
            return self.names[ref]
        raise GraphError("%s: %r is not a reference" % (what, ref))

    def count(self, given, actual, what):
        if self.unchecked and given is not None:
            return given
        return actual

    def shape(self, t, what):
        dims = t["dims"]
        if not isinstance(dims, list):
            raise GraphError("%s: dims must be a list" % what)
        if not self.unchecked:
            if len(dims) > MAX_DIMS:
                raise GraphError("%s: %d dims, at most %d" % (what, len(dims), MAX_DIMS))
            for d in dims:
                if not _is_int(d) or not 0 <= d < (1 << 32):
                    raise GraphError("%s: extent %r is not an unsigned 32-bit value" % (what, d))
        self.w.int32(self.count(t.get("dim_size"), len(dims), what), what + " dim_size")
        self.w.raw("%dI" % len(dims), [d & 0xFFFFFFFF if _is_int(d) else d for d in dims],
                   what + " dims")
        self.w.raw("i", [t.get("channel_axis", 1)], what + " channel_axis")
        self.w.raw("i", [t.get("batch_axis", 0)], what + " batch_axis")

    def tensor_head(self, t, what, extra):
        _members(t, what, ["dtype", "dims"], ["name", "batch_axis", "channel_axis"] + extra,
                 ["dim_size"], self.unchecked)
        code = self.dtype(t["dtype"], what)
        self.w.int32(code, what + " dtype")
        self.w.string(t.get("name"), what + " name")
        self.shape(t, what)
        return code

    def inputs(self, version):
        inputs = _list(self.desc, "inputs", "description")
        counts = self.desc.get("counts", {}) if self.unchecked else {}
        self.w.int32(self.count(counts.get("inputs"), len(inputs), "inputs"), "input count")
        for i, t in enumerate(inputs):
            what = "input %d" % i
            self.tensor_head(t, what, ["transform"])
            transform = t.get("transform")
            if version == 1:
                if transform is not None and not self.unchecked:
                    raise GraphError("%s: a transform needs version 2" % what)
            else:
                self.transform(transform, what)
            self.name_slot(t.get("name"))

    def transform(self, transform, what):
        if transform is None:
            self.w.int32(0, what + " transform flag")
            return
        _members(transform, what + " transform", ["mode", "matrix"], [])
        matrix = transform["matrix"]
        if not isinstance(matrix, list) or len(matrix) != 9:
            raise GraphError("%s: transform matrix needs 9 numbers" % what)
        self.w.int32(1, what + " transform flag")
        self.w.int32(transform["mode"], what + " transform mode")
        self.w.int32(0, what + " transform word")
        self.w.raw("9f", matrix, what + " transform matrix")

    def constants(self):
        constants = _list(self.desc, "constants", "description")
        counts = self.desc.get("counts", {}) if self.unchecked else {}
        self.w.int32(self.count(counts.get("constants"), len(constants), "constants"),
                     "constant count")
        for i, t in enumerate(constants):
            what = "constant %d" % i
            code = self.tensor_head(t, what, ["data", "raw"])
            self.data(t, code, what)
            self.name_slot(t.get("name"))

    def data(self, t, code, what):
        if "data" in t and "raw" in t:
            raise GraphError("%s: give data or raw, not both" % what)
        _, fmt, size = BY_CODE.get(code, (None, None, 0))
        elements = 0
        dims = t["dims"]
        if dims and all(_is_int(d) for d in dims):
            elements = 1
            for d in dims:
                elements *= d
        if "raw" in t:
            try:
                payload = base64.b64decode(t["raw"], validate=True)
            except (ValueError, TypeError):
                raise GraphError("%s: raw is not base64" % what) from None
            if not self.unchecked and code != 0 and len(payload) != elements * size:
                raise GraphError("%s: %d raw bytes, the shape holds %d"
                                 % (what, len(payload), elements * size))
            self.w.out += payload
            return
        values = _list(t, "data", what)
        if code == 0 and not values:
            return
        if fmt is None:
            raise GraphError("%s: data of dtype %r cannot be written, use raw" % (what, code))
        if not self.unchecked and len(values) != elements:
            raise GraphError("%s: %d data values, the shape holds %d"
                             % (what, len(values), elements))
        self.w.raw("%d%s" % (len(values), fmt), values, what + " data")

    def setting(self, s, what):
        _members(s, what, ["item", "dtype"], ["value", "values"], ["count"], self.unchecked)
        code = self.dtype(s["dtype"], what)
        if ("value" in s) == ("values" in s):
            raise GraphError("%s: give value or values" % what)
        repeated = "values" in s
        self.w.int32(1 if repeated else 0, what + " repeated flag")
        self.w.int32(s["item"], what + " item")
        self.w.int32(code, what + " dtype")
        _, fmt, _ = BY_CODE.get(code, (None, None, 0))
        if not repeated:
            if code not in SINGLE_CODES and not self.unchecked:
                raise GraphError("%s: dtype %s cannot be a single value"
                                 % (what, BY_CODE[code][0]))
            self.value(code, fmt, [s["value"]], what)
            return
        values = _list(s, "values", what)
        self.w.int32(self.count(s.get("count"), len(values), what), what + " count")
        self.value(code, fmt, values, what)

    def value(self, code, fmt, values, what):
        if code == STR_CODE:
            for v in values:
                self.w.string(v, what + " text")
        elif fmt is not None:
            if fmt == "?" and not self.unchecked:
                for v in values:
                    if v not in (True, False) or not isinstance(v, (bool, int)):
                        raise GraphError("%s: %r is not a BOOL value" % (what, v))
            self.w.raw("%d%s" % (len(values), fmt), values, what + " value")
        elif values and BY_CODE.get(code, (None, None, 0))[2]:
            raise GraphError("%s: values of dtype %r cannot be written" % (what, code))

    def ops(self):
        ops = _list(self.desc, "ops", "description")
        counts = self.desc.get("counts", {}) if self.unchecked else {}
        self.w.int32(self.count(counts.get("ops"), len(ops), "ops"), "op count")
        for i, op in enumerate(ops):
            what = "op %d" % i
            _members(op, what, ["typecode"], ["inputs", "outputs", "settings"],
                     ["input_count", "output_count", "setting_count"], self.unchecked)
            inputs = _list(op, "inputs", what)
            outputs = _list(op, "outputs", what)
            settings = _list(op, "settings", what)
            if len(inputs) > 255 and not self.unchecked:
                raise GraphError("%s: %d inputs, at most 255" % (what, len(inputs)))
            self.w.int32(self.count(op.get("input_count"), len(inputs), what), what + " inputs")
            self.w.int32(self.count(op.get("output_count"), len(outputs), what),
                         what + " outputs")
            self.w.int64(self.typecode(op["typecode"], what), what + " typecode")
            for ref in inputs:
                self.w.int32(self.reference(ref, what + " input"), what + " input")
            self.w.int32(self.count(op.get("setting_count"), len(settings), what),
                         what + " settings")
            for j, s in enumerate(settings):
                self.setting(s, "%s setting %d" % (what, j))
            for label in outputs:
                if label is not None and not isinstance(label, str):
                    raise GraphError("%s: output label %r is not a text" % (what, label))
                self.name_slot(label)

    def typecode(self, value, what):
        if isinstance(value, str):
            try:
                value = int(value, 16) if value.lower().startswith("0x") else int(value)
            except ValueError:
                raise GraphError("%s: typecode %r is not a number" % (what, value)) from None
        if not _is_int(value) or not 0 <= value < (1 << 64):
            raise GraphError("%s: typecode %r is not an unsigned 64-bit value" % (what, value))
        return value - (1 << 64) if value >= (1 << 63) else value

    def outputs(self):
        outputs = _list(self.desc, "outputs", "description")
        counts = self.desc.get("counts", {}) if self.unchecked else {}
        self.w.int32(self.count(counts.get("outputs"), len(outputs), "outputs"), "output count")
        for i, o in enumerate(outputs):
            what = "output %d" % i
            _members(o, what, ["tensor"], ["name"])
            self.w.int32(self.reference(o["tensor"], what), what + " tensor")
            self.w.string(o.get("name"), what + " name")

    def share(self):
        pairs = _list(self.desc, "share", "description")
        counts = self.desc.get("counts", {}) if self.unchecked else {}
        self.w.int32(self.count(counts.get("share"), len(pairs), "share"), "share count")
        for i, pair in enumerate(pairs):
            what = "share %d" % i
            if not isinstance(pair, list) or len(pair) != 2:
                raise GraphError("%s: expected [source, target]" % what)
            for ref in pair:
                self.w.int32(self.reference(ref, what), what)

    def encode(self):
        d = self.desc
        _members(d, "description", [],
                 ["version", "header", "inputs", "constants", "ops", "outputs", "share",
                  "tensor_table"], ["counts"], self.unchecked)
        version = d.get("version", 1)
        if not self.unchecked and version not in (1, 2):
            raise GraphError("version %r: only 1 and 2 exist" % (version,))
        self.w.int32(version, "version")
        self.w.string(d.get("header", ""), "header")
        # The table size comes before the tensors it counts: encode the rest first.
        head = self.w.out
        self.w.out = bytearray()
        self.inputs(version if version == 1 else 2)
        self.constants()
        self.ops()
        self.outputs()
        self.share()
        body = self.w.out
        table = d.get("tensor_table", self.slots)
        if not self.unchecked and (not _is_int(table) or table < self.slots):
            raise GraphError("tensor_table %r: below the %d slots filled" % (table, self.slots))
        self.w.out = head
        self.w.int32(table, "tensor_table")
        return bytes(head + body)


def encode(description, unchecked=False):
    """The graph file of a description (a dict, or JSON text) as bytes."""
    if isinstance(description, (str, bytes)):
        try:
            description = json.loads(description)
        except ValueError as e:
            raise GraphError("description is not JSON: %s" % e) from None
    return _Encoder(description, unchecked).encode()


def write(description, path, unchecked=False):
    """Writes the graph file of a description to path (whole or not at all)."""
    import tempfile  # only writers need it; it is slow to import

    data = encode(description, unchecked)
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".loom_graph.")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def main(argv):
    args = argv[1:]
    unchecked = False
    if args and args[0] == "--unchecked":
        unchecked = True
        args = args[1:]
    if len(args) != 2:
        sys.stderr.write("usage: loom_graph.py [--unchecked] DESCRIPTION OUTPUT\n")
        return 2
    source, output = args
    try:
        if source == "-":
            text = sys.stdin.read()
        else:
            with open(source, "r", encoding="utf-8") as f:
                text = f.read()
        write(text, output, unchecked)
    except (GraphError, OSError, UnicodeDecodeError) as e:
        sys.stderr.write("loom_graph: %s\n" % str(e).replace("\n", " "))
        return 1
    except Exception as e:  # a description shape this tool did not foresee
        sys.stderr.write("loom_graph: cannot write this description: %s: %s\n"
                         % (type(e).__name__, str(e).replace("\n", " ")))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
