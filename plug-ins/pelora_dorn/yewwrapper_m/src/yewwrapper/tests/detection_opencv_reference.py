"""Runs a small single-shot detector head (two feature maps, default boxes with flip and clip,
Permute/Flatten/Concat, Softmax, DetectionOutput) through OpenCV's DNN module (see
caffe_opencv_oracle.py for what the folder receives): one case keeps the default boxes, one the
detections.

Usage: detection_opencv_reference.py <folder>.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from caffe_opencv_oracle import Uniform, write_cases  # noqa: E402

uniform = Uniform(20261218)

CLASSES = 3
PRIORS = 4  # per cell: the min square, the max square, ratio 2 and its flip 1/2
MAPS = [("f1", 8, 16), ("f2", 12, 24)]  # feature, min_size, max_size


def conv(name, bottom, out, stride=1):
    return ('layer { name: "%s" type: "Convolution" bottom: "%s" top: "%s" '
            "convolution_param { num_output: %d kernel_size: 3 pad: 1 stride: %d } }"
            % (name, bottom, name, out, stride))


def trunk():
    layers = [conv("f1", "data", 4, 2), conv("f2", "f1", 4, 2)]
    blobs = [("f1", [uniform((4, 3, 3, 3), -0.5, 0.5), uniform(4, -0.1, 0.1)]),
             ("f2", [uniform((4, 4, 3, 3), -0.5, 0.5), uniform(4, -0.1, 0.1)])]
    return layers, blobs


def priors(maps):
    layers = []
    for f, lo, hi in maps:
        layers.append('layer { name: "%s_p" type: "PriorBox" bottom: "%s" bottom: "data" '
                      'top: "%s_p" prior_box_param { min_size: %d max_size: %d aspect_ratio: 2 '
                      "flip: true clip: true variance: 0.1 variance: 0.1 variance: 0.2 "
                      "variance: 0.2 } }" % (f, f, f, lo, hi))
    if len(maps) == 1:
        return layers
    # The boxes are three dims here and in OpenCV: OpenCV joins them on axis 2, our Concat counts
    # axes of four dims. On four dims both name the same axis.
    for f, _, _ in maps:
        layers.append('layer { name: "%s_p4" type: "Reshape" bottom: "%s_p" top: "%s_p4" '
                      "reshape_param { shape { dim: 1 dim: 1 dim: 2 dim: -1 } } }" % (f, f, f))
    layers.append('layer { name: "pri" type: "Concat" bottom: "f1_p4" bottom: "f2_p4" '
                  'top: "pri" concat_param { axis: 3 } }')
    return layers


def head(kind, per_prior, maps):
    layers = []
    for f, _, _ in maps:
        n = "%s_%s" % (f, kind)
        layers += [
            conv(n, f, PRIORS * per_prior),
            'layer { name: "%s_perm" type: "Permute" bottom: "%s" top: "%s_perm" '
            "permute_param { order: 0 order: 2 order: 3 order: 1 } }" % (n, n, n),
            'layer { name: "%s_flat" type: "Flatten" bottom: "%s_perm" top: "%s_flat" '
            "flatten_param { axis: 1 } }" % (n, n, n),
        ]
    layers.append('layer { name: "%s" type: "Concat" %s top: "%s" concat_param { axis: 1 } }'
                  % (kind, " ".join('bottom: "%s_%s_flat"' % (f, kind) for f, _, _ in maps), kind))
    return layers


def head_blobs(kind, per_prior, scale, maps, channels=4):
    blobs = []
    for f, _, _ in maps:
        out = PRIORS * per_prior
        bias = uniform(out, -scale, scale)
        if kind == "conf":
            # The ratio boxes take their height from the max size here, where OpenCV takes the
            # min size: their scores stay with the background so no detection rests on them.
            for p in (2, 3):
                bias[p * CLASSES] = 30.0
        blobs.append(("%s_%s" % (f, kind), [uniform((out, channels, 3, 3), -scale, scale), bias]))
    return blobs


def default_boxes():
    layers, blobs = trunk()
    return (1, 3, 32, 32), layers + priors(MAPS), blobs, ["pri"]


def detections():
    layers, blobs = trunk()
    # Detections read the boxes as OpenCV lays them out (three dims, 2 rows), which our Concat
    # cannot join on the same axis: one map of boxes, the heads still joined by Concat.
    maps = MAPS[:1]
    layers += priors(maps) + head("loc", 4, maps) + head("conf", CLASSES, maps)
    layers += [
        'layer { name: "conf_r" type: "Reshape" bottom: "conf" top: "conf_r" '
        "reshape_param { shape { dim: 0 dim: -1 dim: %d } } }" % CLASSES,
        'layer { name: "conf_s" type: "Softmax" bottom: "conf_r" top: "conf_s" '
        "softmax_param { axis: 2 } }",
        'layer { name: "conf_f" type: "Flatten" bottom: "conf_s" top: "conf_f" '
        "flatten_param { axis: 1 } }",
        'layer { name: "det" type: "DetectionOutput" bottom: "loc" bottom: "conf_f" '
        'bottom: "f1_p" top: "det" detection_output_param { num_classes: %d '
        "share_location: true background_label_id: 0 nms_param { nms_threshold: 0.45 "
        "top_k: 40 } code_type: CENTER_SIZE keep_top_k: 30 confidence_threshold: 0.4 } }"
        % CLASSES,
    ]
    blobs += head_blobs("loc", 4, 0.1, maps) + head_blobs("conf", CLASSES, 0.1, maps)
    return (1, 3, 32, 32), layers, blobs, ["det"]


def main():
    write_cases(sys.argv[1], {"default_boxes": default_boxes, "detections": detections}, uniform)


if __name__ == "__main__":
    main()
