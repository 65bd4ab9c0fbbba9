// Grid sampling and the flow warps.
#include "yew/neuron/runtime/x86/generated/warp.h"
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace yew::neuron::runtime::x86 {

// A false return can leave e, in and out partly filled, so callers read them only after true. With
// first dims of 2, 3, 8, 8, images and outputs are checked for 2 x 3 x 8 x 8 and flows for 2 x 2 x
// 8 x 8.
bool WarpKernel::operands(int32_t e[4], std::initializer_list<int> images,
                          std::initializer_list<int> flows, const float **in, float **out) const {
  TensorImp *first = input(0);
  if (!first || first->shape.dimCount != 4) return false;
  for (int i = 0; i < 4; ++i) e[i] = static_cast<int32_t>(first->shape.dims[i]);
  const int64_t image = stored(e[0], e[1], e[2], e[3]), flow = stored(e[0], 2, e[2], e[3]);
  float *data;
  for (int i : images) {
    if (!floats(input(i), image, &data)) return false;
    in[i] = data;
  }
  for (int i : flows) {
    if (!floats(input(i), flow, &data)) return false;
    in[i] = data;
  }
  // One pointer is written per output, so a caller must match outputs.count() to the size of its
  // out array before the call.
  for (uint64_t i = 0; i < outputs.count(); ++i)
    if (!floats(outputs[i], image, &out[i])) return false;
  return outputs.count() > 0;
}

bilinear_sample_kernel::~bilinear_sample_kernel() = default;

int32_t bilinear_sample_kernel::reshape() {
  TensorImp *image = input(0), *grid = input(1), *out = output(0);
  if (!image || !grid || !out) return -11;
  // The shape is copied before the checks below, so the output has already changed when they
  // return -11.
  out->shape = grid->shape;
  const TensorShape &g = grid->shape;
  // Two grid planes per item, and the image holding the c planes the grid's extents imply.
  if (g.dimCount != 4 || g.dims[1] < 2 ||
      !floats(image, stored(g.dims[0], g.dims[1], g.dims[2], g.dims[3]), nullptr))
    return -11;
  return 0;
}

int32_t bilinear_sample_kernel::execute() {
  TensorImp *image = input(0), *grid = input(1), *out = output(0);
  if (!image || !grid || !out || grid->shape.dimCount != 4 || grid->shape.dims[1] < 2) return -11;
  const int64_t *d = grid->shape.dims;
  // One count from the grid's dims is used for all three tensors, so the image and the output must
  // match the grid's extents.
  const int64_t count = stored(d[0], d[1], d[2], d[3]);
  float *src, *g, *dst;
  if (!floats(image, count, &src) || !floats(grid, count, &g) || !floats(out, count, &dst))
    return -11;
  bilinear_sample_fp32(src, g, int32_t(d[0]), int32_t(d[1]), int32_t(d[2]), int32_t(d[3]), dst);
  return 0;
}

backward_warp_kernel::~backward_warp_kernel() = default;

int32_t backward_warp_kernel::execute() {
  int32_t e[4];
  const float *in[2];
  float *out[1];
  // The output count is tested first because operands would write past out[1] if there were more
  // outputs.
  if (outputs.count() != 1 || !operands(e, {0}, {1}, in, out)) return -11;
  // The extents go in by value as w, h, c, n, the reverse of their order in e.
  backward_warp_fp32(e[3], e[2], e[1], e[0], 0.0f, in[0], in[1], out[0]);
  return 0;
}

backward_warpmig_kernel::~backward_warpmig_kernel() = default;

int32_t backward_warpmig_kernel::execute() {
  int32_t e[4];
  const float *in[2];
  float *out[1];
  if (outputs.count() != 1 || !operands(e, {0}, {1}, in, out)) return -11;
  // Unlike backward_warp_fp32, this entry takes the extents by address and in n, c, h, w order.
  backward_warpmig_fp32(in[0], in[1], &e[0], &e[1], &e[2], &e[3], out[0]);
  return 0;
}

forward_warp_kernel::~forward_warp_kernel() = default;

int32_t forward_warp_kernel::reshape() {
  TensorImp *first = input(0);
  if (!first || outputs.count() != 2) return -11;
  // Both outputs take input 0's shape, which is the one operands later holds the outputs to.
  for (int i = 0; i < 2; ++i) outputs[i]->shape = first->shape;
  return 0;
}

// Asks for 8 bytes, the room of two floats, per stored element of input 0: a count of 256 gives
// 2048. A missing input or a count that is not positive gives 0.
uint64_t forward_warp_kernel::getWorkspaceSize() {
  TensorImp *first = input(0);
  if (!first) return 0;
  const int64_t *d = first->shape.dims;
  const int64_t count = stored(d[0], d[1], d[2], d[3]);
  return count > 0 ? static_cast<uint64_t>(count) * 8 : 0;
}

int32_t forward_warp_kernel::execute() {
  int32_t e[4];
  const float *in[4];
  float *out[2];
  // Inputs 0 and 2 are images, 1 and 3 their flows; in has four slots because it is indexed by
  // input number.
  if (outputs.count() != 2 || !operands(e, {0, 2}, {1, 3}, in, out)) return -11;
  // The size is worked out again from the current shape, so a workspace made for a smaller shape
  // is refused instead of overrun.
  const uint64_t bytes = getWorkspaceSize();
  Buffer *ws = static_cast<Buffer *>(workspaceBuffer);
  if (bytes > 0 && (!ws || !ws->data || ws->size < bytes)) return -11;
  forward_warp_fp32(e[3], e[2], e[1], e[0], 0.0f, in[0], in[1], in[2], in[3], out[0], out[1],
                    bytes > 0 ? static_cast<float *>(ws->data) : nullptr);
  return 0;
}

forward_warpmig_kernel::~forward_warpmig_kernel() = default;

int32_t forward_warpmig_kernel::execute() {
  int32_t e[4];
  const float *in[2];
  float *out[2];
  if (outputs.count() != 2 || !operands(e, {0}, {1}, in, out)) return -11;
  forward_warpmig_fp32(in[0], in[1], &e[0], &e[1], &e[2], &e[3], out[0], out[1]);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
