// "SubpixelDown": space to depth through the operator library.
#include "x86_arm/layers/subpixeldown_x86_arm.h"

#include "parameters/subpixeldown_base_param.h"
#include "x86_arm/layers/shape_family.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/subpixeldown_x86_arm";
}  // namespace

// Adds no state; the shared executor does the work.
class SubpixelDownExecutorX86_ARM : public SubpixelExecutor {};

void SubpixelDownX86_ARM::prepare() {
  // Differs from the value in createExecutor, so a failed parameter lookup can be told apart by
  // method.
  constexpr int kParameterOfLine = 30;
  SubpixelExecutor::check(
      *this, parameterOf<SubpixelDownParameterBase>(*this, kSource, kParameterOfLine).record,
      kSource);
}

Executor *SubpixelDownX86_ARM::createExecutor(Executor *reuse) {
  constexpr int kParameterOfLine = 37;
  auto *e = executorFor<SubpixelDownExecutorX86_ARM>(reuse);
  // A failed allocation is passed on as null.
  if (!e) return e;
  e->fill(*this, parameterOf<SubpixelDownParameterBase>(*this, kSource, kParameterOfLine).record);
  // Set on each refill because fill leaves it alone; otherwise a failing forward would be reported
  // under an empty name.
  e->source = kSource;
  return e;
}

}  // namespace yewwrapper
}  // namespace hpc
