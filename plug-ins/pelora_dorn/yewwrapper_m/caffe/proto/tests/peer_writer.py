"""Writes a NetParameter with the protobuf Python runtime, from classes compiled by protoc out of
the same caffe_full.proto, for the C++ side to read back (peer_test.cc checks the same values).

usage: peer_writer.py <dir holding caffe_full_pb2.py> <output file>
"""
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


def main():
    net = build()
    with open(sys.argv[2], "wb") as out:
        out.write(net.SerializeToString())


if __name__ == "__main__":
    main()
