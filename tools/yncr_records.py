"""Parameter records of the compiled-graph kernel classes, for tools/yncr_model.py.

RECORDS maps a kernel type name to (fields, isa_mask_follows). fields are the class's own
parameters in stored order, each (name, byte width, kind); when isa_mask_follows is true the
kernel's 8-byte ISA mask comes after them. Kinds:
  "int"            signed integer of the width
  "uint"           unsigned integer of the width
  "float"          IEEE single (width 4)
  "index"          uint32 local data index; a constant name may stand for it
  "index_or_none"  int32 local data index, -1 (written for null) meaning none; a constant name
                   may stand for it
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

# ROI, detection and warp classes.
_I = "int"
_ALIGN_POOLING = ((("pooled_h", 4, _I), ("pooled_w", 4, _I), ("spatial_scale", 4, _F),
                   ("sample_num", 4, _I)), True)
_TRANSFORM = ((("roi_pooled_h", 4, _I), ("roi_pooled_w", 4, _I)), True)
RECORDS.update({
    "YEW3.x86.fp32.roialign.nchw": ((("pooled_h", 4, _I), ("pooled_w", 4, _I),
                                     ("spatial_scale", 4, _F)), True),
    "YEW3.x86.fp32.roipooling.nchw": ((("pooled_h", 4, _I), ("pooled_w", 4, _I),
                                       ("spatial_scale", 4, _F)), True),
    "YEW3.x86.fp32.psroipooling.nchw": ((("output_dim", 4, _I), ("group_size", 4, _I),
                                         ("spatial_scale", 4, _F), ("roi_scale", 4, _F)), True),
    "YEW3.x86.fp32.alignment_to_roi": ((("mouth_scale", 4, _F), ("eye_scale", 4, _F),
                                        ("max_width", 4, _I), ("max_height", 4, _I)), True),
    "YEW3.x86.fp32.detection_output": ((("num_classes", 4, _I), ("background_label_id", 4, _I),
                                        ("nms_threshold", 4, _F), ("top_k", 4, _I),
                                        ("keep_top_k", 4, _I),
                                        ("confidence_threshold", 4, _F)), True),
})
for _name in ("roialignpooling.nchw", "roialignpooling.n16chw", "roialignpoolingpod.nchw",
              "roialignpoolingpod.n16chw"):
    RECORDS["YEW3.x86.fp32." + _name] = _ALIGN_POOLING
for _name in ("roitransform.nchw", "roitransform.n16chw", "maintransform.nchw",
              "maintransform.n16chw"):
    RECORDS["YEW3.x86.fp32." + _name] = _TRANSFORM
for _name in ("bilinear_sample", "forward_warp", "forward_warpmig", "backward_warp",
              "backward_warpmig"):
    RECORDS["YEW3.x86.fp32." + _name] = ((), True)

KINDS = ("int", "uint", "float", "index", "index_or_none")
