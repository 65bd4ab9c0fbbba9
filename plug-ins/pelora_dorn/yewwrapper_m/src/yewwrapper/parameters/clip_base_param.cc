#include "parameters/clip_base_param.h"

#include "log.h"
#include "parameters/activation_common.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kClipSource[] = "yewwrapper_m/src/yewwrapper/parameters/clip_base_param";
}

void ClipParameterBase::inferShape() {
  constexpr int kClipOutputShapeLine = 14;
  constexpr int kClipCheckLine = 16;
  if (!hasBlobs(*this, 1, 1, 1)) return;
  int64_t ndims = 0;
  int64_t dims[6] = {1, 1, 1, 1, 1, 1};
  checkStatus(yew_x86_clip_output_shape(bottoms[0], &ndims, dims), kClipSource,
              kClipOutputShapeLine);
  // The top keeps the bottom's element type, as every other shaping of it does.
  checkStatus(tops[0]->setShape4d(bottoms[0]->data_type, dims[0], dims[1], dims[2], dims[3]),
              kClipSource, kClipOutputShapeLine);
  checkStatus(yew_x86_clip_check(bottoms[0], tops[0]), kClipSource, kClipCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
