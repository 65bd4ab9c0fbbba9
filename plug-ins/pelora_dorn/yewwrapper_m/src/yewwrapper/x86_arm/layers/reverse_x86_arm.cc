// "Reverse": reverses the outermost axis, or each marked sequence of a batch of sequences.
#include "x86_arm/layers/reverse_x86_arm.h"

#include <cstring>

#include "parameters/reverse_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/reverse_x86_arm";
}  // namespace

// One-bottom form: moves whole slices of the outermost axis as raw bytes, whatever the element
// type.
class ReverseExecutorX86_ARM1 : public Executor {
 public:
  void execute() override {
    if (!bottomData || !topData) return;
    const auto *src = static_cast<const unsigned char *>(bottomData);
    auto *dst = static_cast<unsigned char *>(topData);
    // With three slices, 0 goes to 2, 1 stays and 2 goes to 0. Top and bottom must not share
    // memory, because memcpy forbids overlap and early writes would destroy slices not yet read.
    for (uint64_t k = 0; k < slices; ++k)
      memcpy(dst + (slices - 1 - k) * sliceBytes, src + k * sliceBytes, sliceBytes);
  }

  yew_x86_tensor_desc bottom{};
  const void *bottomData = nullptr;
  void *topData = nullptr;
  uint64_t slices = 0;
  uint64_t sliceBytes = 0;
};

// Two-bottom form: the library does the reversal, guided by the indicator tensor.
class ReverseExecutorX86_ARM2 : public Executor {
 public:
  void execute() override {
    constexpr int kReverseForwardLine = 50;
    // A malformed marker leaves later columns unwritten: report it rather than pass them on.
    checkStatus(yew_x86_reverse_forward(context, &kCopyAlpha, indicator, indicatorData, data,
                                        dataValues, &kCopyBeta, top, topData),
                kSource, kReverseForwardLine);
  }

  yew_x86_context *context = nullptr;
  const Tensor *indicator = nullptr;
  const void *indicatorData = nullptr;
  const Tensor *data = nullptr;
  const void *dataValues = nullptr;
  const Tensor *top = nullptr;
  void *topData = nullptr;
};

Executor *ReverseX86_ARM::createExecutor(Executor *reuse) {
  if (tops.empty()) return nullptr;
  // The number of bottoms selects the executor class; counts other than one and two get none.
  if (bottoms.size() == 1) {
    auto *e = executorFor<ReverseExecutorX86_ARM1>(reuse);
    if (!e) return e;
    const Tensor &b = *bottoms[0];
    e->bottom = b;
    // The outermost axis is the last entry of dims. A tensor without dims gets zero slices, which
    // also guards the division below.
    e->slices = b.ndims > 0 ? static_cast<uint64_t>(b.dims[b.ndims - 1]) : 0;
    e->sliceBytes = e->slices ? b.getStorageSize() / e->slices : 0;
    // A top of another size would be overrun or left partly filled, so zero slices turns the run
    // into a no-op.
    if (tops[0]->getStorageSize() != b.getStorageSize()) e->slices = 0;
    e->bottomData = b.getData();
    e->topData = tops[0]->getData();
    return e;
  }
  if (bottoms.size() == 2) {
    auto *e = executorFor<ReverseExecutorX86_ARM2>(reuse);
    if (!e) return e;
    e->context = parameter ? parameter->context : nullptr;
    // Bottom order matters: the indicator comes first, the values second.
    e->indicator = bottoms[0];
    e->indicatorData = bottoms[0]->getData();
    e->data = bottoms[1];
    e->dataValues = bottoms[1]->getData();
    e->top = tops[0];
    e->topData = tops[0]->getData();
    return e;
  }
  return nullptr;
}

}  // namespace yewwrapper
}  // namespace hpc
