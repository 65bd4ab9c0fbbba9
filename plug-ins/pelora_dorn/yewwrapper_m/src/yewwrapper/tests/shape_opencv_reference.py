"""Runs small caffe networks of shape and data-movement layers through OpenCV's DNN module (see
caffe_opencv_oracle.py for what the folder receives). The pieces of a Slice are concatenated in
another order, so a Concat that keeps its bottoms' order would not pass by chance.

Usage: shape_opencv_reference.py <folder>.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from caffe_opencv_oracle import Uniform, write_cases  # noqa: E402

uniform = Uniform(20261219)


def slice_layer(name, bottom, axis, points, tops):
    text = 'layer { name: "%s" type: "Slice" bottom: "%s" ' % (name, bottom)
    text += " ".join('top: "%s"' % t for t in tops)
    text += " slice_param { axis: %d %s } }" % (axis, " ".join("slice_point: %d" % p for p in points))
    return text


def concat_layer(name, bottoms, axis):
    return ('layer { name: "%s" type: "Concat" %s top: "%s" concat_param { axis: %d } }'
            % (name, " ".join('bottom: "%s"' % b for b in bottoms), name, axis))


def concat_channels():
    layers = [slice_layer("s", "data", 1, [1], ["a", "b"]), concat_layer("cat", ["b", "a"], 1)]
    return (2, 3, 4, 5), layers, [], ["cat"]


def concat_rows():
    layers = [slice_layer("s", "data", 2, [1, 3], ["a", "b", "c"]),
              concat_layer("cat", ["c", "a", "b"], 2)]
    return (2, 3, 5, 3), layers, [], ["cat"]


def slice_columns():
    layers = [slice_layer("s", "data", 3, [2, 3], ["a", "b", "c"])]
    return (1, 2, 3, 7), layers, [], [("a", "s", 0), ("b", "s", 1), ("c", "s", 2)]


def flatten():
    layers = ['layer { name: "fl" type: "Flatten" bottom: "data" top: "fl" '
              "flatten_param { axis: 2 } }"]
    return (2, 3, 4, 5), layers, [], ["fl"]


def permute():
    layers = ['layer { name: "pa" type: "Permute" bottom: "data" top: "pa" '
              "permute_param { order: 0 3 order: 1 order: 2 } }".replace("0 3", "0 order: 3"),
              'layer { name: "pb" type: "Permute" bottom: "data" top: "pb" '
              "permute_param { order: 1 order: 0 order: 2 order: 3 } }"]
    return (2, 3, 4, 5), layers, [], ["pa", "pb"]


def reshape():
    layers = ['layer { name: "ra" type: "Reshape" bottom: "data" top: "ra" '
              "reshape_param { shape { dim: 0 dim: -1 dim: 4 } } }",
              'layer { name: "rb" type: "Reshape" bottom: "data" top: "rb" '
              "reshape_param { shape { dim: 0 dim: 0 dim: -1 } } }"]
    return (2, 3, 4, 5), layers, [], ["ra", "rb"]


def split():
    layers = ['layer { name: "sp" type: "Split" bottom: "data" top: "x" top: "y" }']
    # OpenCV keeps one output for the copies; both tops must equal it.
    return (2, 3, 2, 3), layers, [], [("x", "sp", 0), ("y", "sp", 0)]


def main():
    cases = {"concat_channels": concat_channels, "concat_rows": concat_rows,
             "slice_columns": slice_columns, "flatten": flatten,
             "permute": permute, "reshape": reshape, "split": split}
    write_cases(sys.argv[1], cases, uniform)


if __name__ == "__main__":
    main()
