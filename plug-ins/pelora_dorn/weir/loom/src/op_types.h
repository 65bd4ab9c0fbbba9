// The standard operator types: one constant op_tp_t per type (typecode, name, declared counts,
// check rule, settings table), shared by every module that offers the type, plus the default
// module's own write_input and read_output. The net types of the yew modules live with them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "loom_op.h"

// X(name): every type of the catalogue, in typecode order.
#define LOOM_OP_TYPES(X)                                                                        \
  X(sqrt) X(log) X(exp) X(add) X(sub) X(mul) X(div) X(matmul) X(pow) X(conv_2d) X(relu)        \
  X(pool) X(lrn) X(ip) X(bn) X(concat) X(slice) X(deconv_2d) X(interp) X(sigmoid) X(softmax)   \
  X(eltwise) X(scale) X(reshape) X(subpixel) X(prelu) X(psroipooling) X(roialignpooling)       \
  X(tanh) X(transpose) X(heatmap2coord) X(exchange) X(correlation) X(roipooling)               \
  X(psroimaskpooling) X(bilateralslice) X(deform_conv_2d) X(shufflechannel) X(relu6)           \
  X(batchnorm) X(psroialignpooling) X(quant_dequant) X(quant_dequant_nnie) X(pad)              \
  X(podroialignpooling) X(instancenorm) X(reducemin) X(reducemax) X(reducemean) X(reduceprod)  \
  X(correlation1d) X(lpnormalization) X(gather) X(argmax) X(gridsample) X(unfold) X(reducesum) \
  X(reducel2) X(topk) X(abs) X(floor) X(lstm) X(hardsigmoid) X(erf) X(write_input)             \
  X(read_output)

#define LOOM_DECLARE_OP_TP(name) extern const op_tp_t op_tp_##name;
LOOM_OP_TYPES(LOOM_DECLARE_OP_TP)
#undef LOOM_DECLARE_OP_TP

// Every record above, in the same order.
extern const op_tp_t *const loom_op_types[];
extern const size_t loom_op_type_count;

// The record whose typecode equals typecode in all 64 bits, NULL when the catalogue has none.
const op_tp_t *loom_op_type_find(uint64_t typecode);
