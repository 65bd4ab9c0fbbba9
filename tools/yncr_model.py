#!/usr/bin/python3
"""Writes compiled-graph model files ("yncr", version 1.0) from a JSON description.

    yncr_model.py [--unchecked] [--layout MAP.json] DESCRIPTION OUTPUT
    yncr_model.py --dump FILE

DESCRIPTION is a JSON file, or "-" for standard input. On success OUTPUT holds the whole model
and the exit status is 0; otherwise the status is non-zero, one line goes to standard error and
no output is written. --layout also writes MAP.json: the file offset of every field a reader
checks (header fields, each table entry, each blob header field, every body array, shape
record, kernel record and private-data block), for tests that patch one field. --dump prints a
model file as a description; writing that description again gives the same bytes.

From Python (tools/ on sys.path): yncr_model.encode(description) -> bytes,
yncr_model.write(description, path), yncr_model.dump(data) -> description; all raise
yncr_model.ModelError.

The description (members in brackets are optional, defaults after "="):
  [version]    [major, minor, patch, build] = [1, 0, 0, 0]
  [constants]  [{[name], [form]="plain" | "half" | "codec", data: flat numbers | raw: base64,
                 fraction_bits and max_exp_bits (codec data: 1-23 and 1-8),
                 count (codec raw: decoded values)}]
  [graphs]     [{[name], [device]=0x00020000, [isa]=0x100, [compiler]=[1, 9, 6, 0],
                 [string_relocs]=false, [data_relocs]=false | true | [constant],
                 [tensors]: [{[name], dims, [format]=1, [dtype]=0x420, [attribute]=0,
                              [pad_begin]=zeros, [pad_end]=the channel padding of the format}],
                 [inputs], [outputs], [marked]: [tensor],
                 [kernels]: [{type, [name], [inputs], [outputs]: [tensor],
                              [preds], [succs]: [kernel] (default: from producers/consumers),
                              [params]: {field: value (a list for "floats")} |
                              [private]: base64,
                              [isa_mask]=0x141}]}]
Integers may be given as "0x..." texts. A tensor or kernel is named by its (unique) name or its
index; a constant by its name or its file index. Kernel parameter records come from
tools/yncr_records.py; a constant name may stand for an index field. Without string relocations
every graph sees the whole file string table; without data relocations a graph's data index i
is file data entry i; data_relocs true lists the constants its kernels name, in first use; a
list gives the graph's data entries in order. "codec" stores the constant-tensor codec form
(quantised to the given bits, sparse and codebook modes tried, deflated by zlib at level 9);
"half" stores IEEE half values.

--unchecked writes versions, counts, indices, sizes and fields as given (for files a reader has
to refuse): references may be any index, kernel types need not be known (give private), the
forward-read rule is off, dims and pads may be any value of their field. It also accepts these
members: "flags", "stored_size", "decoded_size" on a constant; "dim_count" on a tensor;
"private_length" on a kernel; "counts": {tensors, kernels, inputs, outputs, marked} on a graph.
"""

import base64
import json
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import yncr_records  # noqa: E402

MAGIC = b"yncr"
HEADER_SIZE = 88
DATA_ENTRY_SIZE = 24
GRAPH_ENTRY_SIZE = 68
BLOB_HEADER_SIZE = 44
ALIGN = 64
NULL_NAME = 0xFFFFFFFF
FLAG_CODEC = 1
FLAG_HALF = 2
X64 = 0x00020000
DEFAULT_ISA = 0x100
DEFAULT_COMPILER = [1, 9, 6, 0]
DEFAULT_FORMAT = 1
DEFAULT_DTYPE = 0x420
DEFAULT_ISA_MASK = 0x141
MAX_DIMS = 6
MAX_DIM = (1 << 63) - 2
MAX_PAD = 32766
# Channel block of each data format; other formats leave the channel padding alone.
CHANNEL_BLOCK = {1: 1, 2: 4, 3: 8, 4: 16, 6: 32, 7: 2}


class ModelError(ValueError):
    """A description (or file) that cannot be written (or read)."""


# ---------------------------------------------------------------------------------------------
# Constant-tensor codec. Values are handled as IEEE single bit patterns throughout.


class CodecError(ModelError):
    pass


def _check(condition, text):
    if not condition:
        raise CodecError(text)


class BitWriter:
    def __init__(self):
        self.words = []
        self.cur = 0
        self.bits = 0

    def write(self, value, length):
        _check(length <= 32, "(length) <= (32)")
        self.cur |= (value & ((1 << length) - 1)) << self.bits
        self.bits += length
        while self.bits >= 32:
            self.words.append(self.cur & 0xFFFFFFFF)
            self.cur >>= 32
            self.bits -= 32

    def result(self):
        """The words written, the partly filled last one included."""
        return self.words + ([self.cur] if self.bits else [])


class BitReader:
    def __init__(self, words):
        self.words = words
        self.index = 0
        self.offset = 0

    def read(self, length):
        _check(length <= 32, "(length) <= (32)")
        result = 0
        done = 0
        while done < length:
            _check(self.index < len(self.words), "(cursor_data) < (data.size())")
            k = min(32 - self.offset, length - done)
            result |= ((self.words[self.index] >> self.offset) & ((1 << k) - 1)) << done
            self.offset += k
            if self.offset == 32:
                self.index += 1
                self.offset = 0
            done += k
        return result


def _nonzero(bits):
    return bits & 0x7FFFFFFF != 0


def _split(u, lf):
    """Sign, exponent and the fraction rounded to lf bits (a tie goes down, a carry bumps the
    exponent), and whether the value was normal before rounding."""
    sign, e, f = u >> 31, (u >> 23) & 0xFF, u & 0x7FFFFF
    normal = 1 <= e <= 254
    if e == 255:
        return sign, e, 1 if f else 0, normal  # NaN stays NaN
    s = 23 - lf
    keep = f >> s
    if s and (f & ((1 << s) - 1)) > (1 << (s - 1)):
        keep += 1
    if keep >> lf:
        keep = 0
        e += 1
    return sign, e, keep, normal


class _Window:
    """The exponent window of a value block: codes 1 .. 2^le - 2 hold exponents bias .. top."""

    def __init__(self, values, lm, lf):
        self.lf = lf
        normals = [e for _, e, _, normal in (_split(u, lf) for u in values) if normal]
        if not normals:
            # No meaningful bounds: zeros and subnormals keep their fractions under bias 1,
            # and the window is as wide as the codes allow.
            self.le, self.bias, self.bottom, self.subnormal = lm, 1, 0, True
            self.top = 1 + (1 << lm) - 3 if (1 << lm) >= 3 else 0
            return
        a, b = max(normals), min(normals)
        self.bottom = b
        self.le = (a - b + 2).bit_length()
        if self.le <= lm:
            self.bias, self.top = b, a
        else:
            self.le = lm
            h = 1 << lm
            self.bias = b + (a - b + 3 - h) // 2
            self.top = self.bias + h - 3
        self.subnormal = self.bias > b


def _check_bits(max_exp_bits, fraction_bits):
    _check(fraction_bits <= 23, "(fraction_length) <= (23)")
    _check(fraction_bits > 0, "(fraction_length) > (0)")
    _check(max_exp_bits <= 8, "(max_exp_length) <= (8)")
    _check(max_exp_bits > 0, "(max_exp_length) > (0)")


def _write_with_window(values, win, w):
    _check(len(values) <= 0xFFFFFFFF, "(data.size()) <= (0xFFFFFFFF)")
    w.write(len(values), 32)
    if not values:
        return
    le, lf, bias = win.le, win.lf, win.bias
    ones = (1 << le) - 1
    w.write(1 if win.subnormal else 0, 1)
    w.write(le - 1, 3)
    w.write(lf - 1, 5)
    w.write(bias, 8)
    for u in values:
        sign, e, f, _ = _split(u, lf)
        code = 0
        if e == 255:
            code = ones
        elif e > win.top:
            code, f = ones, 0  # beyond the window: infinity
        elif e >= bias:
            code = e - bias + 1
        elif e > 0:
            f = (f | (1 << lf)) >> (bias - e)
        elif win.subnormal and win.bottom:
            f = f >> (bias - 1) if bias - 1 < lf else 0
        w.write(sign, 1)
        w.write(code, le)
        w.write(f, lf)


def write_packed_floats(values, max_exp_bits, fraction_bits, w):
    _check_bits(max_exp_bits, fraction_bits)
    _write_with_window(values, _Window(values, max_exp_bits, fraction_bits), w)


def read_packed_floats(r, limit=None):
    count = r.read(32)
    if count == 0:
        return []
    if limit is not None:
        _check(count <= limit, "(codebook.size()) <= (element_num)")
    subnormal = r.read(1)
    le = r.read(3) + 1
    lf = r.read(5) + 1
    bias = r.read(8)
    _check(lf <= 23, "(fraction_length) <= (23)")
    top = (1 << le) - 1
    out = []
    for _ in range(count):
        sign = r.read(1)
        e = r.read(le)
        frac = r.read(lf) << (23 - lf)
        if e == top:
            exp = 255
        elif e > 0:
            exp = e + bias - 1
        elif subnormal and frac:
            _check(bias > 0, "(bias) > (0)")
            j, g = 0, frac
            while not g & (1 << 23):
                g <<= 1
                j += 1
            if j < bias:
                exp, frac = bias - j, g & ~(1 << 23)
            else:
                exp, frac = 0, frac << (bias - 1)
        else:
            exp = 0
        out.append(((((sign << 8) | exp) << 23) | frac) & 0xFFFFFFFF)
    return out


def _read_list(r, limit):
    count = r.read(32)
    if count == 0:
        return []
    _check(count <= limit, "(count) <= (element_num)")
    width = r.read(5)
    return [r.read(width) for _ in range(count)]


def deflate_words(words):
    raw = struct.pack("<%dI" % len(words), *words)
    _check(len(raw) < (1 << 32), "(raw_length_32b) == (data.size()*sizeof(float))")
    packed = zlib.compress(raw, 9)
    z = len(packed)
    packed += b"\0" * (-z % 4)
    return [len(raw), z] + list(
        struct.unpack("<%dI" % (len(packed) // 4), packed))


def inflate_words(words):
    _check(len(words) >= 2, "(data.size()) >= (2)")
    z = words[1]
    _check(len(words) == 2 + z // 4 + (1 if z % 4 else 0),
           "(data.size()) == (2+compressed_length_32b/sizeof(float)"
           "+(compressed_length_32b%sizeof(float)==0?0:1))")
    u = words[0]
    _check(u % 4 == 0, "(raw_length_32b%sizeof(float)) == (0)")
    stream = struct.pack("<%dI" % (len(words) - 2), *words[2:])[:z]
    try:
        d = zlib.decompressobj()
        raw = d.decompress(stream, u)
        ok = d.eof
    except zlib.error:
        ok = False
    _check(ok, "zlib inflate failed")
    _check(len(raw) == u, "(raw_length) == (raw_length_32b)")
    return list(struct.unpack("<%dI" % (u // 4), raw))


def _gap_list(values, width):
    gaps, listed, z = [], [], 0
    limit = 1 << width
    for u in values:
        if _nonzero(u) or z + 1 == limit:
            gaps.append(z)
            listed.append(u)
            z = 0
        else:
            z += 1
    return gaps, listed


def encode_gap_list(values, w, width):
    """Writes the gap list of values; returns the listed values."""
    if width == 0:
        gaps = []
        z = 0
        for u in values:
            if _nonzero(u):
                gaps.append(z)
                z = 0
            else:
                z += 1
        if not gaps:
            w.write(0, 32)
            return []
        l = (sum(gaps) // len(gaps)).bit_length()
        best, best_words = None, None
        for m in range(l - 4 if l > 5 else 1, min(l + 4, 31) + 1):
            scratch = BitWriter()
            encode_gap_list(values, scratch, m)
            n = len(deflate_words(scratch.result()))
            if best is None or n < best_words:
                best, best_words = m, n
        width = best
    gaps, listed = _gap_list(values, width)
    w.write(len(gaps), 32)
    w.write(width, 5)
    for g in gaps:
        w.write(g, width)
    return listed


def encode_codebook(values, w):
    """Writes the codebook indices of values; returns the codebook."""
    if not values:
        w.write(0, 32)
        return []
    book, where, indices = [], {}, []
    for u in values:
        key = u if _nonzero(u) else 0
        if key not in where:
            where[key] = len(book)
            book.append(u)
        indices.append(where[key])
    width = (len(book) - 1).bit_length()
    w.write(len(values), 32)
    w.write(width, 5)
    for i in indices:
        w.write(i, width)
    return book


def encode_constant_data(values, fraction_bits, max_exp_bits):
    """The stored words of single-precision bit patterns in the codec form. Every block is
    written with the input's exponent window (the quantised values have one of their own, which
    would clip more where the input's clipped already)."""
    _check_bits(max_exp_bits, fraction_bits)
    window = _Window(values, max_exp_bits, fraction_bits)
    scratch = BitWriter()
    _write_with_window(values, window, scratch)
    quantised = read_packed_floats(BitReader(scratch.result()))
    best = list(values)
    for mode in range(4):
        s = list(quantised)
        w = BitWriter()
        w.write(mode & 1, 1)
        if mode & 1:
            s = encode_gap_list(s, w, 0)
        w.write(mode >> 1, 1)
        if mode & 2:
            s = encode_codebook(s, w)
        _write_with_window(s, window, w)
        # A stream longer than the decoder takes for this many values is no candidate.
        if len(w.result()) * 4 > len(values) * 4 + 64:
            continue
        words = deflate_words(w.result())
        if len(words) < len(best):
            best = words
    return best


def decode_constant_data(words, count):
    """Single-precision bit patterns of a codec form (count values)."""
    if len(words) == count:
        return list(words)
    _check(len(words) <= count, "(word_num) <= (element_num)")
    r = BitReader(inflate_words(words))
    positions = None
    if r.read(1):
        gaps = _read_list(r, count)
        if not gaps:
            return [0] * count
        positions, p = [], -1
        for g in gaps:
            p += g + 1
            _check(p < count, "(position) < (element_num)")
            positions.append(p)
    indices = None
    if r.read(1):
        indices = _read_list(r, count)
        _check(len(indices) > 0, "(codebook_element.size()) > (0)")
    values = read_packed_floats(r, count)
    _check(len(values) > 0, "(codebook.size()) > (0)")
    if indices is not None:
        _check(max(indices) < len(values), "(index) < (codebook.size())")
    out = [0] * count
    if positions is not None and indices is not None:
        _check(len(positions) == len(indices), "(diff.size()) == (codebook_element.size())")
        for p, i in zip(positions, indices):
            out[p] = values[i]
    elif positions is not None:
        _check(len(positions) == len(values), "(diff.size()) == (codebook.size())")
        for p, v in zip(positions, values):
            out[p] = v
    elif indices is not None:
        _check(count == len(indices), "(data.size()) == (codebook_element.size())")
        out = [values[i] for i in indices]
    else:
        _check(count == len(values), "(element_num) == (codebook.size())")
        out = values
    return out


# ---------------------------------------------------------------------------------------------
# Description checks


def _is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def _int(value, what, lo, hi):
    if isinstance(value, str):
        try:
            value = int(value, 16) if value.lower().startswith("0x") else int(value)
        except ValueError:
            raise ModelError("%s: %r is not a number" % (what, value)) from None
    if not _is_int(value) or not lo <= value <= hi:
        raise ModelError("%s: %r is not an integer from %d to %d" % (what, value, lo, hi))
    return value


def _u(value, bits, what):
    return _int(value, what, 0, (1 << bits) - 1)


def _members(obj, what, required, optional, unchecked_only=(), unchecked=False):
    if not isinstance(obj, dict):
        raise ModelError("%s: expected an object" % what)
    allowed = set(required) | set(optional) | (set(unchecked_only) if unchecked else set())
    for key in obj:
        if key not in allowed:
            raise ModelError("%s: unknown member %r" % (what, key))
    for key in required:
        if key not in obj:
            raise ModelError("%s: missing member %r" % (what, key))


def _list(obj, key, what):
    v = obj.get(key)
    if v is None:
        return []
    if not isinstance(v, list):
        raise ModelError("%s: %r must be a list" % (what, key))
    return v


def _name_bytes(name, what):
    if name is None:
        return None
    if not isinstance(name, str):
        raise ModelError("%s: name %r is not a text" % (what, name))
    data = name.encode("utf-8", "surrogateescape")
    if b"\0" in data:
        raise ModelError("%s: name %r holds a zero byte" % (what, name))
    return data


def _float_bits(values, what):
    try:
        return list(struct.unpack("<%dI" % len(values), struct.pack("<%df" % len(values),
                                                                     *values)))
    except (struct.error, TypeError, OverflowError) as e:
        raise ModelError("%s: %s" % (what, e)) from None


def _b64(text, what):
    if not isinstance(text, str):
        raise ModelError("%s: expected base64 text" % what)
    try:
        return base64.b64decode(text, validate=True)
    except ValueError:
        raise ModelError("%s: not base64" % what) from None


def channel_padding(dims, fmt):
    """padEnd[1] of a shape in a data format (None: the format leaves it alone)."""
    block = CHANNEL_BLOCK.get(fmt)
    if block is None or len(dims) < 2 or not _is_int(dims[1]):
        return None
    c = dims[1]
    pad = ((c + block - 1) // block * block - c) & 0xFFFF
    return pad - 0x10000 if pad >= 0x8000 else pad


def _default_pad_end(dims, fmt):
    pad = [0] * len(dims)
    p = channel_padding(dims, fmt)
    if p is not None:
        pad[1] = p
    return pad


class _Constant:
    def __init__(self, desc, index, unchecked):
        what = "constant %d" % index
        _members(desc, what, [], ["name", "form", "data", "raw", "fraction_bits",
                                  "max_exp_bits", "count"],
                 ["flags", "stored_size", "decoded_size"], unchecked)
        self.name = desc.get("name")
        if self.name is not None and not isinstance(self.name, str):
            raise ModelError("%s: name %r is not a text" % (what, self.name))
        form = desc.get("form", "plain")
        if form not in ("plain", "half", "codec"):
            raise ModelError("%s: form %r is not plain, half or codec" % (what, form))
        if ("data" in desc) == ("raw" in desc):
            raise ModelError("%s: give data or raw" % what)
        codec_data = form == "codec" and "data" in desc
        codec_raw = form == "codec" and "raw" in desc
        for key, wanted, where in (("fraction_bits", codec_data, "codec data"),
                                   ("max_exp_bits", codec_data, "codec data"),
                                   ("count", codec_raw, "codec raw")):
            if (key in desc) != wanted:
                raise ModelError("%s: %r %s" % (what, key, "missing" if wanted else
                                                "belongs to %s only" % where))
        if "raw" in desc:
            self.stored = _b64(desc["raw"], what + " raw")
            n = len(self.stored)
            if form == "plain":
                decoded = n
            elif form == "half":
                if n % 2 and not unchecked:
                    raise ModelError("%s: %d raw bytes are no whole half values" % (what, n))
                decoded = n // 2 * 4
            else:
                count = _u(desc["count"], 30, what + " count")
                if (n % 4 or n // 4 > count) and not unchecked:
                    raise ModelError("%s: %d raw bytes are no codec form of %d values"
                                     % (what, n, count))
                decoded = count * 4
        else:
            values = desc["data"]
            if not isinstance(values, list):
                raise ModelError("%s: data must be a list" % what)
            decoded = 4 * len(values)
            if form == "plain":
                self.stored = struct.pack("<%dI" % len(values), *_float_bits(values, what))
            elif form == "half":
                try:
                    self.stored = struct.pack("<%de" % len(values), *values)
                except OverflowError:
                    raise ModelError("%s: a value outside the half range" % what) from None
                except (struct.error, TypeError) as e:
                    raise ModelError("%s: %s" % (what, e)) from None
            else:
                bits = _float_bits(values, what)
                words = encode_constant_data(
                    bits, _int(desc["fraction_bits"], what + " fraction_bits", 1, 23),
                    _int(desc["max_exp_bits"], what + " max_exp_bits", 1, 8))
                self.stored = struct.pack("<%dI" % len(words), *words)
        if decoded >= (1 << 32) or len(self.stored) >= (1 << 32):
            raise ModelError("%s: more than 4 GiB" % what)
        self.flags = {"plain": 0, "half": FLAG_HALF, "codec": FLAG_CODEC}[form]
        self.decoded = decoded
        self.stored_size = len(self.stored)
        if unchecked:
            self.flags = _u(desc.get("flags", self.flags), 32, what + " flags")
            self.stored_size = _u(desc.get("stored_size", self.stored_size), 32,
                                  what + " stored_size")
            self.decoded = _u(desc.get("decoded_size", self.decoded), 32, what + " decoded_size")


class _Graph:
    def __init__(self, desc, index, constants, unchecked):
        self.what = what = "graph %d" % index
        self.unchecked = unchecked
        _members(desc, what, [], ["name", "device", "isa", "compiler", "string_relocs",
                                  "data_relocs", "tensors", "inputs", "outputs", "marked",
                                  "kernels"], ["counts"], unchecked)
        self.name = _name_bytes(desc.get("name"), what)
        self.device = _u(desc.get("device", X64), 32, what + " device")
        self.isa = _u(desc.get("isa", DEFAULT_ISA), 64, what + " isa")
        compiler = desc.get("compiler", DEFAULT_COMPILER)
        if not isinstance(compiler, list) or len(compiler) != 4:
            raise ModelError("%s: compiler must be 4 numbers" % what)
        self.compiler = [_u(b, 8, what + " compiler") for b in compiler]
        self.string_relocs = desc.get("string_relocs", False)
        if not isinstance(self.string_relocs, bool):
            raise ModelError("%s: string_relocs must be true or false" % what)
        self.constants = constants
        self.counts = desc.get("counts", {}) if unchecked else {}
        _members(self.counts, what + " counts", [], ["tensors", "kernels", "inputs",
                                                     "outputs", "marked"])

        self.tensors = [self._tensor(t, i) for i, t in enumerate(_list(desc, "tensors", what))]
        self.tensor_names = self._index(self.tensors)
        kernels = _list(desc, "kernels", what)
        for i, k in enumerate(kernels):
            _members(k, "%s kernel %d" % (what, i), ["type"],
                     ["name", "inputs", "outputs", "preds", "succs", "params", "private",
                      "isa_mask"], ["private_length"], unchecked)
        self.kernels = [{"type": _name_bytes(k["type"], "%s kernel %d type" % (what, i)),
                         "name": _name_bytes(k.get("name"), "%s kernel %d" % (what, i))}
                        for i, k in enumerate(kernels)]
        self.kernel_names = self._index(self.kernels)
        self.inputs = self._tensor_refs(desc, "inputs", what)
        self.outputs = self._tensor_refs(desc, "outputs", what)
        self.marked = self._tensor_refs(desc, "marked", what)
        for i, k in enumerate(kernels):
            kw = "%s kernel %d" % (what, i)
            self.kernels[i]["inputs"] = self._tensor_refs(k, "inputs", kw)
            self.kernels[i]["outputs"] = self._tensor_refs(k, "outputs", kw)
        self._edges(kernels)
        self._data_relocs(desc.get("data_relocs", False), kernels)
        for i, k in enumerate(kernels):
            self.kernels[i]["private"] = self._private(k, "%s kernel %d" % (what, i))

    @staticmethod
    def _index(items):
        names = {}
        for i, item in enumerate(items):
            if item["name"] is not None:
                names[item["name"]] = None if item["name"] in names else i
        return names

    def _tensor(self, t, i):
        what = "%s tensor %d" % (self.what, i)
        _members(t, what, ["dims"], ["name", "format", "dtype", "attribute", "pad_begin",
                                     "pad_end"], ["dim_count"], self.unchecked)
        dims = t["dims"]
        if not isinstance(dims, list):
            raise ModelError("%s: dims must be a list" % what)
        if self.unchecked:
            dims = [_int(d, what + " dim", -(1 << 63), (1 << 64) - 1) & ((1 << 64) - 1)
                    for d in dims]
        else:
            if not 1 <= len(dims) <= MAX_DIMS:
                raise ModelError("%s: %d dims, 1 to %d" % (what, len(dims), MAX_DIMS))
            dims = [_int(d, what + " dim", 1, MAX_DIM) for d in dims]
        fmt = _u(t.get("format", DEFAULT_FORMAT), 32, what + " format")
        pads = []
        for key, default in (("pad_begin", [0] * len(dims)),
                             ("pad_end", _default_pad_end(dims, fmt))):
            pad = t.get(key, default)
            if not isinstance(pad, list):
                raise ModelError("%s: %s must be a list" % (what, key))
            if self.unchecked:
                pad = [_int(p, what + " " + key, -(1 << 15), (1 << 16) - 1) & 0xFFFF
                       for p in pad]
            else:
                if len(pad) != len(dims):
                    raise ModelError("%s: %s has %d entries for %d dims"
                                     % (what, key, len(pad), len(dims)))
                pad = [_int(p, what + " " + key, 0, MAX_PAD) for p in pad]
            pads.append(pad)
        if self.unchecked and len(pads[0]) != len(pads[1]):
            raise ModelError("%s: pad_begin and pad_end differ in length" % what)
        if self.unchecked and len(pads[0]) != len(dims):
            raise ModelError("%s: the pads need one entry per dim" % what)
        return {"name": _name_bytes(t.get("name"), what), "dims": dims, "format": fmt,
                "dtype": _u(t.get("dtype", DEFAULT_DTYPE), 32, what + " dtype"),
                "attribute": _u(t.get("attribute", 0), 32, what + " attribute"),
                "pad_begin": pads[0], "pad_end": pads[1],
                "dim_count": _int(t.get("dim_count", len(dims)), what + " dim_count",
                                  -(1 << 31), (1 << 32) - 1) & 0xFFFFFFFF}

    def _ref(self, ref, names, count, what, kind):
        if _is_int(ref) or (isinstance(ref, str) and ref.lower().startswith("0x")):
            if self.unchecked:
                return _u(ref, 32, what)
            return _int(ref, "%s: %s index" % (what, kind), 0, count - 1)
        if isinstance(ref, str):
            key = ref.encode("utf-8", "surrogateescape")
            if key not in names:
                raise ModelError("%s: unresolved %s %r" % (what, kind, ref))
            if names[key] is None:
                raise ModelError("%s: ambiguous %s %r" % (what, kind, ref))
            return names[key]
        raise ModelError("%s: %r is no %s" % (what, ref, kind))

    def _tensor_refs(self, obj, key, what):
        return [self._ref(r, self.tensor_names, len(self.tensors), what + " " + key, "tensor")
                for r in _list(obj, key, what)]

    def _edges(self, kernels):
        producers = {}
        for i, k in enumerate(self.kernels):
            for t in k["outputs"]:
                producers.setdefault(t, []).append(i)
        consumers = {}
        for i, k in enumerate(self.kernels):
            for t in k["inputs"]:
                consumers.setdefault(t, []).append(i)
                if not self.unchecked:
                    later = [p for p in producers.get(t, []) if p > i]
                    if later:
                        raise ModelError("%s kernel %d reads tensor %d, which kernel %d writes "
                                         "later" % (self.what, i, t, later[0]))
        for i, (k, d) in enumerate(zip(self.kernels, kernels)):
            kw = "%s kernel %d" % (self.what, i)
            for key, edges in (("preds", [producers.get(t, []) for t in k["inputs"]]),
                               ("succs", [consumers.get(t, []) for t in k["outputs"]])):
                if key in d:
                    k[key] = [self._ref(r, self.kernel_names, len(self.kernels),
                                        kw + " " + key, "kernel") for r in _list(d, key, kw)]
                else:
                    k[key] = sorted({j for e in edges for j in e if j != i})

    def _constant_ref(self, ref, what):
        """File index of a constant named by name or file index."""
        if isinstance(ref, str) and not ref.lower().startswith("0x"):
            found = [i for i, c in enumerate(self.constants) if c.name == ref]
            if not found:
                raise ModelError("%s: unresolved constant %r" % (what, ref))
            return found[0]
        if self.unchecked:
            return _u(ref, 32, what)
        return _int(ref, what + ": constant index", 0, len(self.constants) - 1)

    def _data_relocs(self, relocs, kernels):
        what = self.what + " data_relocs"
        if relocs is False:
            self.data_relocs = None
            self.data_count = len(self.constants)
            return
        if relocs is True:
            used = []
            for k in kernels:
                params = k.get("params")
                record = yncr_records.RECORDS.get(k["type"])
                if not isinstance(params, dict) or record is None:
                    continue
                for name, _, kind in record[0]:
                    v = params.get(name)
                    if kind.startswith("index") and isinstance(v, str) and \
                            not v.lower().startswith("0x"):
                        i = self._constant_ref(v, "%s %s" % (what, name))
                        if i not in used:
                            used.append(i)
            self.data_relocs = used
        elif isinstance(relocs, list):
            self.data_relocs = [self._constant_ref(r, what) for r in relocs]
        else:
            raise ModelError("%s: must be true, false or a list" % what)
        self.data_count = len(self.data_relocs)

    def _local_data(self, ref, what):
        """Local data index of a constant reference in a kernel parameter."""
        if _is_int(ref) or ref.lower().startswith("0x"):
            if self.unchecked:
                return _int(ref, what, -(1 << 31), (1 << 32) - 1)
            return _int(ref, what + ": data index", 0, self.data_count - 1)
        file_index = self._constant_ref(ref, what)
        if self.data_relocs is None:
            return file_index
        if file_index not in self.data_relocs:
            raise ModelError("%s: constant %r is not among the graph's data" % (what, ref))
        return self.data_relocs.index(file_index)

    def _private(self, k, what):
        if "private" in k:
            if "params" in k or "isa_mask" in k:
                raise ModelError("%s: private stands for params and isa_mask" % what)
            if not self.unchecked and k["type"] not in yncr_records.RECORDS:
                raise ModelError("%s: unknown kernel type %r" % (what, k["type"]))
            data = _b64(k["private"], what + " private")
        else:
            record = yncr_records.RECORDS.get(k["type"])
            if record is None:
                raise ModelError("%s: unknown kernel type %r%s" % (
                    what, k["type"], " (give private)" if self.unchecked else ""))
            data = encode_params(record, k.get("params", {}), what,
                                 lambda ref, w: self._local_data(ref, w), self.unchecked)
            mask = _u(k.get("isa_mask", DEFAULT_ISA_MASK), 64, what + " isa_mask")
            if record[1]:
                data += struct.pack("<Q", mask)
            elif "isa_mask" in k:
                raise ModelError("%s: type %r keeps no ISA mask" % (what, k["type"]))
        length = len(data)
        if self.unchecked and "private_length" in k:
            length = _u(k["private_length"], 32, what + " private_length")
        return data, length


_INT_FORMATS = {1: "b", 2: "h", 4: "i", 8: "q"}


def encode_params(record, params, what, local_data, unchecked=False):
    """The parameter bytes of a kernel (without the ISA mask)."""
    fields = record[0]
    if not isinstance(params, dict):
        raise ModelError("%s: params must be an object" % what)
    known = {f[0] for f in fields}
    for key in params:
        if key not in known:
            raise ModelError("%s: unknown parameter %r" % (what, key))
    out = bytearray()
    for name, width, kind in fields:
        fw = "%s parameter %s" % (what, name)
        if name not in params:
            raise ModelError("%s: missing parameter %r" % (what, name))
        v = params[name]
        bits = 8 * width
        if kind == "ints":
            if not isinstance(v, list):
                raise ModelError("%s: needs a list of integers" % fw)
            out += struct.pack("<I", len(v))
            for x in v:
                x = _int(x, fw, -(1 << 31), (1 << 32) - 1 if unchecked else (1 << 31) - 1)
                out += struct.pack("<I", x & 0xFFFFFFFF)
            continue
        if kind == "float":
            try:
                out += struct.pack("<f", v)
            except (struct.error, TypeError, OverflowError) as e:
                raise ModelError("%s: %s" % (fw, e)) from None
            continue
        if kind == "floats":
            if not isinstance(v, list):
                raise ModelError("%s: must be a list of numbers" % fw)
            try:
                out += struct.pack("<%df" % len(v), *v)
            except (struct.error, TypeError, OverflowError) as e:
                raise ModelError("%s: %s" % (fw, e)) from None
            continue
        if kind in ("index", "index_or_none"):
            if v is None and kind == "index_or_none":
                v = -1
            elif v is None:
                raise ModelError("%s: needs a constant" % fw)
            elif _is_int(v) and v == -1 and kind == "index_or_none":
                pass
            elif isinstance(v, (str, int)) and not isinstance(v, bool):
                v = local_data(v, fw)
            else:
                raise ModelError("%s: %r is no constant" % (fw, v))
        elif kind == "int" and not unchecked:
            v = _int(v, fw, -(1 << (bits - 1)), (1 << (bits - 1)) - 1)
        elif kind == "uint" and not unchecked:
            v = _u(v, bits, fw)
        else:
            v = _int(v, fw, -(1 << (bits - 1)), (1 << bits) - 1)
        out += struct.pack("<" + _INT_FORMATS[width].upper(), v & ((1 << bits) - 1))
    return bytes(out)


# ---------------------------------------------------------------------------------------------
# Writing


class _Strings:
    """The file string table: each distinct name once, in first use."""

    def __init__(self):
        self.data = bytearray()
        self.at = {}

    def add(self, name):
        if name is not None and name not in self.at:
            self.at[name] = len(self.data)
            self.data += name + b"\0"


def _pad(out, align=ALIGN):
    out += b"\0" * (-len(out) % align)


def _graph_local_names(g):
    names = []
    for t in g.tensors:
        names.append(t["name"])
    for k in g.kernels:
        names += [k["type"], k["name"]]
    return names


def _encode(desc, unchecked):
    if isinstance(desc, (str, bytes)):
        try:
            desc = json.loads(desc)
        except ValueError as e:
            raise ModelError("description is not JSON: %s" % e) from None
    _members(desc, "description", [], ["version", "constants", "graphs"])
    version = desc.get("version", [1, 0, 0, 0])
    if not isinstance(version, list) or len(version) != 4:
        raise ModelError("version must be 4 numbers")
    version = [_u(v, 8, "version") for v in version]
    if not unchecked and version[:2] != [1, 0]:
        raise ModelError("version %d.%d: only 1.0 exists" % tuple(version[:2]))
    constants = [_Constant(c, i, unchecked)
                 for i, c in enumerate(_list(desc, "constants", "description"))]
    graphs = [_Graph(g, i, constants, unchecked)
              for i, g in enumerate(_list(desc, "graphs", "description"))]

    strings = _Strings()
    for g in graphs:
        strings.add(g.name)
    for g in graphs:
        for n in _graph_local_names(g):
            strings.add(n)

    layout = {"header": {"magic": 0, "version": 4, "string_table_flags": 40,
                         "string_table_size": 44, "string_table_offset": 48,
                         "data_count": 56, "data_entry_size": 60, "data_table_offset": 64,
                         "graph_count": 72, "graph_entry_size": 76, "graph_table_offset": 80}}
    out = bytearray(HEADER_SIZE)
    string_offset = len(out)
    out += strings.data
    _pad(out, 8)
    data_table = len(out)
    out += bytes(DATA_ENTRY_SIZE * len(constants))
    graph_table = len(out)
    out += bytes(GRAPH_ENTRY_SIZE * len(graphs))
    struct.pack_into("<4s4B32xIIQIIQIIQ", out, 0, MAGIC, *version, 0, len(strings.data),
                     string_offset, len(constants), DATA_ENTRY_SIZE, data_table, len(graphs),
                     GRAPH_ENTRY_SIZE, graph_table)
    layout.update(string_table=string_offset, data_table=data_table, graph_table=graph_table)

    layout["data"] = []
    for i, c in enumerate(constants):
        _pad(out)
        entry = data_table + DATA_ENTRY_SIZE * i
        struct.pack_into("<III4xQ", out, entry, c.flags, c.stored_size, c.decoded,
                         len(out))
        layout["data"].append({"entry": entry, "flags": entry, "stored_size": entry + 4,
                               "decoded_size": entry + 8, "offset": entry + 16,
                               "bytes": len(out)})
        out += c.stored

    layout["graphs"] = []
    for i, g in enumerate(graphs):
        _pad(out)
        entry = graph_table + GRAPH_ENTRY_SIZE * i
        blob = len(out)
        body, gl = _blob(g, strings)
        out += body
        struct.pack_into("<IIQQQ4B", out, entry, strings.at.get(g.name, NULL_NAME), g.device,
                         blob, len(body), g.isa, *g.compiler)
        gl = _shift(gl, blob)
        gl.update(entry=entry, name=entry, device=entry + 4, blob_offset=entry + 8,
                  blob_size=entry + 16, isa=entry + 24, compiler=entry + 32, blob=blob,
                  blob_end=blob + len(body))
        layout["graphs"].append(gl)
    layout["file_size"] = len(out)
    return bytes(out), layout


def _shift(value, by):
    if isinstance(value, dict):
        return {k: _shift(v, by) for k, v in value.items()}
    if isinstance(value, list):
        return [_shift(v, by) for v in value]
    return value if value is None else value + by


def _blob(g, strings):
    """A graph blob and its layout (offsets from the blob start)."""
    names = _graph_local_names(g)
    if g.string_relocs:
        local, relocs, size = {}, [], 0
        for n in names:
            if n is not None and n not in local:
                local[n] = size
                relocs.append((strings.at[n], len(n) + 1))
                size += len(n) + 1
    else:
        local, relocs, size = strings.at, [], len(strings.data)
    data_relocs = g.data_relocs or []

    def name(n):
        return local.get(n, NULL_NAME) if n is not None else NULL_NAME

    lay = {}
    out = bytearray(BLOB_HEADER_SIZE)
    string_reloc_offset = len(out)
    lay["string_relocs"] = []
    for off, length in relocs:
        lay["string_relocs"].append(len(out))
        out += struct.pack("<II", off, length)
    data_reloc_offset = len(out)
    lay["data_relocs"] = []
    for index in data_relocs:
        lay["data_relocs"].append(len(out))
        out += struct.pack("<I", index)
    _pad(out, 8)
    body = len(out)
    counts = g.counts

    def counted(key, items, fmt):
        lay[key] = len(out)
        out.extend(struct.pack("<I", _u(counts.get(key, len(items)), 32, g.what + " count")))
        for item in items:
            out.extend(struct.pack("<" + fmt, *item))

    counted("tensors", [(name(t["name"]), t["attribute"]) for t in g.tensors], "II")
    lay["tensor_entries"] = [lay["tensors"] + 4 + 8 * i for i in range(len(g.tensors))]
    counted("kernels", [(name(k["type"]), name(k["name"])) for k in g.kernels], "II")
    lay["kernel_entries"] = [lay["kernels"] + 4 + 8 * i for i in range(len(g.kernels))]
    for key in ("inputs", "outputs", "marked"):
        counted(key, [(t,) for t in getattr(g, key)], "I")
    lay["shapes"] = []
    for t in g.tensors:
        n = len(t["dims"])
        rec = len(out)
        out += struct.pack("<III%dQ%dH%dH" % (n, len(t["pad_begin"]), len(t["pad_end"])),
                           t["dim_count"], t["dtype"], t["format"], *t["dims"],
                           *t["pad_begin"], *t["pad_end"])
        lay["shapes"].append({"record": rec, "dim_count": rec, "dtype": rec + 4,
                              "format": rec + 8, "dims": rec + 12, "pad_begin": rec + 12 + 8 * n,
                              "pad_end": rec + 12 + 10 * n})
    lay["kernel_records"] = []
    for k in g.kernels:
        kl = {"record": len(out)}
        for key in ("preds", "succs", "inputs", "outputs"):
            kl[key] = len(out)
            out += struct.pack("<I%dI" % len(k[key]), len(k[key]), *k[key])
        data, length = k["private"]
        kl["private_length"] = len(out)
        out += struct.pack("<I", length)
        kl["private"] = len(out)
        record = None if k["type"] is None else yncr_records.RECORDS.get(
            k["type"].decode("utf-8", "surrogateescape"))
        kl["isa_mask"] = (len(out) + len(data) - 8
                          if record and record[1] and len(data) >= 8 else None)
        out += data
        lay["kernel_records"].append(kl)
    body_size = len(out) - body
    struct.pack_into("<IIIIIIIIIQ", out, 0, size, len(relocs), 8, string_reloc_offset,
                     g.data_count, len(data_relocs), 4, data_reloc_offset, body_size, body)
    lay["blob_header"] = {k: 4 * i for i, k in enumerate(
        ["string_table_size", "string_reloc_count", "string_reloc_entry_size",
         "string_reloc_offset", "data_count", "data_reloc_count", "data_reloc_entry_size",
         "data_reloc_offset", "body_size", "body_offset"])}
    lay["body"] = body
    lay["body_end"] = len(out)
    return bytes(out), lay


def encode(description, unchecked=False, layout=None):
    """The model file of a description (a dict, or JSON text) as bytes. A dict given as layout
    receives the offsets of the fields a reader checks."""
    data, lay = _encode(description, unchecked)
    if layout is not None:
        layout.clear()
        layout.update(lay)
    return data


def _write_file(data, path):
    import tempfile  # only writers need it; it is slow to import

    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".yncr_model.")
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


def write(description, path, unchecked=False, layout_path=None):
    """Writes the model file of a description to path (whole or not at all), and its layout
    map to layout_path when given."""
    lay = {}
    data = encode(description, unchecked, lay)
    if layout_path is not None:
        _write_file(json.dumps(lay, indent=1).encode() + b"\n", layout_path)
    try:
        _write_file(data, path)
    except BaseException:
        if layout_path is not None:
            try:
                os.unlink(layout_path)
            except OSError:
                pass
        raise


# ---------------------------------------------------------------------------------------------
# Reading back


class _Cursor:
    def __init__(self, data, start, end, what):
        self.data, self.at, self.end, self.what = data, start, end, what

    def take(self, fmt):
        size = struct.calcsize("<" + fmt)
        if self.at + size > self.end:
            raise ModelError("%s: ends inside its data" % self.what)
        values = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += size
        return values

    def counted(self, fmt="I"):
        (n,) = self.take("I")
        if n * struct.calcsize("<" + fmt) > self.end - self.at:
            raise ModelError("%s: a count of %d passes its end" % (self.what, n))
        return [self.take(fmt) for _ in range(n)]


def _range(data, offset, size, what):
    if offset + size > len(data):
        raise ModelError("%s: offset %d + size %d passes the file's %d bytes"
                         % (what, offset, size, len(data)))
    return data[offset:offset + size]


def _text(table, offset):
    if offset >= len(table):
        return None
    end = table.find(b"\0", offset)
    raw = table[offset:] if end < 0 else table[offset:end]
    return raw.decode("utf-8", "surrogateescape")


def _finite_floats(stored, fmt):
    n = len(stored) // struct.calcsize(fmt)
    values = list(struct.unpack("<%d%s" % (n, fmt), stored))
    if any(v != v or v in (float("inf"), float("-inf")) for v in values):
        return None
    return values


def _dump_constant(i, flags, stored, decoded):
    c = {"name": "c%d" % i}
    if flags & FLAG_HALF:
        c["form"] = "half"
        values = _finite_floats(stored, "e") if len(stored) % 2 == 0 else None
        expect = len(stored) // 2 * 4
    elif flags & FLAG_CODEC:
        c["form"] = "codec"
        values = None
        expect = None
    else:
        values = _finite_floats(stored, "f") if len(stored) % 4 == 0 else None
        expect = len(stored)
    if values is not None:
        c["data"] = values
    else:
        c["raw"] = base64.b64encode(stored).decode()
        if c.get("form") == "codec":
            c["count"] = decoded // 4
            expect = decoded // 4 * 4
    if flags not in (0, FLAG_CODEC, FLAG_HALF):
        c["flags"] = flags
    if decoded != expect:
        c["decoded_size"] = decoded
    return c


def dump(data):
    """The description of a model file (bytes)."""
    data = bytes(data)
    if len(data) < HEADER_SIZE or data[:4] != MAGIC:
        raise ModelError("not a compiled-graph model file")
    (version, flags, s_size, s_off, d_count, d_size, d_off, g_count, g_size,
     g_off) = (list(data[4:8]),) + struct.unpack_from("<IIQIIQIIQ", data, 40)
    strings = _range(data, s_off, s_size, "string table")
    if d_count and d_size != DATA_ENTRY_SIZE or g_size != GRAPH_ENTRY_SIZE:
        raise ModelError("table entry sizes %d and %d are not %d and %d"
                         % (d_size, g_size, DATA_ENTRY_SIZE, GRAPH_ENTRY_SIZE))
    desc = {"version": version, "constants": [], "graphs": []}
    entries = []
    for i in range(d_count):
        e_flags, stored_size, decoded, offset = struct.unpack_from(
            "<III4xQ", _range(data, d_off + DATA_ENTRY_SIZE * i, DATA_ENTRY_SIZE,
                              "data entry %d" % i))
        stored = _range(data, offset, stored_size, "data %d" % i)
        entries.append((e_flags, stored_size, decoded))
        desc["constants"].append(_dump_constant(i, e_flags, stored, decoded))
    for i in range(g_count):
        (name, device, b_off, b_size, isa) = struct.unpack_from(
            "<IIQQQ", _range(data, g_off + GRAPH_ENTRY_SIZE * i, GRAPH_ENTRY_SIZE,
                             "graph entry %d" % i))
        compiler = list(data[g_off + GRAPH_ENTRY_SIZE * i + 32:g_off + GRAPH_ENTRY_SIZE * i + 36])
        blob = _range(data, b_off, b_size, "graph %d blob" % i)
        g = {"name": _text(strings, name), "device": device, "isa": isa, "compiler": compiler}
        g.update(_dump_blob(blob, strings, d_count, "graph %d" % i))
        desc["graphs"].append(g)
    return desc


def _dump_blob(blob, strings, file_data_count, what):
    if len(blob) < BLOB_HEADER_SIZE:
        raise ModelError("%s: blob shorter than its header" % what)
    (l_size, sr_count, sr_size, sr_off, l_data, dr_count, dr_size, dr_off, body_size,
     body_off) = struct.unpack_from("<IIIIIIIIIQ", blob, 0)
    out = {}
    if sr_count:
        local = b"".join(_range(strings, off, length, what + " string relocation")
                         for off, length in struct.iter_unpack(
                             "<II", _range(blob, sr_off, 8 * sr_count, what + " relocations")))
        out["string_relocs"] = True
    else:
        local = strings[:l_size]
        if l_size != len(strings):
            out["string_relocs"] = True
    if len(local) != l_size:
        raise ModelError("%s: local string table of %d bytes, %d given"
                         % (what, len(local), l_size))
    if dr_count:
        relocs = [r for (r,) in struct.iter_unpack(
            "<I", _range(blob, dr_off, 4 * dr_count, what + " data relocations"))]
        out["data_relocs"] = ["c%d" % r if r < file_data_count else r for r in relocs]
    elif l_data != file_data_count:
        relocs = []
        out["data_relocs"] = []
    else:
        relocs = None
    body = _range(blob, body_off, body_size, what + " body")
    cur = _Cursor(body, 0, len(body), what + " body")
    tensor_entries = cur.counted("II")
    kernel_entries = cur.counted("II")
    io = {key: [t for (t,) in cur.counted()] for key in ("inputs", "outputs", "marked")}
    t_names = [_text(local, n) for n, _ in tensor_entries]
    k_names = [_text(local, n) for _, n in kernel_entries]

    def ref(index, names):
        if index < len(names) and names[index] is not None and names.count(names[index]) == 1:
            return names[index]
        return index

    tensors = []
    for (name, attribute), t_name in zip(tensor_entries, t_names):
        (n, dtype, fmt) = cur.take("iII")
        if not 1 <= n <= MAX_DIMS:
            raise ModelError("%s: a shape of %d dims" % (what, n))
        dims = list(cur.take("%dq" % n))
        pad_begin = list(cur.take("%dh" % n))
        pad_end = list(cur.take("%dh" % n))
        t = {"name": t_name, "dims": dims}
        if fmt != DEFAULT_FORMAT:
            t["format"] = fmt
        if dtype != DEFAULT_DTYPE:
            t["dtype"] = dtype
        if attribute:
            t["attribute"] = attribute
        if any(pad_begin):
            t["pad_begin"] = pad_begin
        if pad_end != _default_pad_end(dims, fmt):
            t["pad_end"] = pad_end
        tensors.append(t)
    out["tensors"] = tensors
    for key in ("inputs", "outputs", "marked"):
        out[key] = [ref(t, t_names) for t in io[key]]
    kernels = []
    for (type_name, _), k_name in zip(kernel_entries, k_names):
        lists = {key: [v for (v,) in cur.counted()] for key in ("preds", "succs", "inputs",
                                                                "outputs")}
        (length,) = cur.take("I")
        private = bytes(cur.take("%ds" % length)[0])
        k = {"type": _text(local, type_name), "name": k_name}
        for key in ("inputs", "outputs"):
            k[key] = [ref(t, t_names) for t in lists[key]]
        k["_preds"], k["_succs"] = lists["preds"], lists["succs"]
        k.update(_dump_private(k["type"], private, relocs, file_data_count, l_data))
        kernels.append(k)
    out["kernels"] = kernels
    # Edges equal to the producer/consumer ones are left to the writer.
    producers, consumers = {}, {}
    for i, k in enumerate(kernels):
        for t in k["outputs"]:
            producers.setdefault(t, set()).add(i)
        for t in k["inputs"]:
            consumers.setdefault(t, set()).add(i)
    for i, k in enumerate(kernels):
        for key, table, side in (("preds", producers, "inputs"), ("succs", consumers, "outputs")):
            given = k.pop("_" + key)
            derived = sorted({j for t in k[side] for j in table.get(t, ()) if j != i})
            if given != derived:
                k[key] = [ref(j, k_names) for j in given]
    return out


def _dump_private(type_name, private, relocs, file_data_count, local_count):
    record = yncr_records.RECORDS.get(type_name)
    raw = {"private": base64.b64encode(private).decode()}
    if record is None:
        return raw
    fields, masked = record
    size, at = 8 if masked else 0, 0
    for _, width, kind in fields:
        if kind == "ints" and at + 4 <= len(private):
            width = 4 + 4 * struct.unpack_from("<I", private, at)[0]
        elif kind == "floats":
            width = 0
        size += width
        at += width
    listed = len(private) - size  # bytes of a "floats" field, the last one
    if listed < 0 or (listed and not (fields and fields[-1][2] == "floats" and listed % 4 == 0)):
        return raw
    params, at = {}, 0
    for name, width, kind in fields:
        if kind == "floats":
            params[name] = list(struct.unpack("<%df" % (listed // 4), private[at:at + listed]))
            at += listed
            continue
        if kind == "ints":
            (n,) = struct.unpack_from("<I", private, at)
            params[name] = list(struct.unpack_from("<%di" % n, private, at + 4))
            at += 4 + 4 * n
            continue
        chunk = private[at:at + width]
        at += width
        if kind == "float":
            (v,) = struct.unpack("<f", chunk)
        else:
            signed = kind in ("int", "index_or_none")
            fmt = _INT_FORMATS[width]
            (v,) = struct.unpack("<" + (fmt if signed else fmt.upper()), chunk)
            if kind == "index_or_none" and v == -1:
                v = None
            elif kind.startswith("index") and 0 <= v < local_count:
                file_index = v if relocs is None else relocs[v]
                if file_index < file_data_count:
                    v = "c%d" % file_index
        params[name] = v
    result = {}
    if fields:
        result["params"] = params
    if masked:
        (mask,) = struct.unpack("<Q", private[at:at + 8])
        if mask != DEFAULT_ISA_MASK:
            result["isa_mask"] = mask
    # Only a form that writes the same bytes back stands in for the raw block.
    mapping = list(range(local_count)) if relocs is None else relocs

    def local_data(ref, what):
        return ref if _is_int(ref) else mapping.index(int(ref[1:]))

    try:
        again = encode_params(record, params, "", local_data, True)
        if masked:
            again += struct.pack("<Q", mask)
    except (ModelError, ValueError):
        return raw
    return result if again == private else raw


def _usage():
    sys.stderr.write("usage: yncr_model.py [--unchecked] [--layout MAP.json] DESCRIPTION "
                     "OUTPUT | --dump FILE\n")
    return 2


def _run(args):
    if args and args[0] == "--dump":
        if len(args) != 2:
            return _usage()
        with open(args[1], "rb") as f:
            text = json.dumps(dump(f.read()), indent=1)
        sys.stdout.write(text + "\n")
        return 0
    unchecked, layout = False, None
    while args and args[0] in ("--unchecked", "--layout"):
        if args[0] == "--unchecked":
            unchecked, args = True, args[1:]
        elif len(args) < 2:
            return _usage()
        else:
            layout, args = args[1], args[2:]
    if len(args) != 2:
        return _usage()
    source, output = args
    if source == "-":
        text = sys.stdin.read()
    else:
        with open(source, "r", encoding="utf-8") as f:
            text = f.read()
    write(text, output, unchecked, layout)
    return 0


def main(argv):
    try:
        return _run(argv[1:])
    except (ModelError, OSError, UnicodeDecodeError) as e:
        sys.stderr.write("yncr_model: %s\n" % str(e).replace("\n", " "))
    except Exception as e:  # a description or file shape this tool did not foresee
        sys.stderr.write("yncr_model: cannot handle this input: %s: %s\n"
                         % (type(e).__name__, str(e).replace("\n", " ")))
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
