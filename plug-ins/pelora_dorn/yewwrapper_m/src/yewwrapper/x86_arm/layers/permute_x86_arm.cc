// "Permute": reorders the four axes.
#include "x86_arm/layers/permute_x86_arm.h"

#include "parameters/permute_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/permute_x86_arm";
}  // namespace

// Holds one captured permute call. The tensors, context and workspace are borrowed, so they must
// stay alive until the last run.
class PermuteExecutorX86_ARM : public Executor {
 public:
  void execute() override {
    constexpr int kPermuteForwardLine = 35;
    checkStatus(yew_x86_permute_forward(context, count, order, &kCopyAlpha, bottom, bottomData,
                                        &kCopyBeta, top, topData, workspace),
                kSource, kPermuteForwardLine);
  }

  yew_x86_context *context = nullptr;
  uint64_t count = 0;
  // Starts as the identity order; createExecutor overwrites it together with count.
  uint64_t order[4] = {0, 1, 2, 3};
  const Tensor *bottom = nullptr;
  const void *bottomData = nullptr;
  const Tensor *top = nullptr;
  void *topData = nullptr;
  void *workspace = nullptr;
};

// Sizes the scratch memory for the very order that will run: createExecutor calls runOrder again
// on the same parameter, so a change to the order in between would leave workspaceSize computed
// for a different permutation.
void PermuteX86_ARM::prepare() {
  constexpr int kParameterOfLine = 50;
  constexpr int kTensorsLine = 51;
  constexpr int kPermuteWorkspaceSizeLine = 55;
  const auto &p = parameterOf<PermuteParameterBase>(*this, kSource, kParameterOfLine);
  requireTensors(bottoms, 1, tops, 1, kSource, kTensorsLine);
  // Left uninitialised on purpose of the next call, which writes both before they are read.
  uint64_t count, order[4];
  p.runOrder(count, order);
  uint64_t bytes = 0;
  checkStatus(yew_x86_permute_workspace_size(p.context, count, order, bottoms[0], tops[0], &bytes),
              kSource, kPermuteWorkspaceSizeLine);
  workspaceSize = bytes;
}

Executor *PermuteX86_ARM::createExecutor(Executor *reuse) {
  constexpr int kParameterOfLine = 62;
  auto *e = executorFor<PermuteExecutorX86_ARM>(reuse);
  // Without an input or output the executor goes back unfilled; a new one then still has null
  // pointers.
  if (!e || bottoms.empty() || tops.empty()) return e;
  const auto &p = parameterOf<PermuteParameterBase>(*this, kSource, kParameterOfLine);
  e->context = p.context;
  p.runOrder(e->count, e->order);
  e->bottom = bottoms[0];
  e->bottomData = bottoms[0]->getData();
  e->top = tops[0];
  e->topData = tops[0]->getData();
  // The workspace must already be set on the layer, at the size prepare recorded.
  e->workspace = workspace;
  return e;
}

}  // namespace yewwrapper
}  // namespace hpc
