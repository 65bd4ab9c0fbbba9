/*
 * Checks tensor lists, shapes tops and lets a view top use its bottom's memory, with a copy as the
 * fallback when the two have separate blocks.
 */
#include "layers/shape_common.h"

#include <algorithm>
#include <cstring>

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

const float kCopyAlpha = 1.0f;
const float kCopyBeta = 0.0f;

void requireTensors(const TensorList &bottoms, size_t minBottoms, const TensorList &tops,
                    size_t minTops, const char *source, int line) {
  bool ok = bottoms.size() >= minBottoms && tops.size() >= minTops;
  // Every entry must be non-null, including those beyond the required minimum.
  for (const Tensor *t : bottoms) ok = ok && t;
  for (const Tensor *t : tops) ok = ok && t;
  if (!ok) checkStatus(7, source, line);
}

void shapeTop(Tensor *top, const Tensor &from, const int64_t *dims, const char *source,
              int line) {
  const int status = top->setShape4d(from.data_type, dims[0], dims[1], dims[2], dims[3]);
  if (status) checkStatus(status, source, line);
}

void shareBottomMemory(const Tensor &bottom, Tensor &top) {
  // For an in-place top, going on would clear MT_Owned on the very tensor that may own the block.
  if (&bottom == &top) return;
  top.setMemory(bottom.memory, bottom.flags & ~static_cast<uint32_t>(MT_Owned));
}

void ViewCopyExecutor::fill(const Tensor &bottom, const Tensor &top) {
  src = bottom.getData();
  dst = top.getData();
  // The smaller size bounds the copy, so neither block is overrun.
  bytes = std::min(bottom.getStorageSize(), top.getStorageSize());
}

void ViewCopyExecutor::execute() {
  if (src && dst && src != dst && bytes) memcpy(dst, src, bytes);
}

}  // namespace yewwrapper
}  // namespace hpc
