// "Exp": its operator call carries a record of settings (as do Log and Power, beside it).
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_EXP_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_EXP_X86_ARM_H

#include "layers/activation_common.h"

namespace hpc {
namespace yewwrapper {

class EXPExecutorX86_ARM : public Executor, public UnaryFields {
 public:
  void fill(const Layer &layer);
  void execute() override;
  yew_x86_exp_param_t record{};
};

class EXPBase : public OneToOneLayer {};

class EXPX86_ARM : public EXPBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
