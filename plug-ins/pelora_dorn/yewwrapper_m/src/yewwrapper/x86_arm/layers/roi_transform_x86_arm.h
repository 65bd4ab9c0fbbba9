// Points between a region's pooled frame and image coordinates: ROITransform maps pooled
// points into the image, MainTransform maps image points into the pooled frame.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ROI_TRANSFORM_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ROI_TRANSFORM_X86_ARM_H

#include "layers/roitransform_base.h"
#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

struct PointTransformFields {
  const float *pointData = nullptr;
  int64_t pointN = 0;
  uint64_t roi_pooled_h = 0, roi_pooled_w = 0;
  int64_t pointCount = 0;
  const float *regionData = nullptr;
  float *topData = nullptr;
  int64_t pointStride = 0, regionStride = 0;
};

class ROITransformX86_ARM : public ROITransformBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

class ROITransformExecutorX86_ARM : public Executor, public PointTransformFields {
 public:
  void execute() override;
};

void fillPointTransform(const Layer &layer, PointTransformFields &e);

// Runs map(x, y, rect, out) for every point of every item with the item's rect (x1, y1, x2, y2).
template <class Map>
void transformPoints(const PointTransformFields &f, Map map) {
  for (int64_t i = 0; i < f.pointN; ++i) {
    const float *rect = f.regionData + i * f.regionStride;
    for (int64_t k = 0; k < f.pointCount; ++k) {
      const float *in = f.pointData + i * f.pointStride + 2 * k;
      map(in[0], in[1], rect, f.topData + i * f.pointStride + 2 * k);
    }
  }
}

}  // namespace yewwrapper
}  // namespace hpc

#endif
