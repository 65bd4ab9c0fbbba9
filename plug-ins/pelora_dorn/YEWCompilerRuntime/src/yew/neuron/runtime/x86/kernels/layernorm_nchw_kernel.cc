// Layer normalisation on nchw tensors over the trailing axes of its record.
#include "yew/neuron/runtime/x86/kernels/norm_kernels.h"

#include "yew/neuron/runtime/x86/generated/norm.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"

namespace yew::neuron::runtime::x86 {

int32_t layernorm_nchw_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader r(data, size);
  int32_t a;
  uint32_t si, bi;
  if (!r.readAll(&a, &axis, &epsilon, &si, &bi)) return -4;
  affine = a != 0;
  if (axis < 0) return -4;  // the extents before it would be read from outside the dims
  // A codec entry is decoded only at the count the rows read (0: the shape is not known yet).
  int64_t outer = 0, inner = 0;
  const uint64_t need = inputs.count() > 0 && rows(&outer, &inner) && inner > 0 ? uint64_t(inner) : 0;
  if (affine && (!resolve(si, &scale, need) || !resolve(bi, &bias, need))) return -4;
  return Kernel::loadPrivateData(r.rest(), r.remaining());
}

bool layernorm_nchw_kernel::rows(int64_t *outer, int64_t *inner) const {
  const TensorShape &s = inputs[0]->shape;
  *outer = *inner = 1;
  for (int i = 0; i < 4; ++i) {
    int64_t &p = i < axis ? *outer : *inner;
    if (s.dims[i] < 0 || __builtin_mul_overflow(p, s.dims[i], &p)) return false;
  }
  return true;
}

int32_t layernorm_nchw_kernel::reshape() {
  if (inputs.count() < 1) return -11;
  int64_t outer, inner;
  if (!rows(&outer, &inner)) return -11;
  if (affine && (uint64_t(inner) > scale.count || uint64_t(inner) > bias.count)) return -11;
  return Kernel::reshape();
}

int32_t layernorm_nchw_kernel::execute() {
  if (!checkIsa(isa::sse)) return -10;
  Operands4d o;
  if (!operands4d(*this, false, &o)) return -11;
  int64_t outer, inner;
  if (!rows(&outer, &inner)) return -11;
  if (affine && (uint64_t(inner) > scale.count || uint64_t(inner) > bias.count)) return -11;
  layernorm_fp32_nchw_sse(o.in, affine ? scale.data : nullptr, affine ? bias.data : nullptr, o.out,
                          &outer, &inner, affine, epsilon);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
