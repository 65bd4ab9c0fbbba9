// The check rules of the standard operator types: each validates an op's inputs and settings,
// creates its outputs on the first run and writes their shapes. A refusal is a failed check
// (message on standard error) and returns false; nothing here ends the process.
#pragma once

#include "loom_op.h"

/* Convolution, pooling and unfolding */
bool conv_2d_check(op_t *op);
bool deconv_2d_check(op_t *op);
bool deform_conv_2d_check(op_t *op);
bool pool_check(op_t *op);
bool unfold_check(op_t *op);

/* Region pooling, sampling and rearrangement */
bool roipooling_check(op_t *op);
bool roialignpooling_check(op_t *op);
bool podroialignpooling_check(op_t *op);
bool psroipooling_check(op_t *op);
bool psroialignpooling_check(op_t *op);
bool psroimaskpooling_check(op_t *op);
bool correlation_check(op_t *op);
bool correlation1d_check(op_t *op);
bool heatmap2coord_check(op_t *op);
bool interp_check(op_t *op);
bool gridsample_check(op_t *op);
bool subpixel_check(op_t *op);
bool shufflechannel_check(op_t *op);
bool exchange_check(op_t *op);
bool bilateralslice_check(op_t *op);

/* Element-wise, normalisation, dense and recurrent */
bool same_shape_check(op_t *op);
bool broadcast_check(op_t *op);
bool eltwise_check(op_t *op);
bool scale_check(op_t *op);
bool bn_check(op_t *op);
bool batchnorm_check(op_t *op);
bool instancenorm_check(op_t *op);
bool prelu_check(op_t *op);
bool quant_dequant_check(op_t *op);
bool matmul_check(op_t *op);
bool ip_check(op_t *op);
bool lstm_check(op_t *op);

/* Shape manipulation */
bool concat_check(op_t *op);
bool slice_check(op_t *op);
bool reshape_check(op_t *op);
bool transpose_check(op_t *op);
bool pad_check(op_t *op);
bool reduce_check(op_t *op);
bool argmax_check(op_t *op);
bool gather_check(op_t *op);
bool topk_check(op_t *op);

/* The default module's graph input and output types */
bool write_input_check(op_t *op);
bool read_output_check(op_t *op);
