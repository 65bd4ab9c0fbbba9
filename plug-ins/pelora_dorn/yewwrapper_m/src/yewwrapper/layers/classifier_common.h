// Helpers shared by the fully connected, matrix, softmax and arg-max layers and parameters.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_CLASSIFIER_COMMON_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_CLASSIFIER_COMMON_H

#include <cstdint>
#include <vector>

#include "layers/wiring.h"
#include "tensor.h"

namespace hpc {
namespace yewwrapper {

// Extent i (innermost first); 1 past the tensor's dims.
int64_t extentOf(const yew_x86_tensor_desc &t, int i);

// A tensor's descriptor and data, zero for a tensor the layer is not wired to: executors made
// before the reshape has checked the wiring hold nothing the operator would accept.
yew_x86_tensor_desc descOf(const Tensor *t);
void *dataOf(const Tensor *t);

// The two views of a softmax along innermost-first axis k of bottom: (1, inner, extent, outer).
// Throws check_error(7) for an axis outside 0..3.
void setSoftmaxViews(const Tensor &bottom, int64_t axis, Tensor &in, Tensor &out,
                     const char *source, int line);

struct ArgMaxSettings {
  bool outMaxVal;
  bool hasAxis;
  int32_t axis;  // outermost first
  uint64_t topK;
};

// The top dims of an arg-max, with the warnings of an axis or top_k outside the bottom. Those
// would make the search and its writes leave their ranges, so they throw check_error(7) after the
// line.
Dims4 argMaxTopDims(const Tensor &bottom, const ArgMaxSettings &s, const char *source, int line);

}  // namespace yewwrapper
}  // namespace hpc

#endif
