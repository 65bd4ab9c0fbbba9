// Position-sensitive region pooling: each cell averages bilinear samples of its own channel.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_PSROI_ALIGN_POOLING_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_PSROI_ALIGN_POOLING_X86_ARM_H

#include "layers/psroialignpooling_base.h"
#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class PSROIAlignPoolingX86_ARM : public PSROIAlignPoolingBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

// Carries copied sizes and borrowed data pointers; with the default topCount of 0 a run writes
// nothing.
class PSROIAlignPoolingExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  int64_t topCount = 0;
  const float *bottomData = nullptr;
  float spatial_scale = 0;
  int64_t channels = 0, height = 0, width = 0;
  // Both are set to group_size, as the output grid is square.
  int64_t pooledHeight = 0, pooledWidth = 0;
  const float *regionData = nullptr;
  int64_t output_dim = 0;
  int64_t group_size = 0;
  float *topData = nullptr;
  // Step between regions that readRegion is given, taken from dims[2] of the region tensor.
  int64_t regionStride = 0;
  // Samples per axis, so 2 means up to four samples in a bin.
  int64_t sample_num = 0;
  int64_t batches = 0;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
