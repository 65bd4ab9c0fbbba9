"""Writes small caffe networks (prototxt and caffemodel) and runs them through OpenCV's DNN module,
keeping, for each case, the description, the input, the weight blobs and every top OpenCV computes.

A case is a function returning (input shape, layer texts, [(layer, [blob arrays])], [top names])
and optionally a fifth item, the input array; a top of a layer with several tops is given as
(top, layer, index). write_cases(folder, cases) fills the folder with
cases.txt (one case name a line) and per case <case>.prototxt and <case>.manifest with lines
"input <file>", "blob <layer> <file>" and "top <name> <file>"; the files hold float32 values in
the plain order.
"""
import os

import cv2
import numpy as np


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def field(number, payload):
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def blob_proto(values):
    # BlobProto: shape (7) of dims (1), then data (5) packed.
    dims = b"".join(varint(1 << 3) + varint(d) for d in values.shape)
    return field(7, dims) + field(5, values.astype("<f4").tobytes())


def caffemodel(layers):
    # NetParameter.layer (100): name (1) and blobs (7); OpenCV takes the settings from the text.
    out = b""
    for name, blobs in layers:
        out += field(100, field(1, name.encode()) + b"".join(field(7, blob_proto(b)) for b in blobs))
    return out


def describe(shape, layers):
    text = 'input: "data" ' + " ".join("input_dim: %d" % d for d in shape) + "\n"
    return text + "\n".join(layers) + "\n"


class Uniform:
    def __init__(self, seed):
        self.rng = np.random.default_rng(seed)

    def __call__(self, shape, lo=-2.0, hi=2.0):
        return self.rng.uniform(lo, hi, size=shape).astype(np.float32)


def write_case(folder, name, text, model_bytes, blobs, tops, x):
    """Writes the description and the model, runs them through OpenCV and writes the manifest."""
    prototxt = os.path.join(folder, name + ".prototxt")
    model = os.path.join(folder, name + ".caffemodel")
    with open(prototxt, "w") as f:
        f.write(text)
    with open(model, "wb") as f:
        f.write(model_bytes)
    net = cv2.dnn.readNetFromCaffe(prototxt, model)
    net.setPreferableBackend(cv2.dnn.DNN_BACKEND_OPENCV)
    net.setInput(x)
    # A top of a layer with several tops is named (top, layer, index).
    layers_out = net.forwardAndRetrieve([t[1] if isinstance(t, tuple) else t for t in tops])
    outs = [o[t[2]] if isinstance(t, tuple) else o[0] for t, o in zip(tops, layers_out)]
    tops = [t[0] if isinstance(t, tuple) else t for t in tops]
    lines = []
    path = name + ".input.f32"
    x.tofile(os.path.join(folder, path))
    lines.append("input " + path)
    for layer, values in blobs:
        for i, b in enumerate(values):
            path = "%s.%s.%d.f32" % (name, layer, i)
            b.tofile(os.path.join(folder, path))
            lines.append("blob %s %s" % (layer, path))
    for top, out in zip(tops, outs):
        path = "%s.%s.out.f32" % (name, top)
        np.asarray(out, np.float32).tofile(os.path.join(folder, path))
        lines.append("top %s %s" % (top, path))
    with open(os.path.join(folder, name + ".manifest"), "w") as f:
        f.write("\n".join(lines) + "\n")


def write_case_list(folder, names):
    with open(os.path.join(folder, "cases.txt"), "w") as f:
        f.write("\n".join(names) + "\n")


def write_cases(folder, cases, uniform):
    os.makedirs(folder, exist_ok=True)
    for name, build in cases.items():
        case = build()
        shape, layers, blobs, tops = case[:4]
        x = case[4] if len(case) > 4 else uniform(shape)
        write_case(folder, name, describe(shape, layers), caffemodel(blobs), blobs, tops, x)
    write_case_list(folder, list(cases))
