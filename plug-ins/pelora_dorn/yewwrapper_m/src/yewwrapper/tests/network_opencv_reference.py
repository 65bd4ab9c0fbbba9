"""Writes two small whole caffe networks (a VGG-like stack and a residual one) with seeded weights
through the schema's Python module, runs them through OpenCV's DNN module at batch 1 and 3, and
writes the results in the manifest layout of caffe_opencv_oracle.py.

Usage: network_opencv_reference.py <folder of caffe_full_pb2.py> <folder>. Each case's
<case>.caffemodel is the whole NetParameter (description and blobs), the message the net op
carries; <case>.prototxt is the same description without blobs. The folder also receives
residual_224.prototxt, the residual network at 1 x 3 x 224 x 224 for the benchmark, whose weights
are those of residual_b1.caffemodel.
"""
import os
import sys

sys.path.insert(0, sys.argv[1])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import numpy as np  # noqa: E402
from google.protobuf import text_format  # noqa: E402

import caffe_full_pb2  # noqa: E402
import caffe_opencv_oracle as reference  # noqa: E402

rng = np.random.default_rng(20261218)


def conv(name, bottom, out, k, stride=1, pad=0):
    return ('layer { name: "%s" type: "Convolution" bottom: "%s" top: "%s" convolution_param '
            "{ num_output: %d kernel_size: %d stride: %d pad: %d } }"
            % (name, bottom, name, out, k, stride, pad))


def layer(name, kind, bottoms, params=""):
    if isinstance(bottoms, str):
        bottoms = [bottoms]
    tops = " ".join('bottom: "%s"' % b for b in bottoms)
    return 'layer { name: "%s" type: "%s" %s top: "%s" %s }' % (name, kind, tops, name, params)


def weights(shape, fan_in):
    # Scaled to keep activations near unit size through the stack.
    return rng.uniform(-1.0, 1.0, size=shape).astype(np.float32) * np.float32(1.5 / np.sqrt(fan_in))


def conv_blobs(name, cin, out, k):
    return (name, [weights((out, cin, k, k), cin * k * k), weights((out,), cin * k * k)])


def vgg():
    layers, blobs, c = [], [], 3
    bottom = "data"
    for i, out in enumerate([8, 12, 16], 1):
        layers += [conv("conv%d" % i, bottom, out, 3, pad=1),
                   layer("relu%d" % i, "ReLU", "conv%d" % i),
                   layer("pool%d" % i, "Pooling", "relu%d" % i,
                         "pooling_param { pool: MAX kernel_size: 2 stride: 2 }")]
        blobs.append(conv_blobs("conv%d" % i, c, out, 3))
        bottom, c = "pool%d" % i, out
    # 16 x 16 in: 2 x 2 left after three poolings.
    layers += [layer("fc", "InnerProduct", bottom, "inner_product_param { num_output: 10 }"),
               layer("prob", "Softmax", "fc")]
    blobs.append(("fc", [weights((10, c * 4), c * 4), weights((10,), c * 4)]))
    return (3, 16, 16), layers, blobs, ["prob"]


def residual():
    c = 8
    layers = [conv("conv1", "data", c, 3, pad=1), layer("prelu1", "PReLU", "conv1")]
    blobs = [conv_blobs("conv1", 3, c, 3),
             ("prelu1", [rng.uniform(0.05, 0.4, size=c).astype(np.float32)])]
    # Block one keeps the size: conv, TanH, conv, sum with the shortcut, ReLU.
    layers += [conv("b1c1", "prelu1", c, 3, pad=1), layer("b1tanh", "TanH", "b1c1"),
               conv("b1c2", "b1tanh", c, 3, pad=1),
               layer("b1sum", "Eltwise", ["prelu1", "b1c2"], "eltwise_param { operation: SUM }"),
               layer("b1relu", "ReLU", "b1sum")]
    blobs += [conv_blobs("b1c1", c, c, 3), conv_blobs("b1c2", c, c, 3)]
    # Block two halves the size and widens; the shortcut is a strided 1 x 1 projection.
    w = 12
    layers += [conv("b2c1", "b1relu", w, 3, stride=2, pad=1), layer("b2sig", "Sigmoid", "b2c1"),
               conv("b2c2", "b2sig", w, 3, pad=1), conv("b2proj", "b1relu", w, 1, stride=2),
               layer("b2sum", "Eltwise", ["b2c2", "b2proj"],
                     "eltwise_param { operation: SUM coeff: 1.0 coeff: 0.5 }"),
               layer("b2pow", "Power", "b2sum", "power_param { power: 2 scale: 0.5 shift: 1.0 }"),
               layer("drop", "Dropout", "b2pow", "dropout_param { dropout_ratio: 0.3 }"),
               layer("gpool", "Pooling", "drop", "pooling_param { pool: AVE global_pooling: true }"),
               layer("fc", "InnerProduct", "gpool", "inner_product_param { num_output: 10 }")]
    blobs += [conv_blobs("b2c1", c, w, 3), conv_blobs("b2c2", w, w, 3),
              conv_blobs("b2proj", c, w, 1), ("fc", [weights((10, w), w), weights((10,), w)])]
    return (3, 12, 12), layers, blobs, ["fc"]


def whole_net(text, blobs):
    net = caffe_full_pb2.NetParameter()
    text_format.Parse(text, net)
    by_name = {l.name: l for l in net.layer}
    for name, values in blobs:
        for v in values:
            blob = by_name[name].blobs.add()
            blob.shape.dim.extend(v.shape)
            blob.data.extend(v.ravel().tolist())
    return net.SerializeToString()


def main():
    folder = sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    names = []
    for kind, build in (("vgg", vgg), ("residual", residual)):
        chw, layers, blobs, tops = build()
        for batch in (1, 3):
            shape = (batch,) + chw
            text = reference.describe(shape, layers)
            name = "%s_b%d" % (kind, batch)
            x = rng.uniform(-1.0, 1.0, size=shape).astype(np.float32)
            reference.write_case(folder, name, text, whole_net(text, blobs), blobs, tops, x)
            names.append(name)
        if kind == "residual":
            with open(os.path.join(folder, "residual_224.prototxt"), "w") as f:
                f.write(reference.describe((1, 3, 224, 224), layers))
    reference.write_case_list(folder, names)


if __name__ == "__main__":
    main()
