"""Runs small caffe networks of normalisation layers through OpenCV's DNN module and writes, for
each case, the description, the input, the weight blobs and every top OpenCV computes.

Usage: normalisation_opencv_reference.py <folder>. The folder receives cases.txt (one case name a
line) and per case <case>.prototxt and <case>.manifest with lines "input <file>", "blob <layer>
<file>" and "top <name> <file>" (the network's output: the engine recycles the memory of the
tops before it); the files hold float32 values in the plain order.
"""
import os
import sys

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


rng = np.random.default_rng(20261217)


def uniform(shape, lo=-2.0, hi=2.0):
    return rng.uniform(lo, hi, size=shape).astype(np.float32)


def bn_scale_lrn():
    C = 5
    layers = [
        'layer { name: "bn" type: "BatchNorm" bottom: "data" top: "bn" '
        "batch_norm_param { use_global_stats: true eps: 1e-5 } }",
        'layer { name: "sc" type: "Scale" bottom: "bn" top: "sc" scale_param { bias_term: true } }',
        'layer { name: "lrn" type: "LRN" bottom: "sc" top: "lrn" '
        "lrn_param { local_size: 3 alpha: 0.2 beta: 0.75 } }",
    ]
    blobs = [
        ("bn", [uniform(C), uniform(C, 0.2, 3.0), np.array([1.5], np.float32)]),
        ("sc", [uniform(C), uniform(C)]),
    ]
    return (2, C, 4, 6), layers, blobs, ["lrn"]


def batch_norm():
    C = 17
    layers = [
        'layer { name: "bn" type: "BatchNorm" bottom: "data" top: "bn" '
        "batch_norm_param { eps: 0.001 } }",
    ]
    blobs = [("bn", [uniform(C), uniform(C, 0.2, 3.0), np.array([0.5], np.float32)])]
    return (3, C, 1, 5), layers, blobs, ["bn"]


def lrn_within():
    layers = [
        'layer { name: "lrn" type: "LRN" bottom: "data" top: "lrn" '
        "lrn_param { norm_region: WITHIN_CHANNEL local_size: 3 alpha: 0.3 beta: 0.6 } }"
    ]
    return (1, 3, 5, 7), layers, [], ["lrn"]


def lrn_across_wide():
    # OpenCV takes its bias from a setting the caffe importer does not fill from k, so k stays 1
    # here; the plain reference covers other values.
    layers = [
        'layer { name: "lrn" type: "LRN" bottom: "data" top: "lrn" '
        "lrn_param { local_size: 5 alpha: 0.1 beta: 0.75 } }"
    ]
    return (2, 7, 3, 3), layers, [], ["lrn"]


def write_case(folder, name, shape, text, model_bytes, blobs, tops, x=None):
    """Writes the description and the model, runs them through OpenCV and writes the manifest."""
    prototxt = os.path.join(folder, name + ".prototxt")
    model = os.path.join(folder, name + ".caffemodel")
    with open(prototxt, "w") as f:
        f.write(text)
    with open(model, "wb") as f:
        f.write(model_bytes)
    net = cv2.dnn.readNetFromCaffe(prototxt, model)
    net.setPreferableBackend(cv2.dnn.DNN_BACKEND_OPENCV)
    if x is None:
        x = uniform(shape)
    net.setInput(x)
    outs = net.forward(tops)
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


def write_cases(folder, names):
    with open(os.path.join(folder, "cases.txt"), "w") as f:
        f.write("\n".join(names) + "\n")


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    cases = {"bn_scale_lrn": bn_scale_lrn, "batch_norm": batch_norm, "lrn_within": lrn_within,
             "lrn_across_wide": lrn_across_wide}
    for name, build in cases.items():
        shape, layers, blobs, tops = build()
        write_case(folder, name, shape, describe(shape, layers), caffemodel(blobs), blobs, tops)
    write_cases(folder, cases)


if __name__ == "__main__":
    main()
