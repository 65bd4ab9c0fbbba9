/*
 * Gathers everything a batched matrix product would need into an executor, yet execute only logs a
 * message and leaves the top's memory as it was.
 */
#include "x86_arm/layers/bgemm_x86_arm.h"

#include <new>

#include "log.h"
#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr const char *kSource = "yewwrapper_m/src/yewwrapper/x86_arm/layers/bgemm_x86_arm";
}

Executor *BGemmX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? static_cast<BGemmExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) BGemmExecutorX86_ARM();
  if (!e) return nullptr;
  // A layer without a parameter is accepted and gives a null context.
  e->context = parameter ? parameter->context : nullptr;
  e->bottomCount = bottoms.size();
  // Assign replaces the old contents, so a reused executor keeps no entry from a longer bottom
  // list.
  e->bottoms.assign(bottoms.size(), yew_x86_tensor_desc{});
  e->bottomData.assign(bottoms.size(), nullptr);
  for (size_t i = 0; i < bottoms.size(); ++i) {
    e->bottoms[i] = *bottoms[i];
    e->bottomData[i] = bottoms[i]->getData();
  }
  e->top = *top(0);
  e->topData = top(0)->getData();
  e->workspace = workspace;
  return e;
}

void BGemmExecutorX86_ARM::execute() {
  constexpr int kMessageLine = 37;
  logLine(stderr, kSource, kMessageLine, "X86 not supports BGemm now.\n\n");
}

}  // namespace yewwrapper
}  // namespace hpc
