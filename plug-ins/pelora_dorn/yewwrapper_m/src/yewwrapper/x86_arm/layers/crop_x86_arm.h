// "Crop": the centred window of every plane.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_CROP_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_CROP_X86_ARM_H

#include "layers/crop_base.h"

namespace hpc {
namespace yewwrapper {

class CropX86_ARM : public CropBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
