#include "x86_arm/layers/relu_x86_arm.h"

#include "parameters/prelu_base_param.h"
#include "parameters/relu_param.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kReLUSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/relu_x86_arm";
const char kReLU6Source[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/relu6_x86_arm";
const char kPReLUSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/prelu_x86_arm";

int relu(void *context, const SlopeCallFields &f) {
  return yew_x86_relu_forward(context, f.mode, &f.bottom, f.bottomData, &f.slope, f.slopeData,
                              &f.top, f.topData);
}

}  // namespace

void ReLUExecutorX86_ARM::fill(const Layer &layer) {
  capture(layer);
  ReLUParameterBase &p = paramOf<ReLUParameterBase>(layer);
  mode = p.hasSlope ? 1 : 0;
  slope = p.slopeTensor;
  slopeData = p.slopeTensor.getData();
}

void ReLUExecutorX86_ARM::execute() { checkStatus(relu(context, *this), kReLUSource, 37); }

Executor *ReLUX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<ReLUExecutorX86_ARM>(*this, reuse);
}

void ReLU6ExecutorX86_ARM::fill(const Layer &layer) {
  capture(layer);
  ReLU6ParameterBase &p = paramOf<ReLU6ParameterBase>(layer);
  slope = p.slopeTensor;
  slopeData = p.slopeTensor.getData();  // NULL without a slope: the plain clamp
}

void ReLU6ExecutorX86_ARM::execute() {
  checkStatus(yew_x86_relu6_forward(context, &bottom, bottomData, &slope, slopeData, &top, topData),
              kReLU6Source, 33);
}

Executor *ReLU6X86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<ReLU6ExecutorX86_ARM>(*this, reuse);
}

void PReLUExecutorX86_ARM::fill(const Layer &layer) {
  capture(layer);
  PReLUParameterBase &p = paramOf<PReLUParameterBase>(layer);
  mode = p.channelShared ? 1 : 2;
  slope = p.slopeTensor;
  slopeData = p.slopeTensor.getData();
}

void PReLUExecutorX86_ARM::execute() { checkStatus(relu(context, *this), kPReLUSource, 41); }

void PReLUX86_ARM::prepare() {
  PReLUParameterBase &p = paramOf<PReLUParameterBase>(*this);
  checkStatus(yew_x86_prelu_check_args(p.context, bottom(0), &p.slopeTensor, top(0)),
              kPReLUSource, 24);
}

Executor *PReLUX86_ARM::createExecutor(Executor *reuse) {
  return refillExecutor<PReLUExecutorX86_ARM>(*this, reuse);
}

}  // namespace yewwrapper
}  // namespace hpc
