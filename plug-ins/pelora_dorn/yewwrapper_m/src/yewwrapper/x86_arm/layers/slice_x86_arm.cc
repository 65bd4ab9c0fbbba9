// "Slice": cuts the bottom along one axis into the tops.
#include "x86_arm/layers/slice_x86_arm.h"

#include <cstring>

#include "parameters/slice_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
// Names the source for both the parameter lookup and the forward status.
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/slice_x86_arm";
}  // namespace

class SliceExecutorX86_ARM : public Executor {
 public:
  void execute() override {
    constexpr int kSliceForwardLine = 40;
    const void *from = bottomData;
    // Without the copy, writing the first top could destroy input bytes that later tops still
    // need. A 24-byte input gives a 24-byte snapshot, whose buffer is kept between runs.
    if (inPlace) {
      // The first top overwrites the input it is cut from: cut from a snapshot.
      snapshot.resize(static_cast<size_t>(input.size_bytes));
      if (bottomData && !snapshot.empty()) memcpy(snapshot.data(), bottomData, snapshot.size());
      from = snapshot.data();
    }
    checkStatus(yew_x86_slice_forward(context, axis, topDescs.size(), &input, from, topDescs.data(),
                                      topData.data()),
                kSource, kSliceForwardLine);
  }

  yew_x86_context *context = nullptr;
  int64_t axis = 0;
  yew_x86_tensor_desc input{};
  const void *bottomData = nullptr;
  std::vector<const yew_x86_pool_desc *> topDescs;
  std::vector<void *> topData;
  bool inPlace = false;
  std::vector<unsigned char> snapshot;
};

Executor *SliceX86_ARM::createExecutor(Executor *reuse) {
  constexpr int kParameterOfLine = 60;
  auto *e = executorFor<SliceExecutorX86_ARM>(reuse);
  // With no bottom, the executor is returned unfilled.
  if (!e || bottoms.empty()) return e;
  const auto &p = parameterOf<SliceParameterBase>(*this, kSource, kParameterOfLine);
  e->context = p.context;
  e->axis = p.sliceAxis;
  e->inPlace = inPlace;
  // In place, the layer's own input descriptor is used rather than the bottom's current one.
  e->input = inPlace ? input : static_cast<const yew_x86_tensor_desc &>(*bottoms[0]);
  e->bottomData = bottoms[0]->getData();
  e->topDescs.assign(tops.begin(), tops.end());
  // Cleared so that a reused executor does not grow: for three tops, a second fill would otherwise
  // leave six pointers, with the stale ones first.
  e->topData.clear();
  for (const Tensor *t : tops) e->topData.push_back(t->getData());
  return e;
}

}  // namespace yewwrapper
}  // namespace hpc
