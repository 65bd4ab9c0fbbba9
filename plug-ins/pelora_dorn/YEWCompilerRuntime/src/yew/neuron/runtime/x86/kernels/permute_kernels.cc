// Permutations: transpose, exchange, the channel shuffles, the mirror and the layout reorders.
#include "yew/neuron/runtime/x86/generated/movement.h"
#include "yew/neuron/runtime/x86/generated/reorder.h"
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"

namespace yew::neuron::runtime::x86 {

transpose_kernel::~transpose_kernel() = default;
// transpose_fp32 is handed only the input, the output and the extents, so no scratch memory is
// requested.
uint64_t transpose_kernel::getWorkspaceSize() { return 0; }

int32_t transpose_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader reader(data, size);
  if (!reader.readArray(perm, 4)) return -4;
  // One bit per dim already named. The range test comes first so that the shift stays within 0..3.
  // The record 0, 2, 3, 1 ends with all four bits set, while 0, 1, 1, 3 is refused at the second
  // 1. Four distinct values in range name each dim once, which lets reshape index d without
  // further checks.
  uint32_t seen = 0;
  for (int32_t p : perm) {
    if (p < 0 || p > 3 || (seen >> p) & 1) return -4;
    seen |= 1u << p;
  }
  return Kernel::loadPrivateData(reader.rest(), reader.remaining());
}

int32_t transpose_kernel::reshape() {
  int64_t d[4];
  if (inputDims(d) != 0) return -11;
  // Output dim i takes the extent of input dim perm[i]: 2 x 3 x 4 x 5 with perm 0, 2, 3, 1 gives 2
  // x 4 x 5 x 3.
  return setOutput(0, d[perm[0]], d[perm[1]], d[perm[2]], d[perm[3]]);
}

int32_t transpose_kernel::execute() {
  int64_t d[4];
  const float *in;
  float *out;
  // The input's dims serve for the output too, because a permutation keeps the element count and
  // neither side is blocked.
  if (inputDims(d) != 0 || operands(d, false, d, false, &in, &out) != 0) return -11;
  int32_t e[4];
  narrow(d, e);
  transpose_fp32(in, out, &e[0], &e[1], &e[2], &e[3], &perm[0], &perm[1], &perm[2], &perm[3]);
  return 0;
}

exchange_kernel::~exchange_kernel() = default;

int32_t exchange_kernel::reshape() {
  int64_t d[4];
  if (inputDims(d) != 0) return -11;
  // The last dim moves to the front and the others keep their order: 2 x 3 x 4 x 5 becomes 5 x 2 x
  // 3 x 4.
  return setOutput(0, d[3], d[0], d[1], d[2]);
}

int32_t exchange_kernel::execute() {
  int64_t d[4];
  const float *in;
  float *out;
  if (inputDims(d) != 0 || operands(d, false, d, false, &in, &out) != 0) return -11;
  // The entry sees a matrix rather than four dims: for 2 x 3 x 4 x 5 it gets 5 and 2 * 3 * 4 = 24.
  exchange_fp32(static_cast<int32_t>(d[3]), static_cast<int32_t>(d[0] * d[1] * d[2]), in, out);
  return 0;
}

ChannelShuffleKernel::~ChannelShuffleKernel() = default;

// A negative group count would make source channels negative.
int32_t ChannelShuffleKernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader reader(data, size);
  if (!reader.read(&group) || group < 0) return -4;
  return Kernel::loadPrivateData(reader.rest(), reader.remaining());
}

int32_t ChannelShuffleKernel::run(bool blocked) {
  int64_t d[4];
  const float *in;
  float *out;
  // Source and destination share one flag, since a shuffle keeps both the layout and the shape.
  if (inputDims(d) != 0 || operands(d, blocked, d, blocked, &in, &out) != 0) return -11;
  int32_t e[4];
  // The entry takes its extents by pointer to int32, so the int64 dims are narrowed into e, which
  // lives until the call returns.
  narrow(d, e);
  (blocked ? channel_shuffle_fp32_nchw16 : channel_shuffle_fp32_nchw)(&e[0], &e[1], &e[2], &e[3],
                                                                      &group, in, out);
  return 0;
}

channel_shuffle_kernel::~channel_shuffle_kernel() = default;
int32_t channel_shuffle_kernel::execute() { return run(false); }
channel_shuffle_nchw16_kernel::~channel_shuffle_nchw16_kernel() = default;
int32_t channel_shuffle_nchw16_kernel::execute() { return run(true); }

mirror_nchw_kernel::~mirror_nchw_kernel() = default;

int32_t mirror_nchw_kernel::execute() {
  int64_t d[4];
  const float *in;
  float *out;
  if (inputDims(d) != 0 || operands(d, false, d, false, &in, &out) != 0) return -11;
  // Batch, channels and height fold into one row count, leaving the width as the row length: 2 x 3
  // x 4 x 5 is 24 rows of 5. The entry below takes the destination first, unlike transpose_fp32.
  const int32_t rows = static_cast<int32_t>(d[0] * d[1] * d[2]), cols = static_cast<int32_t>(d[3]);
  mirror_fp32_nchw(out, in, &rows, &cols);
  return 0;
}

ReorderKernel::~ReorderKernel() = default;

int32_t ReorderKernel::run(bool toBlocked) {
  int64_t d[4];
  const float *in;
  float *out;
  if (inputDims(d) != 0 || operands(d, !toBlocked, d, toBlocked, &in, &out) != 0) return -11;
  const int32_t n = static_cast<int32_t>(d[0]), one = 1, c = static_cast<int32_t>(d[1]);
  // The reorder only needs the plane's size, so 7 x 5 is passed as 35, while batch and channels
  // stay separate.
  const int32_t spatial = static_cast<int32_t>(d[2] * d[3]);
  (toBlocked ? reorder_nchw_to_n16chw_fp32 : reorder_n16chw_to_nchw_fp32)(in, out, &n, &one, &c,
                                                                         &spatial);
  return 0;
}

reorder_nchw_n16chw_kernel::~reorder_nchw_n16chw_kernel() = default;
int32_t reorder_nchw_n16chw_kernel::execute() { return run(true); }
reorder_n16chw_nchw_kernel::~reorder_n16chw_nchw_kernel() = default;
int32_t reorder_n16chw_nchw_kernel::execute() { return run(false); }

}  // namespace yew::neuron::runtime::x86
