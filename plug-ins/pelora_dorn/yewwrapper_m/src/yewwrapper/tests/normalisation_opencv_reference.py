"""Runs small caffe networks of normalisation layers through OpenCV's DNN module (see
caffe_opencv_oracle.py for what the folder receives). Only the network's outputs are kept as tops:
the engine recycles the memory of the tops before them.

Usage: normalisation_opencv_reference.py <folder>.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from caffe_opencv_oracle import Uniform, write_cases  # noqa: E402

uniform = Uniform(20261217)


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


def main():
    cases = {"bn_scale_lrn": bn_scale_lrn, "batch_norm": batch_norm, "lrn_within": lrn_within,
             "lrn_across_wide": lrn_across_wide}
    write_cases(sys.argv[1], cases, uniform)


if __name__ == "__main__":
    main()
