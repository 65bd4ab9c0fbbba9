// Concatenation: the extent table and the input address array rebuilt by every reshape, the
// entry handed only inputs and an output that hold what it copies.
#include "yew/common/aligned_memory.h"
#include "yew/neuron/runtime/x86/generated/movement.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"

namespace yew::neuron::runtime::x86 {

using yew::common::alignedAlloc;
using yew::common::alignedFree;

// The kernel owns both arrays, which live from one successful reshape to the next; the addresses
// inside point at tensor data it does not own.
ConcatKernel::~ConcatKernel() {
  alignedFree(table);
  alignedFree(addresses);
}

// No scratch memory is asked for, because the table and the address array are held by the kernel
// itself.
uint64_t ConcatKernel::getWorkspaceSize() { return 0; }

int32_t ConcatKernel::reshape() {
  if (inputs.count() == 0 || outputs.count() == 0 || inputs.count() > INT32_MAX / 2) return -11;
  const int32_t k = static_cast<int32_t>(inputs.count());
  int64_t out[4];
  // Input 0 sets the expected extents. Along the axis the others add to it, and elsewhere they
  // must equal it: {1, 3, 8, 8} and {1, 5, 8, 8} on axis 1 give {1, 8, 8, 8}.
  for (int d = 0; d < 4; ++d) {
    out[d] = inputs[0]->shape.dims[d];
    for (int32_t j = 1; j < k; ++j) {
      const int64_t e = inputs[j]->shape.dims[d];
      if (d == axis) {
        if (e < 0 || e > INT32_MAX || out[d] > INT32_MAX - e) return -11;
        out[d] += e;
      } else if (e != out[d]) {
        return -11;
      }
    }
  }
  // The combined shape is tested in the output's own layout, and before any allocation, so a
  // refusal leaves the kernel's arrays as they were.
  if (reach(out[0], out[1], out[2], out[3], outputs[0]->shape.dataFormat == kFormatN16chw) < 0)
    return -11;
  const int32_t entries = concat_nchw_offset_table_size(&k);
  auto *newTable = static_cast<int32_t *>(alignedAlloc(4ull * entries, 64));
  auto *newAddresses = static_cast<const float **>(alignedAlloc(sizeof(float *) * k, 64));
  if (!newTable || !newAddresses) {
    alignedFree(newTable);
    alignedFree(newAddresses);
    return -1;
  }
  // The old arrays go only once both new ones exist. From here to the end of the loop the table,
  // addresses and count change together, which gatherInputs relies on.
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
  // A null table means no reshape has succeeded yet. Past this test count equals the number of
  // inputs, so the loop stays inside the table and the address array, and input 0 exists.
  if (!table || count != static_cast<int64_t>(inputs.count()) || outputs.count() == 0)
    return -11;
  const TensorShape &o = outputs[0]->shape;
  for (int32_t j = 0; j < count; ++j) {
    const TensorShape &s = inputs[j]->shape;
    if (s.dims[axis] != table[j]) return -11;
    for (int d = 0; d < 4; ++d)
      if (d != axis && s.dims[d] != inputs[0]->shape.dims[d]) return -11;
    const int64_t need = blocked ? reach(o.dims[0], table[j], 1, spatial, true)
                                 : reach(s.dims[0], s.dims[1], s.dims[2], s.dims[3], false);
    // The address is stored before it is judged, so a skipped input may leave a null in the array.
    addresses[j] = tensorFloats(inputs[j], need);
    const bool skipped = (static_cast<uint32_t>(skipMask) >> (j % 32)) & 1u;
    if (!addresses[j] && need != 0 && !skipped) return -11;
  }
  return 0;
}

concat_kernel::~concat_kernel() = default;

int32_t concat_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader reader(data, size);
  if (!reader.read(&axis) || axis < 0 || axis > 3) return -4;
  return Kernel::loadPrivateData(reader.rest(), reader.remaining());
}

int32_t concat_kernel::reshape() {
  const int32_t code = ConcatKernel::reshape();
  if (code != 0) return code;
  const int64_t *d = inputs[0]->shape.dims;
  // These products let the entry treat any axis alike, as outer runs of extent * inner floats:
  // axis 2 of {2, 3, 4, 5} gives outer = 2 * 3 = 6 and inner = 5. At axis 0 outer stays 1, and at
  // axis 3 inner does.
  int32_t o = 1, i = 1;
  for (int x = 0; x < axis; ++x) o *= static_cast<int32_t>(d[x]);
  for (int x = axis + 1; x < 4; ++x) i *= static_cast<int32_t>(d[x]);
  outer = o;
  inner = i;
  return 0;
}

int32_t concat_kernel::execute() {
  int32_t code = gatherInputs(false, 0);
  if (code != 0) return code;
  const int64_t *d = outputs[0]->shape.dims;
  const int64_t need = reach(d[0], d[1], d[2], d[3], false);
  float *out = tensorFloats(outputs[0], need);
  // The table may be read only after gatherInputs has returned 0, which shows that it exists and
  // that count is current. Widening to int64 first keeps the addition from overflowing.
  const int64_t total = static_cast<int64_t>(table[2 * count - 1]) + table[count - 1];
  if ((!out && need != 0) || d[axis] != total) return -11;
  concat_fp32_nchw(addresses, out, &count, &outer, &inner, table);
  return 0;
}

concat_n16chw_kernel::~concat_n16chw_kernel() = default;

// The entry concatenates channels whatever the axis says, so no other axis is taken.
int32_t concat_n16chw_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader reader(data, size);
  // The axis is stored first and the skip mask second, so the axis has to be read even though 1 is
  // its one accepted value.
  if (!reader.read(&axis) || !reader.read(&skipMask) || axis != 1) return -4;
  return Kernel::loadPrivateData(reader.rest(), reader.remaining());
}

int32_t concat_n16chw_kernel::execute() {
  if (outputs.count() == 0) return -11;
  const int64_t *d = outputs[0]->shape.dims;
  // Joining channels leaves height and width alone, so both are folded into one extent, 6 x 8
  // becoming 48, which the size checks and the entry share.
  const int64_t spatial = d[2] * d[3];
  if (reach(d[0], d[1], d[2], d[3], true) < 0) return -11;
  int32_t code = gatherInputs(true, spatial);
  if (code != 0) return code;
  const int64_t total = static_cast<int64_t>(table[2 * count - 1]) + table[count - 1];
  // The need is worked out from the table's channel total, the amount the entry writes by, and the
  // output's dim 1 must then agree with that total.
  const int64_t need = reach(d[0], total, 1, spatial, true);
  float *out = tensorFloats(outputs[0], need);
  if ((!out && need != 0) || d[1] != total) return -11;
  const int32_t n = static_cast<int32_t>(d[0]), s = static_cast<int32_t>(spatial);
  // The mask goes to the entry as well, since gatherInputs lets a skipped input through with no
  // address.
  concat_fp32_n16chw(addresses, out, &count, &n, &s, table, skipMask);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
