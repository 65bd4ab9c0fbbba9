/*
 * Sets up arg-max for the layer library: prepare reports unsupported inputs and works out the
 * workspace size, and createExecutor picks the float or byte executor from the bottom's data type.
 * The executor receives the layer's workspace pointer, so the workspace has to be in place before
 * createExecutor is called.
 */
#include "x86_arm/layers/argmax_x86_arm.h"

#include <new>

#include "log.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr const char *kSource = "yewwrapper_m/src/yewwrapper/x86_arm/layers/argmax_x86_arm";

template <class T>
Executor *fill(Executor *reuse, const Tensor &bottom, const Tensor &top,
               const ArgMaxSettings &s, void *workspace) {
  // A reused executor must have the same T. If the bottom changed from FLOAT32 to UINT8, the cast
  // gives null and so does this function.
  auto *e = reuse ? dynamic_cast<ArgMaxExecutorX86_ARM<T> *>(reuse)
                  : new (std::nothrow) ArgMaxExecutorX86_ARM<T>();
  if (!e) return nullptr;
  e->bottomData = static_cast<const T *>(bottom.getData());
  // Descriptor and settings are held by the executor itself, so a later change of shape reaches it
  // only when it is filled again.
  e->bottom = bottom;
  e->settings = s;
  e->workspace = workspace;
  e->topData = static_cast<T *>(top.getData());
  return e;
}
}  // namespace

void ArgMaxX86_ARM::prepare() {
  constexpr int kMessageLine = 20;
  constexpr int kMessageLine2 = 24;
  constexpr int kMessageLine3 = 27;
  const auto *p = static_cast<const ArgMaxParameterX86_ARM *>(parameter);
  const Tensor &in = *bottom(0);
  // These checks only log and preparation goes on; a FLOAT16 bottom is turned away later, when
  // createExecutor returns null.
  if (in.data_type == ELEM_FLOAT16)
    logLine(stderr, kSource, kMessageLine, "ARM ArgMax not supports fp16 now.\n\n");
  if (in.data_type == ELEM_UINT8) {
    if (extentOf(in, 2) >= 256)
      logLine(stderr, kSource, kMessageLine2, "ArgMax uint8 not supports input_channel > 255.\n\n");
    if (p->out_max_val)
      logLine(stderr, kSource, kMessageLine3, "ArgMax not supports output max val now.\n\n");
  }
  workspaceSize = argMaxWorkspaceSize(in, p->settings());
}

Executor *ArgMaxX86_ARM::createExecutor(Executor *reuse) {
  const auto *p = static_cast<const ArgMaxParameterX86_ARM *>(parameter);
  switch (bottom(0)->data_type) {
    case ELEM_FLOAT32: return fill<float>(reuse, *bottom(0), *top(0), p->settings(), workspace);
    case ELEM_UINT8:
      return fill<unsigned char>(reuse, *bottom(0), *top(0), p->settings(), workspace);
    default: return nullptr;
  }
}

}  // namespace yewwrapper
}  // namespace hpc
