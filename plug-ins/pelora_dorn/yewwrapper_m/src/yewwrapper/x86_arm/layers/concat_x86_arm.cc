// "Concat": joins the bottoms along one axis.
#include "x86_arm/layers/concat_x86_arm.h"

#include "parameters/concat_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/concat_x86_arm";
}  // namespace

// Passes the joined inputs to the backend in one call. The descriptor and data lists run in
// parallel, entry i of each describing the same bottom, and the count is taken from the
// descriptors.
class ConcatExecutorX86_ARM : public Executor {
 public:
  void execute() override {
    constexpr int kConcatForwardLine = 35;
    checkStatus(
        yew_x86_concat_forward(context, axis, &kCopyAlpha, bottomDescs.size(), bottomDescs.data(),
                               bottomData.data(), &kCopyBeta, top, topData),
        kSource, kConcatForwardLine);
  }

  yew_x86_context *context = nullptr;
  uint64_t axis = 0;
  std::vector<const yew_x86_pool_desc *> bottomDescs;
  std::vector<const void *> bottomData;
  const Tensor *top = nullptr;
  void *topData = nullptr;
};

Executor *ConcatX86_ARM::createExecutor(Executor *reuse) {
  constexpr int kParameterOfLine = 50;
  auto *e = executorFor<ConcatExecutorX86_ARM>(reuse);
  if (!e || tops.empty()) return e;
  const auto &p = parameterOf<ConcatParameterBase>(*this, kSource, kParameterOfLine);
  e->context = p.context;
  // A negative axis is not resolved here: -1 reaches the backend as 2^64 - 1.
  e->axis = static_cast<uint64_t>(static_cast<int64_t>(p.axis));
  e->bottomDescs.assign(bottoms.begin(), bottoms.end());
  // A reused executor still holds the last fill's addresses; without the clear, push_back would
  // append after them and break the pairing with the descriptors.
  e->bottomData.clear();
  for (const Tensor *b : bottoms) e->bottomData.push_back(b->getData());
  e->top = tops[0];
  e->topData = tops[0]->getData();
  return e;
}

}  // namespace yewwrapper
}  // namespace hpc
