// Region max pooling through the operator library, with a private buffer for the position of
// every maximum.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ROI_POOLING_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ROI_POOLING_X86_ARM_H

#include "layers/roipooling_base.h"
#include "layers/layer.h"
#include "yew_x86_detect.h"

namespace hpc {
namespace yewwrapper {

class ROIPoolingX86_ARM : public ROIPoolingBase {
 public:
  ~ROIPoolingX86_ARM() override;
  void shareMemory() override;
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;

  Memory *indexMemory = nullptr;  // owned
};

class ROIPoolingExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  yew_x86_context *context = nullptr;
  const yew_x86_roi_pooling_param *record = nullptr;
  yew_x86_tensor_desc feature{};
  const void *featureData = nullptr;
  yew_x86_tensor_desc rois{};
  const void *roiData = nullptr;
  yew_x86_tensor_desc top{};
  void *topData = nullptr;
  void *workspace = nullptr;
  int32_t *index = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
