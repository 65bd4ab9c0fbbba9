/*
 * Runs BN through the backend using the scale, shift and statistics held by the parameter. Reshape
 * checks them against the input, prepare obtains the scratch size, createExecutor snapshots
 * descriptors and pointers, and execute makes the forward call. The workspace must be in place
 * before createExecutor copies its address.
 */
#include "x86_arm/layers/bn_x86_arm.h"

#include <new>

#include "log.h"
#include "parameters/normalisation_common.h"
#include "x86_arm/parameters/bn_x86_arm_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/bn_x86_arm";

BNParameterX86_ARM *params(const Layer &layer) {
  return static_cast<BNParameterX86_ARM *>(layer.parameter);
}
}  // namespace

void BNBase::reshape() {
  constexpr int kTensorsLine = 20;
  constexpr int kBnCheckLine = 23;
  constexpr int kRefusedLine = 26;
  requireTensors(bottoms, tops, 1, kSource, kTensorsLine);
  Layer::reshape();
  BNParameterX86_ARM *p = params(*this);
  checkStatus(yew_x86_bn_check(p->record, bottom(0), &p->scale, &p->shift, top(0)), kSource,
              kBnCheckLine);
  // Stored statistics are read per channel as well.
  const bool stored = p->record->moving_average || p->record->use_stored_stats;
  // Two stored values are needed per channel: with 64 channels a count of 128 passes and 100 is
  // refused with status 7. When neither option is set, the count is not looked at.
  if (stored && p->statistics.getCount() < 2 * bottom(0)->dims[2])
    checkStatus(7, kSource, kRefusedLine);
}

void BNX86_ARM::prepare() {
  constexpr int kBnWorkspaceSizeLine = 35;
  BNParameterX86_ARM *p = params(*this);
  size_t first = 0, second = 0;
  checkStatus(yew_x86_bn_workspace_size(p->context, p->record, bottom(0), &p->scale, &p->shift,
                                        top(0), &first, &second),
              kSource, kBnWorkspaceSizeLine);
  // The backend reports two sizes; only the second sets the scratch size.
  workspaceSize = second;
}

Executor *BNX86_ARM::createExecutor(Executor *reuse) {
  // The reused executor is downcast unchecked, so it must have come from this layer class.
  auto *e =
      reuse ? static_cast<BNExecutorX86_ARM *>(reuse) : new (std::nothrow) BNExecutorX86_ARM();
  if (!e) return nullptr;
  BNParameterX86_ARM *p = params(*this);
  e->context = p->context;
  e->record = p->record;
  e->in = *bottom(0);
  e->inData = bottom(0)->getData();
  e->scale = p->scale;
  e->scaleData = p->scale.getData();
  e->shift = p->shift;
  e->shiftData = p->shift.getData();
  e->out = *top(0);
  e->outData = top(0)->getData();
  // Statistics go to the backend without a descriptor, so the count test in reshape is what ties
  // their length to the channels.
  e->statistics = p->statistics.getData();
  e->workspace = workspace;
  return e;
}

void BNExecutorX86_ARM::execute() {
  constexpr int kBnForwardLine = 62;
  checkStatus(yew_x86_bn_forward(context, record, &in, inData, &scale, scaleData, &shift, shiftData,
                                 &out, outData, statistics, workspace),
              kSource, kBnForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
