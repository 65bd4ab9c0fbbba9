"""Writes a NetParameter with the protobuf Python runtime, from classes compiled by protoc out of
the same caffe_full.proto, for the C++ side to read back (peer_test.cc checks the same values).

usage: peer_writer.py <dir holding caffe_full_pb2.py> <output file>
       peer_writer.py <dir holding caffe_full_pb2.py> --model <output dir>

The second form writes one small network three ways for the layer library's model tests:
model.bin (a NetParameter with its weights in the blobs), model.txt (the same description as a
text parameter map) and model.ywc (the same weights in a flat weights container).
"""
import os
import struct
import sys

sys.path.insert(0, sys.argv[1])
import caffe_full_pb2 as caffe  # noqa: E402


def conv_layer(net):
    layer = net.layer.add(name="conv1", type="Convolution", bottom=["data"], top=["conv1"])
    layer.param.add(lr_mult=1.0, decay_mult=1.0)
    layer.param.add(lr_mult=2.0, decay_mult=0.0, name="shared_bias")
    conv = layer.convolution_param
    conv.num_output = 4
    conv.kernel_size = 3
    conv.pad_h = 1
    conv.ForwardAlgo = caffe.ConvolutionParameter.YEW_CONVOLUTION_FORWARD_ALGO_NONE
    conv.weight_filler.type = "xavier"
    conv.quantize_param.step = 0.5
    conv.perchannel_quantize_param.add(zero_point=3)
    weights = layer.blobs.add()
    weights.shape.dim.extend([4, 3, 3, 3])
    weights.data.extend([(i - 54) / 8.0 for i in range(108)])
    layer.blobs.add(num=-1).shape.dim.append(4)
    layer.blobs[1].data.extend([0.25, -0.5, 1e-30, 3.0e38])


def build():
    net = caffe.NetParameter(name="peer-net \u00e9")
    net.input.append("data")
    net.input_shape.add().dim.extend([1, 3, 8, 8])
    net.state.phase = caffe.TEST
    net.state.stage.append("deploy")

    conv_layer(net)
    net.layer.add(name="relu1", type="ReLU", bottom=["conv1"], top=["conv1"]).relu_param.negative_slope = 0.1
    pool = net.layer.add(name="pool1", type="Pooling", bottom=["conv1"], top=["pool1"]).pooling_param
    pool.pool = caffe.PoolingParameter.AVE
    pool.kernel_size = 2
    pool.stride = 2
    ip = net.layer.add(name="fc", type="InnerProduct", bottom=["pool1"], top=["fc"])
    ip.inner_product_param.num_output = 10
    ip.forward_precision = caffe.LayerParameter.INT8
    ip.top_data_type = "INT8"
    ip.quantize_param.add(type="per_tensor", range_min=-1.0, range_max=1.0)
    scale = net.layer.add(name="scale", type="Scale", bottom=["fc"], top=["fc"])
    scale.scale_param.bias_term = True
    scale.scale_param.axis = -1
    net.layer.add(name="clip", type="Clip", bottom=["fc"], top=["fc"]).clip_param.SetInParent()
    eltwise = net.layer.add(name="sum", type="Eltwise", bottom=["fc", "fc"], top=["sum"])
    eltwise.eltwise_param.operation = caffe.EltwiseParameter.PROD
    eltwise.eltwise_param.coeff.extend([0.5, -0.5])
    loss = net.layer.add(name="prob", type="Softmax", bottom=["sum"], top=["prob"])
    loss.phase = caffe.TEST
    loss.loss_weight.append(1.0)
    loss.include.add(phase=caffe.TEST, min_level=-2, stage=["deploy"])
    loss.softmax_param.axis = 1

    legacy = net.layers.add(name="old", type=caffe.V1LayerParameter.DECONVOLUTION)
    legacy.blob_share_mode.extend([caffe.V1LayerParameter.STRICT, caffe.V1LayerParameter.PERMISSIVE])
    legacy.layer.name = "older"
    legacy.layer.k = 2.0
    return net


# The model network: (name, type, bottoms, tops, blobs, extra). Blobs are float lists; extra holds
# the data layer's shape, the convolution's (outputs, kernel), the pooling's (kernel, stride) or
# the quantisation entries as (type, {field: value}).
MODEL_INPUT = ("data", [1, 3, 8, 8])
MODEL_LAYERS = [
    ("extra", "Data", [], ["aux"], [], {"memory": (2, 4, 5, 6)}),
    ("conv1", "Convolution", ["data"], ["conv1"],
     [[i / 16.0 - 0.25 for i in range(9)], [0.5, -1.0, 2.0]],
     {"conv": (3, 1), "quantize": [
        ("bottom", {"step": 0.5, "range_min": -2.0, "range_max": 3.0, "zero_point": 7}),
        ("top", {"step": 0.25, "zero_point": 3})]}),
    ("relu1", "ReLU", ["conv1"], ["conv1"], [], {}),
    ("aff1", "ChannelAffine", ["conv1"], ["aff1"], [[0.5, 1.5, -2.0], [0.125, 0.0, 4.0]], {}),
    ("pool1", "Pooling", ["aff1"], ["pool1"], [], {"pool": (2, 2)}),
    ("aff2", "ChannelAffine", ["aux"], ["zz"], [[i / 8.0 - 0.5 for i in range(8)]], {}),
]


def model_net():
    net = caffe.NetParameter(name="model")
    net.input.append(MODEL_INPUT[0])
    net.input_shape.add().dim.extend(MODEL_INPUT[1])
    for name, kind, bottoms, tops, blobs, extra in MODEL_LAYERS:
        layer = net.layer.add(name=name, type=kind, bottom=bottoms, top=tops)
        for values in blobs:
            layer.blobs.add().data.extend(values)
        if "memory" in extra:
            n, c, h, w = extra["memory"]
            layer.memory_data_param.batch_size = n
            layer.memory_data_param.channels = c
            layer.memory_data_param.height = h
            layer.memory_data_param.width = w
        if "conv" in extra:
            layer.convolution_param.num_output, layer.convolution_param.kernel_size = extra["conv"]
        if "pool" in extra:
            layer.pooling_param.kernel_size, layer.pooling_param.stride = extra["pool"]
        for kind_of, fields in extra.get("quantize", []):
            layer.quantize_param.add(type=kind_of, **fields)
    return net


def model_text():
    lines = ["input: %s" % MODEL_INPUT[0], "input_shape {"]
    lines += ["  dim: %d" % d for d in MODEL_INPUT[1]] + ["}"]
    for name, kind, bottoms, tops, blobs, extra in MODEL_LAYERS:
        lines += ["layer {", "  name: %s" % name, "  type: %s" % kind]
        lines += ["  bottom: %s" % b for b in bottoms] + ["  top: %s" % t for t in tops]
        if "memory" in extra:
            n, c, h, w = extra["memory"]
            lines.append("  memory_data_param { batch_size: %d channels: %d height: %d width: %d }"
                         % (n, c, h, w))
        if "conv" in extra:
            lines.append("  convolution_param { num_output: %d kernel_size: %d }" % extra["conv"])
        if "pool" in extra:
            lines.append("  pooling_param { kernel_size: %d stride: %d }" % extra["pool"])
        for kind_of, fields in extra.get("quantize", []):
            body = " ".join("%s: %r" % (k, v) for k, v in fields.items())
            lines.append("  quantize_param { type: %s %s }" % (kind_of, body))
        lines.append("}")
    return "\n".join(lines) + "\n"


def model_weights():
    named = [(name, [v for b in blobs for v in b]) for name, _, _, _, blobs, _ in MODEL_LAYERS
             if blobs]
    data = bytes([6, 0, 0, 0]) + struct.pack("<II", 0x12345678, len(named))
    for name, values in named:
        data += name.encode() + b"\0" + struct.pack("<I", len(values))
    for _, values in named:
        data += struct.pack("<%df" % len(values), *values)
    return data


def write_model(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "model.bin"), "wb") as out:
        out.write(model_net().SerializeToString())
    with open(os.path.join(out_dir, "model.txt"), "w") as out:
        out.write(model_text())
    with open(os.path.join(out_dir, "model.ywc"), "wb") as out:
        out.write(model_weights())


def main():
    if sys.argv[2] == "--model":
        write_model(sys.argv[3])
        return
    net = build()
    with open(sys.argv[2], "wb") as out:
        out.write(net.SerializeToString())


if __name__ == "__main__":
    main()
