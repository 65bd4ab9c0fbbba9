/*
 * Maps points into the pooled grid of their region of interest; createExecutor fills the shared
 * point fields and execute rescales each point.
 */
#include "x86_arm/layers/main_transform_x86_arm.h"

#include <new>

#include "parameters/maintransform_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
}

Executor *MainTransformX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? static_cast<MainTransformExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) MainTransformExecutorX86_ARM();
  if (e) fillPointTransform(*this, *e);
  return e;
}

void MainTransformExecutorX86_ARM::execute() {
  const float pw = float(roi_pooled_w), ph = float(roi_pooled_h);
  // Offset from the box corner, scaled to the grid: x = 17 in a box from 10 to 24 with pw = 7
  // gives 7 * 7 / 14 = 3.5.
  transformPoints(*this, [&](float x, float y, const float *r, float *out) {
    out[0] = (x - r[0]) * pw / (r[2] - r[0]);
    out[1] = (y - r[1]) * ph / (r[3] - r[1]);
  });
}

}  // namespace yewwrapper
}  // namespace hpc
