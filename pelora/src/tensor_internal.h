// Inside libpelora: shape arithmetic that tensors and their users share.
#ifndef PELORA_LIB_TENSOR_INTERNAL_H
#define PELORA_LIB_TENSOR_INTERNAL_H

#include <stdint.h>

#include "pelora/pelora_tensor.h"

namespace pelora::lib {

// Checks and completes a shape in place (zero strides become contiguous ones, axes from ndims on
// get extent 1 and stride 1). False for an invalid shape, which may then be partly written.
bool shape_complete(pelora_tensor_shape_t *shape);
// Element size x dims[0] x strides[0]; false when it does not fit 64 bits.
bool shape_span(const pelora_tensor_shape_t &shape, uint64_t *bytes);
// Elements really addressed from data on: 1 + sum of (extent - 1) x stride over the axes from
// `from` on; false on overflow. For a completed contiguous shape and from 0 it is the count.
bool shape_reach(const pelora_tensor_shape_t &shape, int from, uint64_t *elems);
// The strides completion gives to the same type, rank and extents with all strides zero.
void contiguous_strides(const pelora_tensor_shape_t &shape, uint64_t strides[6]);

}  // namespace pelora::lib

#endif
