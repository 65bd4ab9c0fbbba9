// Resampling and position reading: interp, gridsample, bilateralslice, heatmap2coord. Image
// tensors are read as N, C, H, W by position (axes 0 to 3).
#pragma once

#include <cstdint>

#include "default_module.h"

#define DEFAULT_IMAGE_SAMPLING_OPS(X) X(interp) X(gridsample) X(bilateralslice) X(heatmap2coord)

DEFAULT_IMAGE_SAMPLING_OPS(DEFAULT_DECLARE_OP)

typedef struct op_interp_t {
  op_t head;
  uint32_t height, width, zoom_factor, shrink_factor, pad_beg, pad_end;
  uint32_t type;  // 0 nearest, 1 linear
} op_interp_t;

bool op_interp_forward_nearest(op_t *op);
bool op_interp_forward_linear(op_t *op);

typedef struct op_gridsample_t {
  op_t head;
  int32_t mode;     // 1 bilinear (the only one built)
  int32_t padding;  // 1 zeros, 2 border
  bool align_corners;
} op_gridsample_t;

bool op_gridsample_forward_zeros(op_t *op);
bool op_gridsample_forward_zeros_align(op_t *op);
bool op_gridsample_forward_border(op_t *op);
bool op_gridsample_forward_border_align(op_t *op);

typedef struct op_bilateralslice_t {
  op_t head;
  uint32_t coe;         // coefficient planes sliced out of the grid
  bool offset;          // planes C·C .. C·C + C - 1 are added as offsets
  mem_t *coeff_buffer;  // coe planes of H x W
} op_bilateralslice_t;

bool op_bilateralslice_forward(op_t *op);

typedef struct op_heatmap2coord_t {
  op_t head;
  uint32_t coord_h, coord_w;  // the coordinate frame the positions are scaled to
  bool reposition;            // quarter-pixel move towards the larger neighbour
} op_heatmap2coord_t;

bool op_heatmap2coord_forward(op_t *op);
