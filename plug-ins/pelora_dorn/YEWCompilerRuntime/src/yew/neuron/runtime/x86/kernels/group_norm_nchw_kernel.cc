// Group normalisation on nchw tensors.
#include "yew/neuron/runtime/x86/kernels/norm_kernels.h"

#include "yew/neuron/runtime/x86/generated/norm.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"

namespace yew::neuron::runtime::x86 {

namespace nm = norm;

int32_t group_norm_nchw_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader r(data, size);
  uint32_t si, bi;
  int32_t f;
  // The argument order is the record's layout. si and bi are only indices, turned into constants
  // once the whole record has been read.
  if (!r.readAll(&si, &bi, &epsilon, &unused, &f, &group)) return -4;
  flag = f != 0;
  if (group < 1) return -4;  // the channels per group divide by it
  const uint64_t c = storedChannels();
  if (!resolve(si, &scale, c) || !resolve(bi, &bias, c)) return -4;
  return Kernel::loadPrivateData(r.rest(), r.remaining());
}

int32_t group_norm_nchw_kernel::reshape() {
  // Execute repeats this check, because the entry gets scale and bias as bare pointers without
  // their lengths.
  if (!holdsChannels(*this, {&scale, &bias})) return -11;
  return Kernel::reshape();
}

int32_t group_norm_nchw_kernel::execute() {
  const nm::NormRow *row = nm::widestRow("group_norm", isaMask);
  Operands4d o;
  if (!row || !operands4d(*this, false, &o) || !holdsChannels(*this, {&scale, &bias})) return -11;
  // The row's entry is cast to the group_norm signature, so the arguments must keep the order and
  // types of that macro; the four extents go in as n, c, h, w.
  nm::entryOf<void(*) YNCR_NORM_ARGS_group_norm>(*row)(o.in, o.d[0], o.d[1], o.d[2], o.d[3], true,
                                                      epsilon, group, scale.data, bias.data, o.out);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
