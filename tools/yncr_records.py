"""Parameter records of the compiled-graph kernel classes, for tools/yncr_model.py.

RECORDS maps a kernel type name to (fields, isa_mask_follows). fields are the class's own
parameters in stored order, each (name, byte width, kind); when isa_mask_follows is true the
kernel's 8-byte ISA mask comes after them. Kinds:
  "int"            signed integer of the width
  "uint"           unsigned integer of the width
  "float"          IEEE single (width 4)
  "floats"         a list of IEEE singles (width 4 each), as many as given; the last field
  "index"          uint32 local data index; a constant name may stand for it
  "index_or_none"  int32 local data index, -1 (written for null) meaning none; a constant name
                   may stand for it
  "ints"           a uint32 count, then that many int32 values (width 4 each); the value is a
                   list
Each kernel class brings its row here; model descriptions, the dump and the tests all read this
one table.
"""

_F = "float"

# Classes whose private data is the ISA mask alone.
_MASK_ONLY = [
    "abs", "add", "sub", "mul", "div", "sqrt", "relu", "sigmoid", "tanh", "gelu", "hsigmoid",
    "hswish", "dropout", "mirror.nchw", "exchange", "reorder.nchw.n16chw", "reorder.n16chw.nchw",
]

RECORDS = {"YEW3.x86.fp32." + name: ((), True) for name in _MASK_ONLY}

RECORDS.update({
    "YEW3.x86.fp32.exp": ((("scale", 4, _F), ("shift", 4, _F)), True),
    "YEW3.x86.fp32.log": ((("base", 4, _F), ("scale", 4, _F), ("shift", 4, _F)), True),
    "YEW3.x86.fp32.power": ((("power", 4, _F), ("scale", 4, _F), ("shift", 4, _F)), True),
    "YEW3.x86.fp32.relu6": ((("slope", 4, _F),), True),
    "YEW3.x86.fp32.prelu.channel_shared": ((("slope", 4, _F),), True),
    "YEW3.x86.fp32.scales": ((("scale", 4, _F), ("bias", 4, _F)), True),
})

_PRELU = ((("slope_index", 4, "index"),), True)
for _name in ("prelu.per_channel.nchw", "prelu.per_channel.n16chw", "prelu.per_channel.nchw16"):
    RECORDS["YEW3.x86.fp32." + _name] = _PRELU

_SCALE = ((("scale_index", 4, "index_or_none"), ("bias_index", 4, "index_or_none"),
           ("axis", 4, "int"), ("axes", 4, "int")), True)
for _name in ("scale.nchw", "scale.n16chw"):
    RECORDS["YEW3.x86.fp32." + _name] = _SCALE

# The sum's coefficients: one float per input, in input order.
RECORDS["YEW3.x86.fp32.eltwise.add"] = ((("coefficients", 4, "floats"),), True)
for _name in ("eltwise.max", "eltwise.prod"):
    RECORDS["YEW3.x86.fp32." + _name] = ((), True)

_POOLING = (tuple((name, 4, "int") for name in (
    "kernel_h", "kernel_w", "stride_h", "stride_w", "pad_h", "pad_w", "global_pooling",
    "ceil_mode")), True)
for _name in ("max.normal", "max.slide_window", "max.ds", "mean.exclude.normal",
              "mean.include.normal", "max.normal.n16chw", "mean.exclude.normal.n16chw",
              "mean.include.normal.n16chw", "max.blk2x4.n16chw", "max.blk3x4.n16chw"):
    RECORDS["YEW3.x86.fp32.pooling." + _name] = _POOLING


def _ints(*names):
    return tuple((name, 4, "int") for name in names)


RECORDS.update({"YEW3.x86.fp32." + name: (fields, True) for name, fields in {
    "concat": _ints("axis"),
    "concat.n16chw": _ints("axis", "skip_mask"),
    "slice.nchw": _ints("axis") + (("slice_point", 4, "ints"),),
    "slice.n16chw": _ints("axis") + (("slice_point", 4, "ints"),),
    "slice.nchw16": _ints("axis") + (("slice_point", 4, "ints"),),
    "reshape.nchw": _ints("axis", "num_axes") + (("shape", 4, "ints"),),
    "flatten.nchw": _ints("axis", "end_axis"),
    "transpose.nchw": _ints("dim0", "dim1", "dim2", "dim3"),
    "channel_shuffle.nchw": _ints("group"),
    "channel_shuffle.n16chw": _ints("group"),
    "channel_shuffle.nchw16": _ints("group"),
    "crop.center": _ints("crop_h", "crop_w", "reserved"),
    "reflection_pad.nchw": _ints("pad_h", "pad_w"),
    "subpixeldown.nchw": _ints("factor"),
    "subpixelup.nchw": _ints("factor"),
    "nnupsample.nchw": _ints("factor"),
    "interp": _ints("width", "height", "zoom_factor", "shrink_factor", "pad_beg", "pad_end",
                    "align_corners", "size_mode"),
    "parameter": (("data_index", 4, "index"),) + _ints("n", "c", "h", "w"),
    "maintransform.nchw": _ints("roi_pooled_h", "roi_pooled_w"),
    "maintransform.n16chw": _ints("roi_pooled_h", "roi_pooled_w"),
}.items()})

KINDS = ("int", "uint", "float", "floats", "index", "index_or_none", "ints")
_FC = ((("aux_flag", 4, "int"), ("axis", 4, "int"), ("num_output", 4, "int"),
        ("filter_index", 4, "index"), ("bias_index", 4, "index_or_none")), True)
for _name in ("fc", "fc.original_filter"):
    RECORDS["YEW3.x86.fp32." + _name] = _FC

_INDEX_OR_NONE = "index_or_none"
RECORDS.update({
    "YEW3.x86.fp32.matmul": ((("mode", 4, "int"),), True),
    "YEW3.x86.fp32.gru": ((("num_output", 4, "int"), ("bidirectional", 4, "int")) + tuple(
        (name + "_" + d, 4, _INDEX_OR_NONE) for d in ("forward", "reverse")
        for name in ("w", "r", "wb", "rb")), True),
    "YEW3.x86.fp32.chain_crf": ((("num_tags", 4, "int"), ("pairwise", 4, "int")) + tuple(
        (name, 4, _INDEX_OR_NONE) for name in (
            "emission_w", "emission_b", "pairwise_w", "pairwise_b", "transitions")), True),
    "YEW3.x86.fp32.ctc": ((("decode_param", 4, _F), ("decode_mode", 4, "int")), True),
    "YEW3.x86.fp32.deconvolution.gemm": (tuple((name, 4, "int") for name in (
        "kernel_h", "kernel_w", "stride_h", "stride_w", "pad_h", "pad_w", "dilation_h",
        "dilation_w", "group", "num_output", "aux_flag")) + (
        ("filter_index", 4, "index"), ("bias_index", 4, _INDEX_OR_NONE)), True),
    "YEW3.x86.fp32.local_convolution": (tuple((name, 4, "int") for name in (
        "window", "step", "pad", "bias")), True),
    "YEW3.x86.fp32.correlation2d": ((("group", 4, "uint"),), True),
})


# The convolution classes' 204-byte parameter block; post_ops is 32 words (only the first is
# read by any class).
CONV_PARAMS = tuple(
    [(name, 4, "int") for name in ("kernel_h", "kernel_w", "stride_h", "stride_w", "pad_h",
                                   "pad_w", "dilation_h", "dilation_w", "group", "num_output",
                                   "aux_flag")]
    + [("filter_index", 4, "index"), ("bias_index", 4, "index_or_none"),
       ("fuse_data_index", 4, "int"), ("fuse_flags", 4, "uint"), ("fuse_word", 4, "int"),
       ("output_offset", 4, "int"), ("output_image_stride", 4, "int"),
       ("use_original_filter", 4, "int")]
    + [("post_op_%d" % i, 4, "uint") for i in range(32)])
for _name in (
        "convolution.direct", "convolution.direct.f1sn", "convolution.ds", "convolution.gemm",
        "convolution.general_direct", "convolution.implict_gemm", "convolution.winograd.2x3",
        "convolution.winograd.6x3", "convolution.direct.f1s1.blk1x6.n16chw",
        "convolution.direct.f1s1.blk1x9.n16chw", "convolution.fc.n16chw",
        "convolution.general_direct.blk1x6.n16chw",
        "convolution.general_direct.blk1x6.nchw_in.n16chw",
        "convolution.general_direct.blk1x7.n16chw", "convolution.general_direct.blk2x3.n16chw",
        "convolution.general_direct.blk2x3.dilation.n16chw",
        "convolution.general_direct.blk2x3.nchw_in.n16chw",
        "convolution.general_direct.blk1x14.n16chw", "convolution.general_ds.blk1x7.n16chw",
        "convolution.general_ds.blk2x3.n16chw", "convolution.general_ds.blk2x3.dilation.n16chw",
        "convolution.general_ds.blk2x7.n16chw", "convolution.general_ds.blk4x5.n16chw",
        "convolution.fused_winograd.blk2x2_f3x3.n16chw",
        "convolution.fused_winograd.blk4x4_f3x3.n16chw",
        "convolution.fused_winograd.blk6x6_f3x3.n16chw",
        "convolution.fused_distributed_winograd.blk4x4_f3x3.n16chw"):
    RECORDS["YEW3.x86.fp32." + _name] = (CONV_PARAMS, True)
