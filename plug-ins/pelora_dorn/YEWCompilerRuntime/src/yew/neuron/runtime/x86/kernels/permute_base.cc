// What the permuting classes share: the channel shuffle base and the reorder base.
#include "yew/neuron/runtime/x86/generated/movement.h"
#include "yew/neuron/runtime/x86/generated/reorder.h"
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

namespace yew::neuron::runtime::x86 {

// A negative group count would make source channels negative.
int32_t ChannelShuffleKernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  // Zero passes this test and goes to the entry as read; only values below zero are refused.
  return loadValidFields(data, size, [&] { return group >= 0; }, &group);
}

int32_t ChannelShuffleKernel::run(bool blocked) {
  int64_t d[4];
  const float *in;
  float *out;
  // The order of the two calls matters: inputDims fills d, which operands then takes for both
  // tensors, and || skips operands when d was not filled.
  if (inputDims(d) != 0 || operands(d, blocked, d, blocked, &in, &out) != 0) return -11;
  int32_t e[4];
  narrow(d, e);
  (blocked ? channel_shuffle_fp32_nchw16 : channel_shuffle_fp32_nchw)(&e[0], &e[1], &e[2], &e[3],
                                                                      &group, in, out);
  return 0;
}

ReorderKernel::~ReorderKernel() = default;

int32_t ReorderKernel::run(bool toBlocked) {
  int64_t d[4];
  const float *in;
  float *out;
  // The two flags are opposites because exactly one side is blocked: for toBlocked the source is
  // taken as plain and the destination as blocked.
  if (inputDims(d) != 0 || operands(d, !toBlocked, d, toBlocked, &in, &out) != 0) return -11;
  const int32_t n = static_cast<int32_t>(d[0]), one = 1, c = static_cast<int32_t>(d[1]);
  // Height and width are passed as one extent, so a 7 x 5 plane becomes 35.
  const int32_t spatial = static_cast<int32_t>(d[2] * d[3]);
  (toBlocked ? reorder_nchw_to_n16chw_fp32 : reorder_n16chw_to_nchw_fp32)(in, out, &n, &one, &c,
                                                                         &spatial);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
