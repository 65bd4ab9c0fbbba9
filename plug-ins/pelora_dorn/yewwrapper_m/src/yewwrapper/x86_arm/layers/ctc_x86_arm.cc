/*
 * Sets up and runs CTC decoding over B sequences of T steps. shareMemory must come before prepare,
 * because unless there are two bottoms prepare fills an indicator tensor whose memory object is
 * created there. prepare then builds the two views and has the arguments checked, and
 * createExecutor copies the views and collects the data addresses for execute.
 */
#include "x86_arm/layers/ctc_x86_arm.h"

#include <vector>

namespace hpc {
namespace yewwrapper {
namespace {
const char *const kSource = "yewwrapper_m/src/yewwrapper/x86_arm/layers/ctc_x86_arm";
constexpr int32_t kFloat64 = 111;

// Every sequence opens at step 0 with its length -T and runs over all T steps.
template <class T>
void fillIndicator(Tensor &indicator, int64_t B, int64_t steps) {
  // All B * steps values start as 1, then the first B become -steps. For B = 2 and steps = 3 the
  // buffer holds -3, -3, 1, 1, 1, 1.
  std::vector<T> values(static_cast<size_t>(B * steps), T(1));
  for (int64_t b = 0; b < B; ++b) values[static_cast<size_t>(b)] = static_cast<T>(-steps);
  indicator.setMemoryData(values.data());
}
}  // namespace

void CTCBase::reshape() { paramOf<CTCParameterBase>(*this)->shapeTops(bottoms, tops); }

void CTCX86_ARM::shareMemory() {
  if (bottoms.size() == 2) return;
  indicator.setMemory(parameter->createMemory(0), MT_Owned);
}

void CTCX86_ARM::prepare() {
  constexpr int kSetShape2dLine = 58;
  constexpr int kTensorDescSet2dLine = 70;
  constexpr int kTensorDescSet3dLine = 71;
  const Tensor *b0 = bottom(0);
  const Tensor *score = CTCParameterBase::scores(bottoms);
  const int32_t type = b0->data_type;
  const int64_t B = b0->dims[2], T = b0->dims[3];
  if (bottoms.size() != 2) {
    checkStatus(indicator.setShape2d(type, B, T), kSource, kSetShape2dLine);
    // Without a memory object, as when shareMemory has not run, status 7 is reported before
    // allocate and the fill need it.
    if (!indicator.getMemory()) checkStatus(7, kSource, kSetShape2dLine);
    indicator.allocate();
    if (type == kFloat64)
      fillIndicator<double>(indicator, B, T);
    else if (type == ELEM_FLOAT32)
      fillIndicator<float>(indicator, B, T);
  }
  checkStatus(yew_x86_tensor_desc_set_2d(type, B, T, &decodeView), kSource, kTensorDescSet2dLine);
  checkStatus(yew_x86_tensor_desc_set_3d(type, score->dims[1], B, T, &scoreView), kSource,
              kTensorDescSet3dLine);
  checkStatus(yew_x86_ctc_check_args(parameter->context, &decodeView, &scoreView, top(0)), kSource,
              74);
}

Executor *CTCX86_ARM::createExecutor(Executor *reuse) {
  auto *e = executorFor<CTCExecutorX86_ARM>(reuse);
  if (!e) return nullptr;
  CTCParameterBase *p = paramOf<CTCParameterBase>(*this);
  e->context = p->context;
  e->threshold = p->threshold;
  e->decodeType = p->decodeType;
  e->decodeView = decodeView;
  // With two bottoms the caller's first bottom is the indicator. Otherwise it is the layer's own
  // tensor, and the layer has to outlive the executor that holds its address.
  e->indicatorData = bottoms.size() == 2 ? dataOf(bottom(0)) : indicator.getData();
  e->scoreView = scoreView;
  e->scoreData = dataOf(CTCParameterBase::scores(bottoms));
  e->top0 = top(0);
  e->labels = dataOf(top(0));
  e->times = dataOf(top(1));
  e->scores = dataOf(top(2));
  return e;
}

void CTCExecutorX86_ARM::execute() {
  constexpr int kCtcForwardLine = 110;
  checkStatus(yew_x86_ctc_forward(context, decodeType, threshold, &decodeView, indicatorData,
                                  &scoreView, scoreData, top0, labels, times, scores),
              kSource, kCtcForwardLine);
}

}  // namespace yewwrapper
}  // namespace hpc
