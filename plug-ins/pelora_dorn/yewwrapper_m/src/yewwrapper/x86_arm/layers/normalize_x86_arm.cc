/*
 * Runs the normalize operator as one library call. prepare only validates the arguments and asks
 * for no workspace, createExecutor captures what the call needs, and execute forwards it.
 */
#include "x86_arm/layers/normalize_x86_arm.h"

#include <new>

#include "log.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/normalize_x86_arm";

// Unchecked cast: it relies on the layer having been given the matching parameter class.
NormalizeParameterX86_ARM *params(const Layer &layer) {
  return static_cast<NormalizeParameterX86_ARM *>(layer.parameter);
}
}  // namespace

void NormalizeX86_ARM::prepare() {
  constexpr int kNormalizeCheckArgsLine = 20;
  NormalizeParameterX86_ARM *p = params(*this);
  checkStatus(yew_x86_normalize_check_args(p->context, p->record, bottom(0), top(0)), kSource,
              kNormalizeCheckArgsLine);
}

Executor *NormalizeX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? static_cast<NormalizeExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) NormalizeExecutorX86_ARM();
  if (!e) return nullptr;
  NormalizeParameterX86_ARM *p = params(*this);
  e->context = p->context;
  // The record is shared by pointer while the descriptors below are copied, so the parameter must
  // outlive the executor and tensor reshapes need a refill.
  e->record = p->record;
  e->in = *bottom(0);
  e->inData = bottom(0)->getData();
  e->out = *top(0);
  e->outData = top(0)->getData();
  return e;
}

void NormalizeExecutorX86_ARM::execute() {
  constexpr int kNormalizeForwardLine = 42;
  checkStatus(yew_x86_normalize_forward(context, record, &in, inData, &out, outData), kSource,
              kNormalizeForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
