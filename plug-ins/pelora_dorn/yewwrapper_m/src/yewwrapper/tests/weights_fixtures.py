"""Writes weights containers with seeded weights and what a reader must return from them.

Usage: weights_fixtures.py <out dir>

For each container <name>.ywc it writes <name>.expect, one line per layer name in byte order:
"<name> <count> <hex bits of each float>", the layer's blobs joined in blob order."""
import os
import random
import struct
import sys

out_dir = sys.argv[1]
os.makedirs(out_dir, exist_ok=True)
rng = random.Random(20261217)


def floats(n):
    """n float bit patterns: mostly ordinary values, some arbitrary bits (NaNs, denormals)."""
    bits = []
    for i in range(n):
        if i % 7 == 3:
            bits.append(rng.getrandbits(32))
        else:
            bits.append(struct.unpack("<I", struct.pack("<f", rng.uniform(-4.0, 4.0)))[0])
    return bits


def pack_floats(bits):
    return struct.pack("<%dI" % len(bits), *bits)


def write(name, data, layers):
    with open(os.path.join(out_dir, name + ".ywc"), "wb") as f:
        f.write(data)
    with open(os.path.join(out_dir, name + ".expect"), "w") as f:
        for layer in sorted(layers, key=lambda n: n.encode()):
            bits = layers[layer]
            f.write("%s %d %s\n" % (layer, len(bits), " ".join("%08x" % b for b in bits)))


def flat():
    layers = {"conv1": floats(27), "conv1_b": floats(3), "fc": floats(1000), "a": floats(1),
              "empty": []}
    order = ["fc", "conv1", "empty", "conv1_b", "a"]
    data = bytes([6, 0, 0, 0]) + struct.pack("<II", 0x12345678, len(order))
    for n in order:
        data += n.encode() + b"\0" + struct.pack("<I", len(layers[n]))
    for n in order:
        data += pack_floats(layers[n])
    write("flat", data, layers)


def sectioned():
    # Records: (name index, blob sizes). Name indices point into the string table.
    names = ["conv_a", "bn", "ip", "nothing"]
    records = [(2, [3, 2]), (0, [16, 4, 1]), (3, []), (1, [64])]
    blobs = {i: [floats(s) for s in sizes] for i, sizes in records}
    layers = {names[i]: [b for blob in blobs[i] for b in blob] for i, _ in records}

    strings = b"".join(n.encode() + b"\0" for n in names)
    index = b"".join(struct.pack("<II", i, len(sizes)) + struct.pack("<%dI" % len(sizes), *sizes)
                     for i, sizes in records)
    run = b"".join(pack_floats(blob) for i, _ in records for blob in blobs[i])

    # Layout: header, the float run, the blob index, the string table, then both tables last,
    # so that every part is reached by its offset rather than by reading on.
    header_size = 32
    run_at = header_size + 12  # a gap of unused bytes before the run
    index_at = run_at + len(run)
    strings_at = index_at + len(index) + 3
    sections_at = strings_at + len(strings)
    sections = [(9, 0, 0, 0, 0), (1, strings_at, len(strings), len(names), 0),
                (2, index_at, len(index), len(records), 0)]
    section_bytes = b"".join(struct.pack("<5I", *s) for s in sections)
    data_at = sections_at + len(section_bytes)
    entries = [(5, 0, 0, 0), (3, run_at, 0, 0)]
    data_bytes = b"".join(struct.pack("<4I", *e) for e in entries)

    header = bytes([6, 1, 0, 0]) + struct.pack("<7I", 0, sections_at, len(sections), 20, data_at,
                                                len(entries), 16)
    out = bytearray(header)
    out += b"\xee" * (run_at - len(out)) + run + index + b"\xee" * 3 + strings
    out += section_bytes + data_bytes
    assert len(header) == header_size
    write("sectioned", bytes(out), layers)


flat()
sectioned()
