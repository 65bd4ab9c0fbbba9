/*
 * Maps points from a region's pooled frame into the image. Binding is a free function on the plain
 * field struct, so any executor that derives from the struct can use it. The run hands a per-point
 * formula to transformPoints, which does the walking.
 */
#include "x86_arm/layers/roi_transform_x86_arm.h"

#include <new>

#include "layers/detection_common.h"
#include "parameters/roitransform_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
}

void fillPointTransform(const Layer &layer, PointTransformFields &e) {
  // A new executor left unfilled has pointN = 0, so its run loops over nothing.
  if (!wired(layer, 2, 1)) return;
  const auto &p = *static_cast<const ROITransformParameterBase *>(layer.getParameter());
  const Tensor &points = *layer.bottom(0), &rects = *layer.bottom(1);
  e.pointData = static_cast<const float *>(points.getData());
  e.pointN = points.dims[3];
  e.roi_pooled_h = p.roi_pooled_h;
  e.roi_pooled_w = p.roi_pooled_w;
  // x and y alternate along dims[2]: 8 values are 4 points.
  e.pointCount = points.dims[2] / 2;
  e.regionData = static_cast<const float *>(rects.getData());
  e.topData = static_cast<float *>(layer.top(0)->getData());
  e.pointStride = points.dims[0] * points.dims[1] * points.dims[2];
  e.regionStride = rects.dims[0] * rects.dims[1] * rects.dims[2];
}

Executor *ROITransformX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? static_cast<ROITransformExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) ROITransformExecutorX86_ARM();
  if (e) fillPointTransform(*this, *e);
  return e;
}

void ROITransformExecutorX86_ARM::execute() {
  const float pw = float(roi_pooled_w), ph = float(roi_pooled_h);
  transformPoints(*this, [&](float x, float y, const float *r, float *out) {
    // For the rect (10, 20, 50, 100) and an 8 x 8 frame, point (4, 2) lands on (30, 40).
    out[0] = (r[2] - r[0]) * (x / pw) + r[0];
    out[1] = y / ph * (r[3] - r[1]) + r[1];
  });
}

}  // namespace yewwrapper
}  // namespace hpc
