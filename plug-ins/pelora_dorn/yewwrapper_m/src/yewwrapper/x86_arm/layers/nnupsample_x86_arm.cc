/*
 * Upsamples by nearest neighbour through the library. prepare has the library check the tensors,
 * createExecutor captures pointers and the factor, and execute makes the call.
 */
#include "x86_arm/layers/nnupsample_x86_arm.h"

#include <new>

#include "parameters/convolution_common.h"
#include "parameters/nnupsample_base_param.h"
#include "yew_x86_pool.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/nnupsample_x86_arm";

// The checked cast turns a null parameter or one of another type into a null pointer, which
// requireSetting tests before anything is read through it.
NNUpsampleParameterBase *upsampleParam(LayerParameter *p) {
  constexpr int kSettingLine = 16;
  auto *up = dynamic_cast<NNUpsampleParameterBase *>(p);
  requireSetting(up != nullptr, kSource, kSettingLine);
  return up;
}

}  // namespace

void NNUpsampleX86_ARM::prepare() {
  constexpr int kTensorsLine = 24;
  NNUpsampleParameterBase *p = upsampleParam(parameter);
  checkStatus(
      yew_x86_nn_upsample_check_args(p->context, requireTensor(bottoms, 0, kSource, kTensorsLine),
                                     requireTensor(tops, 0, kSource, kTensorsLine)),
      kSource, kTensorsLine);
}

Executor *NNUpsampleX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? dynamic_cast<NNUpsampleExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) NNUpsampleExecutorX86_ARM();
  // e is null in two cases: allocation failed, and then reuse is null too, or reuse is an executor
  // of another type, which goes back untouched.
  if (!e) return reuse;
  NNUpsampleParameterBase *p = upsampleParam(parameter);
  e->context = p->context;
  // The tensor itself is referenced, not copied, so it must outlive the executor. The data address
  // on the next line is a snapshot and goes stale if the tensor's memory moves.
  e->bottom = bottom(0);
  e->bottomData = dataOf(e->bottom);
  e->factor = p->factor;
  e->top = top(0);
  e->topData = dataOf(e->top);
  return e;
}

void NNUpsampleExecutorX86_ARM::execute() {
  constexpr int kNnUpsampleForwardLine = 50;
  const float alpha = 1.0f, beta = 0.0f;
  // The shape step refused factors past INT32_MAX.
  checkStatus(yew_x86_nn_upsample_forward(context, &alpha, bottom, bottomData,
                                          static_cast<int32_t>(factor), &beta, top, topData),
              kSource, kNnUpsampleForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
