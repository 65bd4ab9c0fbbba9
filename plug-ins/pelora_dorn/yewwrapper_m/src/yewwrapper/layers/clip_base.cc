#include "layers/clip_base.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kClipSource[] = "yewwrapper_m/src/yewwrapper/layers/clip_base";
}  // namespace

void ClipBase::reshape() {
  checkBlobCounts(*this, 1, 1, 1);
  int64_t ndims = 0;
  int64_t dims[6] = {1, 1, 1, 1, 1, 1};
  checkStatus(yew_x86_clip_output_shape(bottom(0), &ndims, dims), kClipSource, 20);
  checkStatus(top(0)->setShape4d(bottom(0)->data_type, dims[0], dims[1], dims[2], dims[3]),
              kClipSource, 21);
  checkStatus(yew_x86_clip_check(bottom(0), top(0)), kClipSource, 22);
}

}  // namespace yewwrapper
}  // namespace hpc
