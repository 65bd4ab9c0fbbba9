// What the two concatenation classes share: the input list, the output shape and the checks.
#include "yew/common/aligned_memory.h"
#include "yew/neuron/runtime/x86/generated/movement.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"

namespace yew::neuron::runtime::x86 {

using yew::common::alignedAlloc;
using yew::common::alignedFree;

ConcatKernel::~ConcatKernel() {
  alignedFree(table);
  alignedFree(addresses);
}

int32_t ConcatKernel::reshape() {
  // The cap on the input count keeps 2 * count - 1, the highest table index execute uses, within
  // int32.
  if (inputs.count() == 0 || outputs.count() == 0 || inputs.count() > INT32_MAX / 2) return -11;
  const int32_t k = static_cast<int32_t>(inputs.count());
  int64_t out[4];
  for (int d = 0; d < 4; ++d) {
    out[d] = inputs[0]->shape.dims[d];
    for (int32_t j = 1; j < k; ++j) {
      const int64_t e = inputs[j]->shape.dims[d];
      if (d == axis) {
        // Comparing with INT32_MAX - e tests the sum without forming it, so the total along the
        // axis still fits the table's int32 entries.
        if (e < 0 || e > INT32_MAX || out[d] > INT32_MAX - e) return -11;
        out[d] += e;
      } else if (e != out[d]) {
        return -11;
      }
    }
  }
  if (reach(out[0], out[1], out[2], out[3], outputs[0]->shape.dataFormat == kFormatN16chw) < 0)
    return -11;
  const int32_t entries = concat_nchw_offset_table_size(&k);
  auto *newTable = static_cast<int32_t *>(alignedAlloc(4ull * entries, 64));
  auto *newAddresses = static_cast<const float **>(alignedAlloc(sizeof(float *) * k, 64));
  // Both arrays are obtained before the old pair is released, so a failed allocation returns -1
  // with the previous table, addresses and count still matching one another.
  if (!newTable || !newAddresses) {
    alignedFree(newTable);
    alignedFree(newAddresses);
    return -1;
  }
  alignedFree(table);
  alignedFree(addresses);
  table = newTable;
  addresses = newAddresses;
  count = k;
  for (int32_t j = 0; j < k; ++j) {
    const int32_t extent = static_cast<int32_t>(inputs[j]->shape.dims[axis]);
    concat_nchw_record_input_extent(table, &j, &k, &extent);
  }
  return setOutput(0, out[0], out[1], out[2], out[3]);
}

// Every input's address, after checking that the shapes are still those of the table and that
// each buffer holds the floats the entry reads: 0 or -11. Skipped inputs are not read.
int32_t ConcatKernel::gatherInputs(bool blocked, int64_t spatial) {
  if (!table || count != static_cast<int64_t>(inputs.count()) || outputs.count() == 0)
    return -11;
  const TensorShape &o = outputs[0]->shape;
  for (int32_t j = 0; j < count; ++j) {
    const TensorShape &s = inputs[j]->shape;
    // An input whose extent changed since the last reshape is refused here, because the entry
    // copies by the table and not by the tensor's shape.
    if (s.dims[axis] != table[j]) return -11;
    for (int d = 0; d < 4; ++d)
      if (d != axis && s.dims[d] != inputs[0]->shape.dims[d]) return -11;
    // The blocked case takes height and width folded into spatial and the channels from the table;
    // the plain case uses the input's own four dims.
    const int64_t need = blocked ? reach(o.dims[0], table[j], 1, spatial, true)
                                 : reach(s.dims[0], s.dims[1], s.dims[2], s.dims[3], false);
    addresses[j] = tensorFloats(inputs[j], need);
    // The mask's 32 bits repeat over longer lists: a mask of 5 skips inputs 0 and 2, and also 32
    // and 34.
    const bool skipped = (static_cast<uint32_t>(skipMask) >> (j % 32)) & 1u;
    // A missing address is accepted for an empty input or a skipped one.
    if (!addresses[j] && need != 0 && !skipped) return -11;
  }
  return 0;
}

}  // namespace yew::neuron::runtime::x86
