/*
 * Prints a not-implemented message to stderr when the layer is prepared, yet still hands out an
 * executor, which fillNotComputed loads with the parameter's record, the source name and that same
 * message.
 */
#include "x86_arm/layers/correlation_x86_arm.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kSource = "yewwrapper_m/src/yewwrapper/x86_arm/layers/correlation_x86_arm";
const char *const kMessage = "Correlation X86 NOT-IMPLEMENTED\n";
}

void CorrelationX86_ARM::prepare() {
  constexpr int kMessageLine = 30;
  logLine(stderr, kSource, kMessageLine, "%s", kMessage);
}

Executor *CorrelationX86_ARM::createExecutor(Executor *reuse) {
  auto *e = executorFor<CorrelationExecutorX86_ARM>(reuse);
  if (e) fillNotComputed(*this, paramOf<CorrelationParameterBase>(*this)->record, kSource, kMessage, *e);
  return e;
}

}  // namespace yewwrapper
}  // namespace hpc
