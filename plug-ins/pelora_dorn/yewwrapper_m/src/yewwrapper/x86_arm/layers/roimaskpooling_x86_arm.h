// Region max pooling over a possibly halved window with an optional blanked centre, on the
// host.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ROI_MASK_POOLING_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ROI_MASK_POOLING_X86_ARM_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class ROIMaskPoolingBase : public Layer {
 public:
  void reshape() override;
};

class ROIMaskPoolingX86_ARM : public ROIMaskPoolingBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

class ROIMaskPoolingExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  const float *featureData = nullptr;
  int64_t channels = 0, height = 0, width = 0, batches = 0;
  const float *regionData = nullptr;
  int64_t regions = 0, regionStride = 0;
  float *topData = nullptr;
  int64_t pooled_h = 0, pooled_w = 0, half_part = 0;
  float spatial_scale = 0, roi_scale = 0, mask_scale = 0;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
