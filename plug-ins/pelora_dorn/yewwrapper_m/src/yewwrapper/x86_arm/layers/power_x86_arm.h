// "Power": its operator call carries a record of settings.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_POWER_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_POWER_X86_ARM_H

#include "layers/activation_common.h"

namespace hpc {
namespace yewwrapper {

class PowerExecutorX86_ARM : public Executor, public UnaryFields {
 public:
  void fill(const Layer &layer);
  void execute() override;
  yew_x86_power_param_t record{};
};

class PowerBase : public OneToOneLayer {};

class PowerX86_ARM : public PowerBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
