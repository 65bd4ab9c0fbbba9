/*
 * Reports the layer as not implemented: prepare logs the message, and createExecutor passes the
 * same text to fillNotComputed for the executor.
 */
#include "x86_arm/layers/btcostvolume_x86_arm.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kSource = "yewwrapper_m/src/yewwrapper/x86_arm/layers/btcostvolume_x86_arm";
const char *const kMessage = "BTCostVolumeX86 NOT-IMPLEMENTED.\n";
}

void BTCostVolumeX86_ARM::prepare() {
  constexpr int kMessageLine = 30;
  logLine(stderr, kSource, kMessageLine, "%s", kMessage);
}

Executor *BTCostVolumeX86_ARM::createExecutor(Executor *reuse) {
  auto *e = executorFor<BTCostVolumeExecutorX86_ARM>(reuse);
  // A null executor skips the fill and is returned as null.
  if (e) fillNotComputed(*this, paramOf<BTCostVolumeParameterBase>(*this)->record, kSource, kMessage, *e);
  return e;
}

}  // namespace yewwrapper
}  // namespace hpc
