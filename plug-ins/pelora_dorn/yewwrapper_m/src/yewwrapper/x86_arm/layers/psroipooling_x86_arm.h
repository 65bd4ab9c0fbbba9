// Position-sensitive region average pooling: a bin table per region in the workspace, then one
// sum per output cell over the cell's own channel.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_PSROI_POOLING_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_PSROI_POOLING_X86_ARM_H

#include "layers/psroipooling_base.h"
#include "layers/layer.h"
#include "yew_x86_detect.h"

namespace hpc {
namespace yewwrapper {

class PSROIPoolingX86_ARM : public PSROIPoolingBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

class PSROIPoolingExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  const yew_x86_psroi_pooling_param *record = nullptr;
  yew_x86_tensor_desc feature{};
  const float *featureData = nullptr;
  yew_x86_tensor_desc rois{};
  const float *roiData = nullptr;
  yew_x86_tensor_desc top{};
  float *topData = nullptr;
  void *workspace = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
