/*
 * Runs local response normalisation in steps that depend on their order. shareMemory creates the
 * private memory object, prepare checks the sizes, asks the library for the private and workspace
 * byte counts and allocates the private part, and createExecutor then captures descriptors and
 * addresses. After that, a run is one library call over the captured fields.
 */
#include "x86_arm/layers/lrn_x86_arm.h"

#include <new>

#include "log.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/lrn_x86_arm";

LRNParameterX86_ARM *params(const Layer &layer) {
  return static_cast<LRNParameterX86_ARM *>(layer.parameter);
}

// The operator's sizes in checked arithmetic: a window wide enough to wrap them would hand the
// kernels a buffer smaller than they fill.
bool sizesFit(const yew_x86_lrn_param_t &r, const yew_x86_tensor_desc &in) {
  uint64_t count = 1, plane = 1, bytes = 0, lanes = 0;
  for (int i = 0; i < 4; ++i)
    if (__builtin_mul_overflow(count, static_cast<uint64_t>(in.dims[i]), &count)) return false;
  // Cannot wrap, because the loop above has already formed this same product with an overflow
  // check.
  plane = static_cast<uint64_t>(in.dims[0]) * static_cast<uint64_t>(in.dims[1]);
  const uint64_t e = static_cast<uint64_t>(yew_x86_datatype_size(in.data_type));
  if (__builtin_mul_overflow(count, e * 7, &bytes)) return false;
  // Region 0 alone needs the further sum below; for other values the byte total is the whole
  // check.
  if (r.region != 0) return true;
  // Adds (local_size + dims[2]) * plane * e to the byte total. Dims 4, 4, 3, 2 with 4-byte
  // elements and local_size 5 give 8 * 16 * 4 + 2688 = 3200.
  return !__builtin_add_overflow(r.local_size, static_cast<uint64_t>(in.dims[2]), &lanes) &&
         !__builtin_mul_overflow(lanes, plane, &lanes) &&
         !__builtin_mul_overflow(lanes, e, &lanes) && !__builtin_add_overflow(lanes, bytes, &lanes);
}
}  // namespace

LRNX86_ARM::~LRNX86_ARM() { delete privateMemory; }

void LRNX86_ARM::shareMemory() {
  if (!privateMemory && parameter) privateMemory = parameter->createMemory(1);
}

void LRNX86_ARM::prepare() {
  constexpr int kRefusedLine = 30;
  constexpr int kLrnWorkspaceSizeLine = 34;
  LRNParameterX86_ARM *p = params(*this);
  if (!sizesFit(*p->record, *bottom(0))) checkStatus(7, kSource, kRefusedLine);
  size_t privateSize = 0, workspaceBytes = 0;
  checkStatus(yew_x86_lrn_workspace_size(p->context, p->record, bottom(0), top(0), &privateSize,
                                         &workspaceBytes),
              kSource, kLrnWorkspaceSizeLine);
  // prepare allocates but does not create the object, so shareMemory has to come first.
  if (!privateMemory) throw insufficient_memory{privateSize};
  privateMemory->allocate(privateSize);
  workspaceSize = workspaceBytes;
}

Executor *LRNX86_ARM::createExecutor(Executor *reuse) {
  auto *e =
      reuse ? static_cast<LRNExecutorX86_ARM *>(reuse) : new (std::nothrow) LRNExecutorX86_ARM();
  if (!e) return nullptr;
  LRNParameterX86_ARM *p = params(*this);
  e->context = p->context;
  e->record = p->record;
  // The descriptor is copied, so a later reshape reaches the executor only through another
  // createExecutor call.
  e->in = *bottom(0);
  e->inData = bottom(0)->getData();
  e->out = *top(0);
  e->outData = top(0)->getData();
  e->privateData = privateMemory ? privateMemory->getData() : nullptr;
  e->workspace = workspace;
  return e;
}

void LRNExecutorX86_ARM::execute() {
  constexpr int kLrnForwardLine = 64;
  const float alpha = 1.0f, beta = 0.0f;
  checkStatus(yew_x86_lrn_forward(context, record, &alpha, &in, inData, &beta, &out, outData,
                                  privateData, workspace),
              kSource, kLrnForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
