// The CTC layer: decodes per-step class scores into label sequences. With one bottom the layer
// builds the sequence indicator itself (every sequence spans all time steps).
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_CTC_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_CTC_X86_ARM_H

#include "layers/sequence_common.h"
#include "parameters/ctc_base_param.h"

namespace hpc {
namespace yewwrapper {

class CTCBase : public Layer {
 public:
  void reshape() override;
};

class CTCX86_ARM : public CTCBase {
 public:
  void shareMemory() override;
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;

  Tensor indicator;  // owns the memory shareMemory gives it
  yew_x86_tensor_desc decodeView{};
  yew_x86_tensor_desc scoreView{};
};

class CTCExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  const yew_x86_context *context = nullptr;
  float threshold = 0.0f;
  int32_t decodeType = 0;
  yew_x86_tensor_desc decodeView{};
  const void *indicatorData = nullptr;
  yew_x86_tensor_desc scoreView{};
  const void *scoreData = nullptr;
  const Tensor *top0 = nullptr;
  void *labels = nullptr;
  void *times = nullptr;
  void *scores = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
