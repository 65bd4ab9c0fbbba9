/*
 * Connects the GRU layer to the operator library, which computes the recurrence in one call.
 * prepare() asks the library how much workspace the shapes need, and createExecutor() gathers the
 * tensors, their data and that workspace for execute(). The second bottom and the second top are
 * optional and are passed as null when absent, in the size query as well as in the run.
 */
#include "x86_arm/layers/gru_x86_arm.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kSource = "yewwrapper_m/src/yewwrapper/x86_arm/layers/gru_x86_arm";
}

void GRUBase::reshape() { paramOf<GRUParameterBase>(*this)->shapeTops(bottoms, tops); }

void GRUX86_ARM::prepare() {
  constexpr int kGruWorkspaceSizeLine = 40;
  GRUParameterBase *p = paramOf<GRUParameterBase>(*this);
  uint64_t bytes = 0;
  checkStatus(yew_x86_gru_workspace_size(p->context, p->hidden_size, p->bidirectional, bottom(0),
                                         bottoms.size() >= 2 ? bottom(1) : nullptr, top(0),
                                         tops.size() >= 2 ? top(1) : nullptr, &bytes),
              kSource, kGruWorkspaceSizeLine);
  workspaceSize = bytes;
}

Executor *GRUX86_ARM::createExecutor(Executor *reuse) {
  auto *e = executorFor<GRUExecutorX86_ARM>(reuse);
  if (!e) return nullptr;
  GRUParameterBase *p = paramOf<GRUParameterBase>(*this);
  e->context = p->context;
  e->hidden = p->hidden_size;
  e->bidirectional = p->bidirectional;
  e->x = bottom(0);
  e->xData = static_cast<const float *>(dataOf(e->x));
  e->h0 = bottoms.size() >= 2 ? bottom(1) : nullptr;
  // Without a second bottom, dataOf() is called with a null tensor here; the same holds for yh
  // below.
  e->h0Data = static_cast<const float *>(dataOf(e->h0));
  e->y = top(0);
  e->yData = static_cast<float *>(dataOf(e->y));
  e->yh = tops.size() >= 2 ? top(1) : nullptr;
  e->yhData = static_cast<float *>(dataOf(e->yh));
  const std::vector<Tensor *> w = p->allWeights();
  // allWeights() must give at least eight tensors, in the order the library takes them. The vector
  // is local and only its pointers are kept, so the tensors must outlive the executor's use of
  // them.
  for (size_t i = 0; i < 8; ++i) {
    e->weights[i] = w[i];
    e->weightData[i] = static_cast<const float *>(dataOf(w[i]));
  }
  e->workspace = workspace;
  return e;
}

void GRUExecutorX86_ARM::execute() {
  constexpr int kGruForwardLine = 75;
  const Tensor *const *w = weights;
  const float *const *d = weightData;
  checkStatus(yew_x86_gru_forward(context, hidden, bidirectional, x, xData, h0, h0Data, y, yData,
                                  yh, yhData, w[0], d[0], w[1], d[1], w[2], d[2], w[3], d[3], w[4],
                                  d[4], w[5], d[5], w[6], d[6], w[7], d[7], workspace),
              kSource, kGruForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
