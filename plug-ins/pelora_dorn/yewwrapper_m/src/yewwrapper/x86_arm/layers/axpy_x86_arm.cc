/*
 * Lets a network with an axpy layer be shaped and wired on this backend, but computes nothing:
 * execute only logs that the operation is not supported and leaves the top unwritten.
 */
#include "x86_arm/layers/axpy_x86_arm.h"

#include <cstdio>

namespace hpc {
namespace yewwrapper {
namespace {
const char kAxpySource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/axpy_x86_arm";
}  // namespace

void AxpyExecutorX86_ARM::fill(const Layer &layer) {
  context = layer.getParameter()->context;
  // An absent tensor is skipped, so its fields keep their previous values.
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
  constexpr int kMessageLine = 40;
  logLine(stderr, kAxpySource, kMessageLine, "X86 not supports axpy now.\n\n");
}

void AxpyX86_ARM::reshape() {
  checkBlobCounts(*this, 3, 3, 1);
  // The top takes the second bottom's shape; when both are the same tensor, it already has it.
  if (top(0) != bottom(1)) top(0)->copyShapeFrom(*bottom(1));
}

Executor *AxpyX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<AxpyExecutorX86_ARM>(*this, reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
