#include "x86_arm/parameters/forwardwarp_x86_arm_param.h"

#include "log.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kSource = "yewwrapper_m/src/yewwrapper/x86_arm/parameters/forwardwarp_x86_arm_param";

void refuse(int line, const char *message) {
  logLine(stderr, kSource, line, "%s", message);
  checkStatus(7, kSource, line + 1);
}
}  // namespace

void ForwardWarpParameterX86_ARM::shapeTops(const TensorList &bs, const TensorList &ts) {
  constexpr int kRefusedLine = 40;
  bool present = bs.size() == 4 && ts.size() == 2;
  for (const TensorList *list : {&bs, &ts})
    for (const Tensor *t : *list) present = present && t != nullptr;
  if (!present) refuse(10, "Number of inputs should be 4 and outputs should be 2\n");
  const int32_t w = static_cast<int32_t>(bs[0]->dims[0]), h = static_cast<int32_t>(bs[0]->dims[1]),
                n = static_cast<int32_t>(bs[0]->dims[3]);
  for (size_t i = 1; i < 4; ++i)
    if (bs[i]->dims[3] != n) refuse(22, "Num of all inputs should be the same\n");
  if (bs[1]->dims[2] != 2 || bs[3]->dims[2] != 2)
    refuse(27, "The Flow inputs should have 2 channels: x-flow and y-flow\n");
  for (size_t i = 1; i < 4; ++i)
    if (bs[i]->dims[1] != h) refuse(33, "Height of all inputs should be the same\n");
  for (size_t i = 1; i < 4; ++i)
    if (bs[i]->dims[0] != w) refuse(39, "Width of all inputs should be the same\n");
  // The second image is read with the first one's shape and element type: its channels must
  // match as well, and the flows must be of the images' type, or the warp reads past them.
  bool sameKind = bs[2]->dims[2] == bs[0]->dims[2] && bs[0]->ndims == 4;
  for (size_t i = 1; i < 4; ++i)
    sameKind = sameKind && bs[i]->data_type == bs[0]->data_type && bs[i]->ndims == 4;
  if (!sameKind) checkStatus(7, kSource, kRefusedLine);
  for (Tensor *top : ts) top->copyShapeFrom(*bs[0]);
}

}  // namespace yewwrapper
}  // namespace hpc
