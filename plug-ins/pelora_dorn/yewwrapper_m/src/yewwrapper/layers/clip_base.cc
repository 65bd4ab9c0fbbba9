/*
 * Shapes the top of a clip from the operator's own rule, then has the operator check the pair.
 */
#include "layers/clip_base.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kClipSource[] = "yewwrapper_m/src/yewwrapper/layers/clip_base";
}  // namespace

void ClipBase::reshape() {
  constexpr int kClipOutputShapeLine = 20;
  constexpr int kTopLine = 21;
  constexpr int kClipCheckLine = 22;
  checkBlobCounts(*this, 1, 1, 1);
  // Dims start at 1, so any the operator leaves unset count as 1; only the first four reach the
  // top.
  int64_t ndims = 0;
  int64_t dims[6] = {1, 1, 1, 1, 1, 1};
  checkStatus(yew_x86_clip_output_shape(bottom(0), &ndims, dims), kClipSource,
              kClipOutputShapeLine);
  checkStatus(top(0)->setShape4d(bottom(0)->data_type, dims[0], dims[1], dims[2], dims[3]),
              kClipSource, kTopLine);
  // Must follow setShape4d, since it looks at the top's new shape.
  checkStatus(yew_x86_clip_check(bottom(0), top(0)), kClipSource, kClipCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
