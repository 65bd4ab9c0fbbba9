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
  if (&bottom == &top) return;
  top.setMemory(bottom.memory, bottom.flags & ~static_cast<uint32_t>(MT_Owned));
}

void ViewCopyExecutor::fill(const Tensor &bottom, const Tensor &top) {
  src = bottom.getData();
  dst = top.getData();
  bytes = std::min(bottom.getStorageSize(), top.getStorageSize());
}

void ViewCopyExecutor::execute() {
  if (src && dst && src != dst && bytes) memcpy(dst, src, bytes);
}

void SubpixelExecutor::check(const Layer &layer, const yew_x86_subpixel_param *record,
                             const char *source) {
  requireTensors(layer.bottoms, 1, layer.tops, 1, source, 60);
  const void *context = layer.parameter ? layer.parameter->context : nullptr;
  checkStatus(yew_x86_subpixel_check_type(context, record, layer.bottoms[0], layer.tops[0]),
              source, 62);
}

void SubpixelExecutor::fill(const Layer &layer, const yew_x86_subpixel_param *r) {
  if (layer.bottoms.empty() || layer.tops.empty()) return;
  context = layer.parameter ? layer.parameter->context : nullptr;
  record = r;
  bottom = layer.bottoms[0];
  bottomData = bottom->getData();
  top = layer.tops[0];
  topData = top->getData();
}

void SubpixelExecutor::execute() {
  checkStatus(yew_x86_subpixel_forward(context, record, bottom, bottomData, top, topData), source,
              80);
}

}  // namespace yewwrapper
}  // namespace hpc
