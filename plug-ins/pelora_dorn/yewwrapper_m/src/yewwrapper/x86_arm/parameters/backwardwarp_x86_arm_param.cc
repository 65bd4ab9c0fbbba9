/*
 * Validates the image and flow tensors one property at a time, then gives the top the image's
 * shape; the top is not touched until all checks have passed.
 */
#include "x86_arm/parameters/backwardwarp_x86_arm_param.h"

#include "log.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kSource =
    "yewwrapper_m/src/yewwrapper/x86_arm/parameters/backwardwarp_x86_arm_param";

// Does not return, since checkStatus throws on 7; the callers rely on this. refuse(20, ..) logs
// under 20 and fails under 21.
void refuse(int line, const char *message) {
  logLine(stderr, kSource, line, "%s", message);
  checkStatus(7, kSource, line + 1);
}
}  // namespace

void BackwardWarpParameterX86_ARM::shapeTops(const TensorList &bs, const TensorList &ts) {
  constexpr int kRefusedLine = 33;
  // The null tests must come first, because the references below dereference all these pointers.
  if (bs.size() != 2 || ts.size() != 1 || !bs[0] || !bs[1] || !ts[0])
    refuse(10, "Number of bottom blobs should be 2 and top blob should be 1\n");
  const Tensor &image = *bs[0], &flow = *bs[1];
  if (flow.dims[3] != static_cast<int32_t>(image.dims[3]))
    refuse(20, "Num of the inputs should be the same\n");
  // One channel holds the x-flow and the other the y-flow.
  if (flow.dims[2] != 2) refuse(24, "The 2nd input Flow should have 2 channels: x-flow and y-flow\n");
  if (flow.dims[1] != static_cast<int32_t>(image.dims[1]))
    refuse(28, "Height of the inputs should be the same\n");
  if (flow.dims[0] != static_cast<int32_t>(image.dims[0]))
    refuse(32, "Width of the inputs should be the same\n");
  // The flow is read as floats of the image's type with the image's extents.
  if (flow.data_type != image.data_type || image.ndims != 4 || flow.ndims != 4)
    checkStatus(7, kSource, kRefusedLine);
  ts[0]->copyShapeFrom(image);
}

}  // namespace yewwrapper
}  // namespace hpc
