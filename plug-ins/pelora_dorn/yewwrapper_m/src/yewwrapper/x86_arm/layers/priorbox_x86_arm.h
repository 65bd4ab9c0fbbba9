// Default boxes of one feature map, through the operator library.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_PRIOR_BOX_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_PRIOR_BOX_X86_ARM_H

#include "layers/priorbox_base.h"
#include "layers/layer.h"
#include "yew_x86_detect.h"

namespace hpc {
namespace yewwrapper {

class PriorBoxX86_ARM : public PriorBoxBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

// Holds each argument of the forward call, so a run does not go back to the layer; createExecutor
// has to fill it first.
class PriorBoxExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  yew_x86_context *context = nullptr;
  // Borrowed through the layer's parameter, as is context: both must stay valid until the last
  // execute.
  const yew_x86_prior_box_param *record = nullptr;
  yew_x86_tensor_desc feature{};
  yew_x86_tensor_desc image{};
  yew_x86_tensor_desc top{};
  void *topData = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
