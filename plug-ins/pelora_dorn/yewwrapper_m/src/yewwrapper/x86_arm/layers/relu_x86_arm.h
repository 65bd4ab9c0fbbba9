// "ReLU" (plain or leaky): one operator call over the bottom. Its call fields serve ReLU6 and
// PReLU too.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_RELU_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_RELU_X86_ARM_H

#include "layers/activation_common.h"

namespace hpc {
namespace yewwrapper {

// The fields of a rectifier call: mode, bottom, slope and top.
class SlopeCallFields : public UnaryFields {
 public:
  int32_t mode = 0;
  yew_x86_tensor_desc slope{};
  const void *slopeData = nullptr;

  // The one operator call of ReLU and PReLU.
  int forward(void *context) const {
    return yew_x86_relu_forward(context, mode, &bottom, bottomData, &slope, slopeData, &top,
                                topData);
  }
};

class ReLUExecutorX86_ARM : public Executor, public SlopeCallFields {
 public:
  void fill(const Layer &layer);
  void execute() override;
};

class ReLUX86_ARM : public OneToOneLayer {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
