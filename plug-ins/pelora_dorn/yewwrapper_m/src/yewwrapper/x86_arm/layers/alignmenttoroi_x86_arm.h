// Three square boxes (mouth and both eyes) from 106 face landmarks per item.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ALIGNMENT_TO_ROI_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_ALIGNMENT_TO_ROI_X86_ARM_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class AlignmentToRoiBase : public Layer {
 public:
  void reshape() override;
};

class AlignmentToRoiX86_ARM : public AlignmentToRoiBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

// execute reads these fields and nothing from the layer, so createExecutor must set them first.
// The data pointers are borrowed from the tensors, and perItem and perTopItem are strides in
// elements, not bytes.
template <class T>
class AlignmentToRoiExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  int64_t batches = 0;
  const T *bottomData = nullptr;
  int64_t perItem = 0;
  T *topData[3] = {nullptr, nullptr, nullptr};
  int64_t topCount = 0;
  int64_t perTopItem = 0;
  float mouth_scale = 0, eye_scale = 0;
  int32_t max_width = 0, max_height = 0;
};

// Keeps including files from instantiating the float version themselves; they link to the one in
// the source file.
extern template class AlignmentToRoiExecutorX86_ARM<float>;

}  // namespace yewwrapper
}  // namespace hpc

#endif
