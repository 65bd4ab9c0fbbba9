/*
 * Declares the averaging variant, whose executor inherits AlignPoolingFields so that
 * fillAlignPooling can fill it in the same way as the executor of the maximum variant.
 */
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ROI_ALIGN_POOLING_POD_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ROI_ALIGN_POOLING_POD_X86_ARM_H

#include "layers/roialignpoolingpod_base.h"
#include "x86_arm/layers/roialignpooling_x86_arm.h"

namespace hpc {
namespace yewwrapper {

class ROIAlignPoolingPodX86_ARM : public ROIAlignPoolingPodBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

class ROIAlignPoolingPodExecutorX86_ARM : public Executor, public AlignPoolingFields {
 public:
  void execute() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
