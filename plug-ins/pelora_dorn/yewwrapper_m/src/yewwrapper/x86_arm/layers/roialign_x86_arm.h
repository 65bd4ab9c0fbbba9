// Region pooling by the maximum of the grid points and of the interpolated points on the bin
// edges and corners, computed on the host.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ROI_ALIGN_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ROI_ALIGN_X86_ARM_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class ROIAlignBase : public Layer {
 public:
  void reshape() override;
};

class ROIAlignX86_ARM : public ROIAlignBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

template <class T>
class ROIAlignExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  const T *bottomData = nullptr;
  const T *regionData = nullptr;
  int64_t regions = 0;
  int32_t batches = 0, channels = 0, height = 0, width = 0;
  int64_t topCount = 0;
  float spatial_scale = 0;
  int32_t pooled_h = 0, pooled_w = 0;
  T *topData = nullptr;
  int64_t regionStride = 0;
};

extern template class ROIAlignExecutorX86_ARM<float>;

}  // namespace yewwrapper
}  // namespace hpc

#endif
