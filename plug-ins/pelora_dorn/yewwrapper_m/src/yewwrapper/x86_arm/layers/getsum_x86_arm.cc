/*
 * Sums each batch item by treating the bottom as a matrix with one row per item. prepare() builds
 * the two matrix descriptors in the layer and fill() copies them, so prepare() has to run before
 * an executor is created. execute() then works on the copies alone.
 */
#include "x86_arm/layers/getsum_x86_arm.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/getsum_x86_arm";
}

void GetSumBase::reshape() {
  constexpr int kTopLine = 16;
  checkBlobCounts(*this, 1, 1, 1);
  const Tensor &in = *bottom(0);
  checkStatus(top(0)->setShape4d(in.data_type, 1, 1, 1, in.dims[3]), kSource, kTopLine);
}

void GetSumX86_ARM::prepare() {
  constexpr int kTensorDescSet2dLine = 24;
  constexpr int kTensorDescSet2dLine2 = 25;
  const Tensor &in = *bottom(0);
  const int64_t rows = in.dims[3];
  // A 4 x 3 x 2 x 5 bottom becomes 5 rows of 24 columns, and the top 5 rows of 1.
  const int64_t columns = in.dims[0] * in.dims[1] * in.dims[2];
  checkStatus(yew_x86_tensor_desc_set_2d(in.data_type, columns, rows, &inputMatrix), kSource,
              kTensorDescSet2dLine);
  checkStatus(yew_x86_tensor_desc_set_2d(in.data_type, 1, rows, &outputMatrix), kSource,
              kTensorDescSet2dLine2);
}

void GetSumExecutorX86_ARM::fill(const Layer &layer) {
  // The cast is unchecked: the layer passed in must be a GetSumX86_ARM.
  const auto &l = static_cast<const GetSumX86_ARM &>(layer);
  context = l.getParameter()->context;
  inputMatrix = l.inputMatrix;
  bottomData = l.bottom(0)->getData();
  outputMatrix = l.outputMatrix;
  topData = l.top(0)->getData();
}

void GetSumExecutorX86_ARM::execute() {
  constexpr int kGetSumForwardLine = 40;
  const float alpha = 1.0f, beta = 0.0f;
  checkStatus(yew_x86_get_sum_forward(context, &alpha, &inputMatrix, bottomData, &beta,
                                      &outputMatrix, topData),
              kSource, kGetSumForwardLine);
}

Executor *GetSumX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<GetSumExecutorX86_ARM>(*this, reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
