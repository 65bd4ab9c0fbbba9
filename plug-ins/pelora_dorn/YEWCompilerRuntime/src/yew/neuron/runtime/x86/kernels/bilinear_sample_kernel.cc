// Grid sampling: input 0 read bilinearly at the normalised coordinates of input 1.
#include "yew/neuron/runtime/x86/kernels/roi_kernels.h"

#include "yew/neuron/runtime/x86/generated/warp.h"

namespace yew::neuron::runtime::x86 {

int32_t bilinear_sample_kernel::reshape() {
  TensorImp *image = input(0), *grid = input(1), *out = output(0);
  if (!image || !grid || !out) return -11;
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
  const int64_t count = stored(d[0], d[1], d[2], d[3]);
  float *src, *g, *dst;
  if (!floats(image, count, &src) || !floats(grid, count, &g) || !floats(out, count, &dst))
    return -11;
  bilinear_sample_fp32(src, g, int32_t(d[0]), int32_t(d[1]), int32_t(d[2]), int32_t(d[3]), dst);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
