/*
 * Reads tensor descriptors tolerantly and derives the shapes that softmax and arg-max work on.
 * Both shape helpers read through extentOf, so a tensor of fewer than four dims counts as padded
 * with ones, and both test the axis before they index with it.
 */
#include "layers/classifier_common.h"

#include <cinttypes>

#include "log.h"

namespace hpc {
namespace yewwrapper {

int64_t extentOf(const yew_x86_tensor_desc &t, int i) {
  return i < t.ndims ? t.dims[i] : 1;
}

yew_x86_tensor_desc descOf(const Tensor *t) {
  if (!t) return yew_x86_tensor_desc{};
  return *t;
}

void *dataOf(const Tensor *t) { return t ? t->getData() : nullptr; }

void setSoftmaxViews(const Tensor &bottom, int64_t axis, Tensor &in, Tensor &out,
                     const char *source, int line) {
  if (axis < 0 || axis > 3) {
    logLine(stderr, source, line, "Softmax axis %" PRId64 " is outside the tensor.\n", axis);
    throw check_error{7};
  }
  // 32-bit products, as the operator's view expects.
  uint32_t inner = 1, outer = 1;
  // A (5, 4, 3, 2) bottom with axis 2 gives inner 20, extent 3 and outer 2, so both views become
  // (1, 20, 3, 2).
  for (int i = 0; i < axis; ++i) inner *= static_cast<uint32_t>(extentOf(bottom, i));
  for (int i = static_cast<int>(axis) + 1; i < 4; ++i)
    outer *= static_cast<uint32_t>(extentOf(bottom, i));
  const int64_t extent = extentOf(bottom, static_cast<int>(axis));
  checkStatus(in.setShape4d(bottom.data_type, 1, inner, extent, outer), source, line);
  checkStatus(out.setShape4d(bottom.data_type, 1, inner, extent, outer), source, line);
}

Dims4 argMaxTopDims(const Tensor &bottom, const ArgMaxSettings &s, const char *source, int line) {
  int64_t d[4];
  for (int i = 0; i < 4; ++i) d[i] = extentOf(bottom, i);
  if (s.hasAxis) {
    if (s.axis < 0 || s.axis > 3) {
      logLine(stderr, source, line,
              "after canonical axis must be a value from [0, 4). But actually it is %d.\n",
              s.axis);
      throw check_error{7};
    }
    // Dims are innermost first, the axis outermost first: axis 1 with top_k 2 turns (5, 4, 3, 2)
    // into (5, 4, 2, 2).
    if (static_cast<uint64_t>(d[3 - s.axis]) < s.topK) {
      logLine(stderr, source, line,
              "top_k must be less than or equal to the dimension of the axis.\n");
      throw check_error{7};
    }
    d[3 - s.axis] = static_cast<int64_t>(s.topK);
    return {d[0], d[1], d[2], d[3]};
  }
  // Without an axis, W, H and C are searched as one vector per item. The extra channel for
  // out_max_val holds the values after the indices: top_k 5 on (5, 4, 3, 2) gives (1, 5, 2, 2).
  if (static_cast<uint64_t>(d[0] * d[1] * d[2]) < s.topK) {
    logLine(stderr, source, line,
            "top_k must be less than or equal to the dimension of the flattened bottom blob per "
            "instance.\n");
    throw check_error{7};
  }
  return {1, static_cast<int64_t>(s.topK), s.outMaxVal ? 2 : 1, d[3]};
}

}  // namespace yewwrapper
}  // namespace hpc
