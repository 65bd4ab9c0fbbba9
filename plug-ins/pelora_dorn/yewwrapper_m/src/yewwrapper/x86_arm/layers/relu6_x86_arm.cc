/*
 * Runs the clamp as one library call on fields gathered beforehand. The factory method refills an
 * executor, fill collects the tensors and the slope, and the run passes them on with its status
 * checked.
 */
#include "x86_arm/layers/relu6_x86_arm.h"

#include "parameters/relu6_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kReLU6Source[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/relu6_x86_arm";
}  // namespace

void ReLU6ExecutorX86_ARM::fill(const Layer &layer) {
  capture(layer);
  ReLU6ParameterBase &p = paramOf<ReLU6ParameterBase>(layer);
  slope = p.slopeTensor;
  // Borrowed from the parameter, which must outlive the executor.
  slopeData = p.slopeTensor.getData();  // NULL without a slope: the plain clamp
}

void ReLU6ExecutorX86_ARM::execute() {
  constexpr int kRelu6ForwardLine = 33;
  checkStatus(yew_x86_relu6_forward(context, &bottom, bottomData, &slope, slopeData, &top, topData),
              kReLU6Source, kRelu6ForwardLine);
}

Executor *ReLU6X86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<ReLU6ExecutorX86_ARM>(*this, reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
