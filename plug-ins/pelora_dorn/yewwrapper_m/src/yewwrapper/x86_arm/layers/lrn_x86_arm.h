// Local response normalisation on the host. The layer owns one private memory object for the
// per-element scale the kernels build.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_LRN_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_LRN_X86_ARM_H

#include "layers/lrn_base.h"
#include "yew_x86_elementwise.h"

namespace hpc {
namespace yewwrapper {

class LRNX86_ARM : public LRNBase {
 public:
  ~LRNX86_ARM() override;
  void shareMemory() override;
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;

  Memory *privateMemory = nullptr;  // owned
};

class LRNExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  yew_x86_context *context = nullptr;
  yew_x86_lrn_param_t *record = nullptr;
  yew_x86_tensor_desc in{}, out{};
  const void *inData = nullptr;
  void *outData = nullptr;
  void *privateData = nullptr;
  void *workspace = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
