/*
 * Runs an elementwise scale, with or without a bias, through the operator library. createExecutor
 * picks the executor type from biasTerm and copies in shapes and data pointers, so execute makes
 * its one call without going back to the layer.
 */
#include "x86_arm/layers/scale_x86_arm.h"

#include <new>

#include "log.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"
#include "yew_x86.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/scale_x86_arm";
}

Executor *ScaleX86_ARM::createExecutor(Executor *reuse) {
  auto *p = static_cast<ScaleParameterX86_ARM *>(parameter);
  ScaleExecutorX86_ARM *e = static_cast<ScaleExecutorX86_ARM *>(reuse);
  if (!e) {
    // The bias choice is fixed by the type built here, so a reused executor must match the current
    // biasTerm.
    if (p->biasTerm)
      e = new (std::nothrow) ScaleExecutorX86_ARMBias();
    else
      e = new (std::nothrow) ScaleExecutorX86_ARM();
  }
  if (!e) return nullptr;
  e->context = p->context;
  e->outer = outer;
  e->scaleCount = scaleCount;
  e->inner = inner;
  e->in = *bottom(0);
  e->inData = bottom(0)->getData();
  // Factors come from the second bottom, or else from the layer's own scale tensor.
  e->factors = p->factorsFromInput() ? bottom(1)->getData() : p->scale.getData();
  e->outData = top(0)->getData();
  if (p->biasTerm) static_cast<ScaleExecutorX86_ARMBias *>(e)->biases = p->bias.getData();
  return e;
}

void ScaleExecutorX86_ARM::execute() {
  constexpr int kScaleForwardLine = 37;
  checkStatus(yew_x86_scale_forward(context, outer, scaleCount, inner, 0, &in, inData, factors,
                                    nullptr, outData),
              kSource, kScaleForwardLine);
}

void ScaleExecutorX86_ARMBias::execute() {
  // Differs from the plain call in the flag 1 and the biases pointer.
  constexpr int kScaleForwardLine = 83;
  checkStatus(yew_x86_scale_forward(context, outer, scaleCount, inner, 1, &in, inData, factors,
                                    biases, outData),
              kSource, kScaleForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
