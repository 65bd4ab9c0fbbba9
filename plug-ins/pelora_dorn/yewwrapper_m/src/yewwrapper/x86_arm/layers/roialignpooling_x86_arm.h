// Bilinear region pooling on the host: the maximum of the samples of each bin, and on the pod
// variant their average.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ROI_ALIGN_POOLING_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ROI_ALIGN_POOLING_X86_ARM_H

#include "layers/roialignpooling_base.h"
#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class ROIAlignPoolingX86_ARM : public ROIAlignPoolingBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

// The fields both variants' executors hold.
struct AlignPoolingFields {
  int64_t topCount = 0;
  const float *featureData = nullptr;
  float spatial_scale = 0;
  int64_t channels = 0, height = 0, width = 0, batches = 0;
  int64_t pooled_h = 0, pooled_w = 0;
  const float *regionData = nullptr;
  float *topData = nullptr;
  int64_t regionChannels = 0;
  int64_t sample_num = 0;
};

class ROIAlignPoolingExecutorX86_ARM : public Executor, public AlignPoolingFields {
 public:
  void execute() override;
};

class ROIAlignPoolingParameterBase;
void fillAlignPooling(const Layer &layer, const ROIAlignPoolingParameterBase &p,
                      AlignPoolingFields &e);

}  // namespace yewwrapper
}  // namespace hpc

#endif
