"""Random UTF-8 and UTF-16 inputs with the results of Python's strict codecs, one case a line.

    utf_cases.py SEED COUNT

prints COUNT lines of each form:
    u8 <input bytes in hex> ok <UTF-16 units, 4 hex digits each>   or   u8 <hex> fail
    u16 <input units, 4 hex digits each> ok <UTF-8 bytes in hex>   or   u16 <hex> fail
An empty hex field is written as "-".
"""
import random
import struct
import sys


def utf8_piece(rng):
    kind = rng.randrange(12)
    if kind == 0:
        return bytes([rng.randrange(0x80)])
    if kind == 1:  # any scalar value, well formed
        while True:
            cp = rng.choice([rng.randrange(0x80, 0x800), rng.randrange(0x800, 0x10000),
                             rng.randrange(0x10000, 0x110000)])
            if not 0xD800 <= cp <= 0xDFFF:
                return chr(cp).encode("utf-8")
    if kind == 2:  # the boundaries of each length
        cp = rng.choice([0, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000,
                         0x10FFFF])
        return chr(cp).encode("utf-8")
    if kind == 3:  # a well-formed sequence cut short
        seq = chr(rng.choice([0xE9, 0x20AC, 0x6F22, 0x1F600, 0x10FFFF])).encode("utf-8")
        return seq[:rng.randrange(1, len(seq))]
    if kind == 4:  # an encoded surrogate
        return bytes([0xED, rng.randrange(0xA0, 0xC0), rng.randrange(0x80, 0xC0)])
    if kind == 5:  # overlong forms
        return rng.choice([bytes([rng.choice([0xC0, 0xC1]), rng.randrange(0x80, 0xC0)]),
                           bytes([0xE0, rng.randrange(0x80, 0xA0), rng.randrange(0x80, 0xC0)]),
                           bytes([0xF0, rng.randrange(0x80, 0x90), rng.randrange(0x80, 0xC0),
                                  rng.randrange(0x80, 0xC0)])])
    if kind == 6:  # above U+10FFFF
        return bytes([rng.randrange(0xF4, 0xF8), rng.randrange(0x80, 0xC0),
                      rng.randrange(0x80, 0xC0), rng.randrange(0x80, 0xC0)])
    if kind == 7:  # a lead byte with a random second byte
        return bytes([rng.randrange(0xC0, 0x100), rng.randrange(0x100)])
    # plain text mostly, so that long well-formed inputs occur
    return "".join(rng.choice("aZ09 é€漢😀\u0000") for _ in range(rng.randrange(1, 20))).encode(
        "utf-8")


def utf16_piece(rng):
    kind = rng.randrange(8)
    if kind == 0:
        return [rng.randrange(0xD800, 0xDC00), rng.randrange(0xDC00, 0xE000)]
    if kind == 1:
        return [rng.randrange(0xD800, 0xDC00)]
    if kind == 2:
        return [rng.randrange(0xDC00, 0xE000)]
    if kind == 3:
        return [rng.randrange(0x10000)]
    if kind == 4:
        return [rng.choice([0, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF])]
    return [rng.choice([0x41, 0xE9, 0x20AC, 0x6F22, 0x0]) for _ in range(rng.randrange(1, 20))]


def hexbytes(b):
    return b.hex() or "-"


def hexunits(units):
    return "".join("%04x" % u for u in units) or "-"


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        data = b"".join(utf8_piece(rng) for _ in range(rng.randrange(0, 6)))
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            out.append("u8 %s fail" % hexbytes(data))
            continue
        encoded = text.encode("utf-16-le")
        units = struct.unpack("<%dH" % (len(encoded) // 2), encoded)
        out.append("u8 %s ok %s" % (hexbytes(data), hexunits(units)))
    for _ in range(count):
        units = [u for _ in range(rng.randrange(0, 6)) for u in utf16_piece(rng)]
        try:
            text = struct.pack("<%dH" % len(units), *units).decode("utf-16-le")
        except UnicodeDecodeError:
            out.append("u16 %s fail" % hexunits(units))
            continue
        out.append("u16 %s ok %s" % (hexunits(units), hexbytes(text.encode("utf-8"))))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
