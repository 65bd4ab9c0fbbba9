// "SubpixelUp": depth to space through the operator library.
#include "layers/subpixelup_base.h"
#include "x86_arm/layers/shape_family.h"
#include "parameters/subpixelup_base_param.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/subpixelup_x86_arm";
}  // namespace

class SubpixelUpExecutorX86_ARM : public SubpixelExecutor {};

class SubpixelUpX86_ARM : public SubpixelUpBase {
 public:
  void prepare() override {
    SubpixelExecutor::check(*this, parameterOf<SubpixelUpParameterBase>(*this, kSource, 30).record,
                            kSource);
  }
  Executor *createExecutor(Executor *reuse) override {
    auto *e = executorFor<SubpixelUpExecutorX86_ARM>(reuse);
    if (!e) return e;
    e->fill(*this, parameterOf<SubpixelUpParameterBase>(*this, kSource, 37).record);
    e->source = kSource;
    return e;
  }
};

FamilyType subpixelUpFamilyType() {
  return familyType<SubpixelUpX86_ARM, SubpixelUpParameterX86_ARM>("SubpixelUp");
}

}  // namespace yewwrapper
}  // namespace hpc
