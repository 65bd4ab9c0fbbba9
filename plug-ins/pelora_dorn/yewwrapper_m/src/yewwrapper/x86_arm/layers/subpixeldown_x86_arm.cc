// "SubpixelDown": space to depth through the operator library.
#include "layers/subpixeldown_base.h"
#include "x86_arm/layers/shape_family.h"
#include "parameters/subpixeldown_base_param.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/subpixeldown_x86_arm";
}  // namespace

class SubpixelDownExecutorX86_ARM : public SubpixelExecutor {};

class SubpixelDownX86_ARM : public SubpixelDownBase {
 public:
  void prepare() override {
    SubpixelExecutor::check(*this, parameterOf<SubpixelDownParameterBase>(*this, kSource, 30).record,
                            kSource);
  }
  Executor *createExecutor(Executor *reuse) override {
    auto *e = executorFor<SubpixelDownExecutorX86_ARM>(reuse);
    if (!e) return e;
    e->fill(*this, parameterOf<SubpixelDownParameterBase>(*this, kSource, 37).record);
    e->source = kSource;
    return e;
  }
};

FamilyType subpixelDownFamilyType() {
  return familyType<SubpixelDownX86_ARM, SubpixelDownParameterX86_ARM>("SubpixelDown");
}

}  // namespace yewwrapper
}  // namespace hpc
