// What the resampling classes by a factor share (FactorKernel): the record and the output shape.
#include "yew/neuron/runtime/x86/generated/movement.h"
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

namespace yew::neuron::runtime::x86 {

int64_t FactorKernel::product(int64_t a, int64_t b) {
  int64_t p;
  if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &p) || p > INT32_MAX) return -1;
  return p;
}

// A factor below 1 divides by zero (subpixel down) or has no output.
int32_t FactorKernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  return loadValidFields(data, size, [&] { return factor >= 1; }, &factor);
}

// The entries derive the input from the output: down reads c / r^2 channels of (h r) x (w r),
// up c r^2 channels of (h / r) x (w / r).
int32_t FactorKernel::runSubpixel(bool down) {
  if (outputs.count() == 0 || inputs.count() == 0) return -11;
  const int64_t *o = outputs[0]->shape.dims;
  const int64_t rr = product(factor, factor);
  const int64_t in[4] = {o[0], down ? (rr > 0 ? o[1] / rr : -1) : product(o[1], rr),
                         down ? product(o[2], factor) : o[2] / factor,
                         down ? product(o[3], factor) : o[3] / factor};
  const int64_t out[4] = {o[0], o[1], o[2], o[3]};
  const float *src;
  float *dst;
  if (operands(in, false, out, false, &src, &dst) != 0) return -11;
  int32_t e[4];
  narrow(out, e);
  (down ? subpixeldown_fp32_nchw : subpixelup_fp32_nchw)(&e[0], &e[1], &e[2], &e[3], &factor, src,
                                                         dst);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
