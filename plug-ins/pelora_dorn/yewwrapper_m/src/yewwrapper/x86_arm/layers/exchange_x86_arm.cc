// "Exchange": moves the W axis to the outermost place.
#include "x86_arm/layers/exchange_x86_arm.h"

#include "parameters/exchange_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/exchange_x86_arm";
}  // namespace

// Keeps pointers to the layer's tensors and the data addresses found by createExecutor. If a
// tensor's memory moves, createExecutor has to run again, or execute would still use the old
// address.
class ExchangeExecutorX86_ARM : public Executor {
 public:
  void execute() override {
    constexpr int kExchangeForwardLine = 30;
    checkStatus(yew_x86_exchange_forward(context, bottom, bottomData, top, topData), kSource,
                kExchangeForwardLine);
  }

  yew_x86_context *context = nullptr;
  const Tensor *bottom = nullptr;
  const void *bottomData = nullptr;
  const Tensor *top = nullptr;
  void *topData = nullptr;
};

void ExchangeX86_ARM::prepare() {
  constexpr int kTensorsLine = 40;
  constexpr int kExchangePrepareLine = 42;
  // Has to come before bottoms[0] and tops[0] are read below.
  requireTensors(bottoms, 1, tops, 1, kSource, kTensorsLine);
  checkStatus(
      yew_x86_exchange_prepare(parameter ? parameter->context : nullptr, bottoms[0], tops[0]),
      kSource, kExchangePrepareLine);
}

Executor *ExchangeX86_ARM::createExecutor(Executor *reuse) {
  auto *e = executorFor<ExchangeExecutorX86_ARM>(reuse);
  // A layer without a bottom or a top gets its executor back unfilled, since there is no element 0
  // to read.
  if (!e || bottoms.empty() || tops.empty()) return e;
  // A layer without a parameter is accepted here as in prepare, and the operator then receives a
  // null context.
  e->context = parameter ? parameter->context : nullptr;
  e->bottom = bottoms[0];
  e->bottomData = bottoms[0]->getData();
  e->top = tops[0];
  e->topData = tops[0]->getData();
  return e;
}

}  // namespace yewwrapper
}  // namespace hpc
