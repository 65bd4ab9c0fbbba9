/*
 * Defines the constant records of the standard operator types and collects their addresses in one
 * lookup table. A TYPE row expands to one op_tp_t holding the typecode, the name as text, the
 * input and output count limits, the check rule and the settings table. The name list in the
 * header drives both the extern declarations and loom_op_types, so a new type needs a list entry
 * and a row here: an entry without a row does not link, and a row without an entry is not found by
 * loom_op_type_find. The records are constants, so lookups share them without locking.
 */
#include "op_types.h"

#include "op_rules.h"

namespace {

// Short aliases keep a settings row to a few columns: item number, dtype, kind, default. The
// unnamed namespace keeps such common names out of other sources.
constexpr int32_t I32 = LOOM_DT_INT32, U8 = LOOM_DT_UINT8, U32 = LOOM_DT_UINT32,
                  F32 = LOOM_DT_FLOAT32, STR = LOOM_DT_STR, CPTR = LOOM_DT_CPTR,
                  BOOL = LOOM_DT_BOOL;
// A REQ row still fills the default column, with 0 as a placeholder. OPT rows carry a real default
// there.
constexpr uint32_t REQ = SETTING_REQUIRED, OPT = SETTING_OPTIONAL, REP = SETTING_REPEATED;
// Stands in a maximum column for types with an open-ended count, such as concat with two or more
// inputs or slice with one or more outputs.
constexpr uint16_t MANY = LOOM_UNBOUNDED;
// Defaults sit in one integer column whatever the dtype, so a negative INT32 default is written as
// its 32-bit pattern with the upper half 0. Read back as an INT32 it is -1.
constexpr uint64_t MINUS_ONE_I32 = 0xFFFFFFFFu;  // -1 in the INT32 width

}  // namespace

// Last row of a settings table. Item numbers in the tables start at 1, so -1 cannot collide with a
// real row; no row count is passed next to a table, so leaving this out would leave its end
// unmarked.
#define END {-1, LOOM_DT_UNKNOWN, SETTING_OPTIONAL, 0}
// A type without settings still gets the end row, so its table has the same form as the others.
#define NO_SETTINGS {END}
// Settings shared by several types.
#define REDUCE_SETTINGS {{1, I32, REP, 0}, {2, I32, OPT, 1}, END}
// Float defaults go through setting_f32 because the default column is an integer one.
// roialign_shape reads items 2 and 3 as the pooled height and width, and item 4 as the sample
// count.
#define ROI_ALIGN_SETTINGS \
  {{1, F32, OPT, setting_f32(1.0f)}, {2, U32, REQ, 0}, {3, U32, REQ, 0}, {4, U32, OPT, 1}, END}
// The rows are the same but two of them mean something else: psroi_shape reads item 2 as the
// number of output channels and item 3 as the group size. A change to the shared rows reaches both
// families.
#define PSROI_SETTINGS ROI_ALIGN_SETTINGS

// The settings table has to be the trailing variadic argument: the preprocessor splits at commas
// inside braces, and __VA_ARGS__ puts the pieces back together. The extern declarations in the
// header give these const objects external linkage, which a namespace-scope const lacks by
// default.
#define TYPE(name, typecode, min_in, max_in, min_out, max_out, check, ...) \
  const op_tp_t op_tp_##name = {typecode, #name, min_in, max_in, min_out, max_out, check, __VA_ARGS__};

// The four numbers after the typecode are minimum and maximum inputs, then minimum and maximum
// outputs; matmul, for instance, takes 2 or 3 inputs and gives 1 output. A range cannot express a
// gap, so bn declares 3 to 5 and bn_check refuses 4. Settings rows need not be in item order, as
// conv_2d shows, so a row is identified by its item number and not by its position.
TYPE(sqrt, 0x1, 1, 1, 1, 1, same_shape_check, NO_SETTINGS)
TYPE(log, 0x2, 1, 1, 1, 1, same_shape_check, NO_SETTINGS)
TYPE(exp, 0x3, 1, 1, 1, 1, same_shape_check, NO_SETTINGS)
TYPE(add, 0x11, 2, 2, 1, 1, broadcast_check, NO_SETTINGS)
TYPE(sub, 0x12, 2, 2, 1, 1, broadcast_check, NO_SETTINGS)
TYPE(mul, 0x13, 2, 2, 1, 1, broadcast_check, NO_SETTINGS)
TYPE(div, 0x14, 2, 2, 1, 1, broadcast_check, NO_SETTINGS)
TYPE(matmul, 0x15, 2, 3, 1, 1, matmul_check, {{1, BOOL, OPT, 0}, END})
TYPE(pow, 0x16, 2, 2, 1, 1, broadcast_check, NO_SETTINGS)
TYPE(conv_2d, 0x100, 2, 3, 1, 1, conv_2d_check,
     {{1, U32, REQ, 0}, {4, U32, REQ, 0}, {5, U32, REQ, 0}, {2, U32, OPT, 0}, {3, U32, OPT, 0},
      {6, U32, OPT, 1}, {7, U32, OPT, 1}, {11, U32, OPT, 1}, {12, U32, OPT, 1}, {8, U32, OPT, 1},
      {9, BOOL, OPT, 0}, END})
TYPE(relu, 0x101, 1, 1, 1, 1, same_shape_check, NO_SETTINGS)
TYPE(pool, 0x102, 1, 1, 1, 1, pool_check,
     {{4, U32, REQ, 0}, {5, U32, REQ, 0}, {1, U32, OPT, 0}, {2, U32, OPT, 0}, {3, U32, OPT, 0},
      {6, U32, OPT, 1}, {7, U32, OPT, 1}, {8, BOOL, OPT, 1}, END})
TYPE(lrn, 0x103, 1, 1, 1, 1, same_shape_check,
     {{1, U32, REQ, 0}, {2, F32, REQ, 0}, {3, F32, REQ, 0}, {4, F32, REQ, 0}, {5, U32, REQ, 0},
      END})
TYPE(ip, 0x104, 2, 3, 1, 1, ip_check, {{1, U32, REQ, 0}, {2, BOOL, OPT, 0}, {3, I32, OPT, 1}, END})
TYPE(bn, 0x105, 3, 5, 1, 1, bn_check, {{1, F32, REQ, 0}, END})
TYPE(concat, 0x106, 2, MANY, 1, 1, concat_check, {{1, U32, REQ, 0}, END})
TYPE(slice, 0x107, 1, 1, 1, MANY, slice_check, {{1, U32, REQ, 0}, {2, U32, REP, 0}, END})
TYPE(deconv_2d, 0x108, 2, 3, 1, 1, deconv_2d_check,
     {{1, U32, REQ, 0}, {4, U32, REQ, 0}, {5, U32, REQ, 0}, {2, U32, OPT, 0}, {3, U32, OPT, 0},
      {6, U32, OPT, 1}, {7, U32, OPT, 1}, {8, U32, OPT, 1}, END})
TYPE(interp, 0x109, 1, 2, 1, 1, interp_check,
     {{1, U32, OPT, 0}, {2, U32, OPT, 0}, {3, U32, OPT, 0}, {4, U32, OPT, 0}, {5, U32, OPT, 0},
      {6, U32, OPT, 0}, {7, U32, OPT, 1}, END})
TYPE(sigmoid, 0x10A, 1, 1, 1, 1, same_shape_check, NO_SETTINGS)
TYPE(softmax, 0x10B, 1, 1, 1, 1, same_shape_check, {{1, U32, OPT, 1}, END})
TYPE(eltwise, 0x10C, 2, MANY, 1, 1, eltwise_check, {{1, U32, OPT, 1}, {2, F32, REP, 0}, END})
TYPE(scale, 0x10D, 2, 3, 1, 1, scale_check, {{1, BOOL, OPT, 0}, END})
TYPE(reshape, 0x10E, 1, 1, 1, 1, reshape_check,
     {{1, I32, REP, 0}, {3, I32, OPT, 0}, {4, I32, OPT, MINUS_ONE_I32}, END})
TYPE(subpixel, 0x10F, 1, 1, 1, 1, subpixel_check, {{1, U8, REQ, 0}, {2, U32, REQ, 0}, END})
TYPE(prelu, 0x110, 2, 2, 1, 1, prelu_check, {{1, BOOL, REQ, 0}, END})
TYPE(psroipooling, 0x111, 2, 2, 1, 1, psroipooling_check, PSROI_SETTINGS)
TYPE(roialignpooling, 0x112, 2, 2, 1, 1, roialignpooling_check, ROI_ALIGN_SETTINGS)
TYPE(tanh, 0x113, 1, 1, 1, 1, same_shape_check, NO_SETTINGS)
TYPE(transpose, 0x114, 1, 1, 1, 1, transpose_check, {{1, I32, REP, 0}, {2, BOOL, OPT, 0}, END})
TYPE(heatmap2coord, 0x116, 1, 1, 1, 1, heatmap2coord_check,
     {{1, U32, OPT, 0}, {2, U32, OPT, 0}, {3, BOOL, OPT, 0}, END})
TYPE(exchange, 0x117, 1, 1, 1, 1, exchange_check, NO_SETTINGS)
TYPE(correlation, 0x118, 2, 2, 1, 1, correlation_check, {{1, U32, OPT, 1}, END})
TYPE(roipooling, 0x119, 2, 2, 1, 1, roipooling_check,
     {{1, F32, OPT, setting_f32(1.0f)}, {2, U32, REQ, 0}, {3, U32, REQ, 0}, END})
TYPE(psroimaskpooling, 0x11A, 2, 2, 1, 1, psroimaskpooling_check,
     {{1, F32, OPT, setting_f32(1.0f)}, {2, F32, OPT, setting_f32(1.0f)},
      {3, F32, OPT, setting_f32(1.0f)}, {5, U32, REQ, 0}, {4, U32, REQ, 0}, END})
TYPE(bilateralslice, 0x11B, 3, 3, 1, 1, bilateralslice_check,
     {{1, U32, OPT, 12}, {2, BOOL, OPT, 1}, END})
TYPE(deform_conv_2d, 0x11C, 3, 3, 1, 1, deform_conv_2d_check,
     {{1, U32, REQ, 0}, {4, U32, REQ, 0}, {5, U32, REQ, 0}, {2, U32, OPT, 0}, {3, U32, OPT, 0},
      {6, U32, OPT, 1}, {7, U32, OPT, 1}, {8, U32, OPT, 1}, {10, U32, OPT, 1}, {11, U32, OPT, 1},
      {12, U32, OPT, 1}, END})
TYPE(shufflechannel, 0x11D, 1, 1, 1, 1, shufflechannel_check, {{1, U32, OPT, 1}, END})
TYPE(relu6, 0x11E, 1, 1, 1, 1, same_shape_check, NO_SETTINGS)
TYPE(batchnorm, 0x11F, 1, 3, 1, 1, batchnorm_check, {{1, F32, REQ, 0}, END})
TYPE(psroialignpooling, 0x120, 2, 2, 1, 1, psroialignpooling_check, PSROI_SETTINGS)
TYPE(quant_dequant, 0x121, 2, 2, 1, 1, quant_dequant_check,
     {{1, I32, REP, 0}, {2, I32, REP, 0}, {3, F32, REP, 0}, END})
TYPE(quant_dequant_nnie, 0x122, 2, 2, 1, 1, quant_dequant_check, NO_SETTINGS)
TYPE(pad, 0x123, 1, 1, 1, 1, pad_check,
     {{1, U32, OPT, 1}, {2, F32, OPT, setting_f32(0.0f)}, {3, I32, REP, 0}, END})
TYPE(podroialignpooling, 0x124, 2, 2, 1, 1, podroialignpooling_check, ROI_ALIGN_SETTINGS)
TYPE(instancenorm, 0x125, 3, 3, 1, 1, instancenorm_check, {{1, F32, OPT, setting_f32(0.00001f)}, END})
TYPE(reducemin, 0x126, 1, 1, 1, 1, reduce_check, REDUCE_SETTINGS)
TYPE(reducemax, 0x127, 1, 1, 1, 1, reduce_check, REDUCE_SETTINGS)
TYPE(reducemean, 0x128, 1, 1, 1, 1, reduce_check, REDUCE_SETTINGS)
TYPE(reduceprod, 0x129, 1, 1, 1, 1, reduce_check, REDUCE_SETTINGS)
TYPE(correlation1d, 0x12A, 2, 2, 1, 1, correlation1d_check,
     {{1, I32, REQ, 0}, {2, I32, REQ, 0}, {3, I32, OPT, 0}, {4, I32, OPT, 0}, END})
TYPE(lpnormalization, 0x12B, 1, 1, 1, 1, same_shape_check,
     {{1, I32, OPT, 2}, {2, I32, OPT, MINUS_ONE_I32}, END})
TYPE(gather, 0x12C, 2, 2, 1, 1, gather_check, {{1, I32, OPT, 0}, END})
TYPE(argmax, 0x12D, 1, 1, 1, 1, argmax_check,
     {{1, I32, OPT, 0}, {2, I32, OPT, 1}, {3, I32, OPT, 0}, END})
TYPE(gridsample, 0x12E, 2, 2, 1, 1, gridsample_check,
     {{1, I32, OPT, 1}, {2, I32, OPT, 1}, {3, BOOL, OPT, 0}, END})
TYPE(unfold, 0x12F, 1, 1, 1, 1, unfold_check,
     {{3, U32, REQ, 0}, {4, U32, REQ, 0}, {1, U32, OPT, 0}, {2, U32, OPT, 0}, {5, U32, OPT, 1},
      {6, U32, OPT, 1}, {7, U32, OPT, 1}, {8, U32, OPT, 1}, END})
TYPE(reducesum, 0x130, 1, 1, 1, 1, reduce_check, REDUCE_SETTINGS)
TYPE(reducel2, 0x132, 1, 1, 1, 1, reduce_check, REDUCE_SETTINGS)
TYPE(topk, 0x133, 1, 2, 2, 2, topk_check, {{1, I32, OPT, MINUS_ONE_I32}, {2, I32, REQ, 0}, END})
TYPE(abs, 0x134, 1, 1, 1, 1, same_shape_check, NO_SETTINGS)
TYPE(floor, 0x135, 1, 1, 1, 1, same_shape_check, NO_SETTINGS)
TYPE(lstm, 0x136, 3, 5, 0, 3, lstm_check,
     {{1, I32, REQ, 0}, {2, I32, OPT, 1}, {3, I32, OPT, 0}, {4, F32, OPT, setting_f32(0.0f)},
      {5, I32, OPT, 0}, {6, I32, OPT, 3}, {9, F32, OPT, setting_f32(0.0f)},
      {12, F32, OPT, setting_f32(0.0f)}, {7, I32, OPT, 2}, {10, F32, OPT, setting_f32(0.0f)},
      {13, F32, OPT, setting_f32(0.0f)}, {8, I32, OPT, 2}, {11, F32, OPT, setting_f32(0.0f)},
      {14, F32, OPT, setting_f32(0.0f)}, {15, I32, OPT, 3}, END})
TYPE(hardsigmoid, 0x137, 1, 1, 1, 1, same_shape_check,
     {{1, F32, OPT, setting_f32(0.2f)}, {2, F32, OPT, setting_f32(0.5f)}, END})
TYPE(erf, 0x138, 1, 1, 1, 1, same_shape_check, NO_SETTINGS)
TYPE(write_input, 0x80000000, 1, MANY, 1, MANY, write_input_check, {{1, STR, REQ, 0}, END})
TYPE(read_output, 0x80000001, 0, 0, 1, MANY, read_output_check,
     {{1, STR, REQ, 0}, {2, U32, REQ, 0}, {3, U32, REQ, 0}, {4, CPTR, OPT, 0}, END})

#define LOOM_LIST_OP_TP(name) &op_tp_##name,
const op_tp_t *const loom_op_types[] = {LOOM_OP_TYPES(LOOM_LIST_OP_TP)};
// Taken from the array, so it follows the list by itself. Other sources see the array declared
// without a bound and cannot apply sizeof to it, which is why the count is exported.
const size_t loom_op_type_count = sizeof(loom_op_types) / sizeof(loom_op_types[0]);

// The result points at a constant with static storage, so the caller must not free it. The
// comparison does not cut the code to 32 bits: 0x100000001 does not find sqrt, whose typecode is
// 0x1.
const op_tp_t *loom_op_type_find(uint64_t typecode) {
  // Typecodes are too sparse to serve as an index: they jump from 0x16 to 0x100, and from 0x138 to
  // 0x80000000. The scan compares them one by one instead.
  for (size_t i = 0; i < loom_op_type_count; ++i)
    if (loom_op_types[i]->typecode == typecode) return loom_op_types[i];
  // Reached for the gaps in the numbering too, for example 0x115 or 0x131.
  return nullptr;
}
