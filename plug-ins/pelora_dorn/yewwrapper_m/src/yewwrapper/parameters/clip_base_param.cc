#include "parameters/clip_base_param.h"

#include "log.h"
#include "parameters/activation_common.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kClipSource[] = "yewwrapper_m/src/yewwrapper/parameters/clip_base_param";
}

void ClipParameterBase::inferShape() {
  if (!hasBlobs(*this, 1, 1, 1)) return;
  int64_t ndims = 0;
  int64_t dims[6] = {1, 1, 1, 1, 1, 1};
  checkStatus(yew_x86_clip_output_shape(bottoms[0], &ndims, dims), kClipSource, 14);
  // The top keeps the bottom's element type, as every other shaping of it does.
  checkStatus(tops[0]->setShape4d(bottoms[0]->data_type, dims[0], dims[1], dims[2], dims[3]),
              kClipSource, 14);
  checkStatus(yew_x86_clip_check(bottoms[0], tops[0]), kClipSource, 16);
}

}  // namespace yewwrapper
}  // namespace hpc
