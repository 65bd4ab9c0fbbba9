// "Exchange": moves the W axis to the outermost place.
#include "layers/exchange_base.h"
#include "x86_arm/layers/shape_family.h"
#include "parameters/exchange_base_param.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/exchange_x86_arm";
}  // namespace

class ExchangeExecutorX86_ARM : public Executor {
 public:
  void execute() override {
    checkStatus(yew_x86_exchange_forward(context, bottom, bottomData, top, topData), kSource, 30);
  }

  yew_x86_context *context = nullptr;
  const Tensor *bottom = nullptr;
  const void *bottomData = nullptr;
  const Tensor *top = nullptr;
  void *topData = nullptr;
};

class ExchangeX86_ARM : public ExchangeBase {
 public:
  void prepare() override {
    requireTensors(bottoms, 1, tops, 1, kSource, 40);
    checkStatus(yew_x86_exchange_prepare(parameter ? parameter->context : nullptr, bottoms[0],
                                         tops[0]),
                kSource, 42);
  }
  Executor *createExecutor(Executor *reuse) override {
    auto *e = executorFor<ExchangeExecutorX86_ARM>(reuse);
    if (!e || bottoms.empty() || tops.empty()) return e;
    e->context = parameter ? parameter->context : nullptr;
    e->bottom = bottoms[0];
    e->bottomData = bottoms[0]->getData();
    e->top = tops[0];
    e->topData = tops[0]->getData();
    return e;
  }
};

FamilyType exchangeFamilyType() {
  return familyType<ExchangeX86_ARM, ExchangeParameterX86_ARM>("Exchange");
}

}  // namespace yewwrapper
}  // namespace hpc
