// "SubpixelUp": depth to space through the operator library.
#include "x86_arm/layers/subpixelup_x86_arm.h"

#include "parameters/subpixelup_base_param.h"
#include "x86_arm/layers/shape_family.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/subpixelup_x86_arm";
}  // namespace

// Same behaviour as the shared executor, under a type of its own.
class SubpixelUpExecutorX86_ARM : public SubpixelExecutor {};

void SubpixelUpX86_ARM::prepare() {
  constexpr int kParameterOfLine = 30;
  // The type check needs just the record and the tensors, so it runs before any executor is
  // filled.
  SubpixelExecutor::check(
      *this, parameterOf<SubpixelUpParameterBase>(*this, kSource, kParameterOfLine).record,
      kSource);
}

Executor *SubpixelUpX86_ARM::createExecutor(Executor *reuse) {
  constexpr int kParameterOfLine = 37;
  auto *e = executorFor<SubpixelUpExecutorX86_ARM>(reuse);
  if (!e) return e;
  // The executor keeps the record's pointer, not a copy, so the record must stay alive until the
  // last execute.
  e->fill(*this, parameterOf<SubpixelUpParameterBase>(*this, kSource, kParameterOfLine).record);
  // Makes a failing forward carry this file's name.
  e->source = kSource;
  return e;
}

}  // namespace yewwrapper
}  // namespace hpc
