// Instance normalisation: each plane of each image to mean 0 and variance 1, then the scale and
// bias.
#include "yew/neuron/runtime/x86/kernels/norm_kernels.h"

#include "yew/neuron/runtime/x86/generated/norm.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"

namespace yew::neuron::runtime::x86 {

int32_t instance_norm_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader r(data, size);
  uint32_t si, bi;
  int32_t a;
  if (!r.readAll(&si, &bi, &unused, &epsilon, &a)) return -4;
  affine = a != 0;
  const uint64_t c = storedChannels();
  // Both constants are resolved whatever affine says, so a failed resolve rejects the record in
  // either case.
  if (!resolve(si, &scale, c) || !resolve(bi, &bias, c)) return -4;
  return Kernel::loadPrivateData(r.rest(), r.remaining());
}

int32_t instance_norm_kernel::reshape() {
  // Checked again in execute, since the entry receives scale and bias without their lengths.
  if (!holdsChannels(*this, {&scale, &bias})) return -11;
  return Kernel::reshape();
}

int32_t instance_norm_kernel::execute() {
  Operands4d o;
  if (!operands4d(*this, false, &o) || !holdsChannels(*this, {&scale, &bias})) return -11;
  // This entry takes its extents as h, w, c, n, not in the tensor's order; for [2, 3, 8, 9] it
  // gets 8, 9, 3, 2.
  instance_norm_fp32(o.in, o.out, o.d[2], o.d[3], o.d[1], o.d[0], scale.data, bias.data, epsilon,
                     affine ? 1 : 0);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
