// "Exchange": moves the W axis to the outermost place.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_EXCHANGE_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_EXCHANGE_X86_ARM_H

#include "layers/exchange_base.h"

namespace hpc {
namespace yewwrapper {

class ExchangeX86_ARM : public ExchangeBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
