#include "x86_arm/layers/clip_x86_arm.h"

#include <cstdio>

namespace hpc {
namespace yewwrapper {
namespace {
const char kClipSource[] = "yewwrapper_m/src/yewwrapper/layers/clip_base";
const char kAxpySource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/axpy_x86_arm";
}  // namespace

void ClipBase::reshape() {
  checkBlobCounts(*this, 1, 1, 1);
  int64_t ndims = 0;
  int64_t dims[6] = {1, 1, 1, 1, 1, 1};
  checkStatus(yew_x86_clip_output_shape(bottom(0), &ndims, dims), kClipSource, 20);
  checkStatus(top(0)->setShape4d(bottom(0)->data_type, dims[0], dims[1], dims[2], dims[3]),
              kClipSource, 21);
  checkStatus(yew_x86_clip_check(bottom(0), top(0)), kClipSource, 22);
}

void ClipX86_ARM::prepare() { fputs("not support clip layer in x86\n", stderr); }

void ClipExecutorX86_ARM::execute() { fputs("not support clip layer in x86\n", stderr); }

Executor *ClipX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<ClipExecutorX86_ARM>(*this, reuse);
}

void AxpyExecutorX86_ARM::fill(const Layer &layer) {
  context = layer.getParameter()->context;
  for (size_t i = 0; i < 3; ++i)
    if (const Tensor *b = layer.bottom(i)) {
      bottoms[i] = *b;
      bottomData[i] = b->getData();
    }
  if (const Tensor *t = layer.top(0)) {
    top = *t;
    topData = t->getData();
  }
}

void AxpyExecutorX86_ARM::execute() {
  logLine(stderr, kAxpySource, 40, "X86 not supports axpy now.\n\n");
}

void AxpyX86_ARM::reshape() {
  checkBlobCounts(*this, 3, 3, 1);
  if (top(0) != bottom(1)) top(0)->copyShapeFrom(*bottom(1));
}

Executor *AxpyX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<AxpyExecutorX86_ARM>(*this, reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
