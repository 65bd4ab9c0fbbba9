// What the two slice classes share (SliceKernel): the record, the output shapes and the checks.
#include "yew/common/aligned_memory.h"
#include "yew/neuron/runtime/x86/generated/movement.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/movement_kernels.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"

namespace yew::neuron::runtime::x86 {

using yew::common::alignedAlloc;

using yew::common::alignedFree;

namespace {

// Grows a 64-byte aligned array to room elements, keeping the first `keep`; false when the
// allocation fails (the old array stays).
template <class T>

bool ensureRoom(T **array, uint32_t *room, uint64_t need, uint64_t keep) {
  // A large enough array is reused as it is, old contents included. Need 0 without an array still
  // allocates one element, so a null pointer afterwards means that nothing was ever set up, which
  // reshape and execute test for.
  if (need <= *room && *array) return true;
  if (need > UINT32_MAX) return false;
  auto *grown = static_cast<T *>(alignedAlloc(sizeof(T) * (need ? need : 1), 64));
  if (!grown) return false;
  for (uint64_t i = 0; i < keep && *array; ++i) grown[i] = (*array)[i];
  alignedFree(*array);
  *array = grown;
  *room = static_cast<uint32_t>(need);
  return true;
}

}  // namespace

SliceKernel::~SliceKernel() {
  alignedFree(points);
  alignedFree(addresses);
}

int32_t SliceKernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader reader(data, size);
  uint32_t k = 0;
  if (!reader.read(&axis) || !reader.read(&k)) return -4;
  // Bounds k by the bytes left before it sizes an allocation: k = 1000 needs 4000 more bytes.
  if (static_cast<uint64_t>(k) * 4 > reader.remaining()) return -4;
  if (axis < 0 || axis > 3) return -4;
  // k cut points make k + 1 pieces; the 64-bit 1 keeps the largest k from wrapping to 0.
  const uint64_t outputsNeeded = outputs.count() > k + 1ull ? outputs.count() : k + 1ull;
  if (!ensureRoom(&points, &pointRoom, outputsNeeded - 1, 0) ||
      !ensureRoom(&addresses, &addressRoom, outputsNeeded, 0))
    return -1;
  count = k;
  if (!reader.readArray(points, k)) return -4;
  // Points must rise strictly from 0 or more, so only the first and last pieces can be empty. The
  // upper bound waits for reshape, where the axis extent is known.
  for (uint32_t i = 0; i < k; ++i)
    if (points[i] < 0 || (i > 0 && points[i] <= points[i - 1])) return -4;
  return Kernel::loadPrivateData(reader.rest(), reader.remaining());
}

int32_t SliceKernel::reshape() {
  int64_t d[4];
  if (inputDims(d) != 0 || !points) return -11;
  const uint64_t m = outputs.count();
  const int64_t extent = d[axis];
  if (extent < 0) return -11;
  // Without points in the record the axis is split evenly: 12 over 3 outputs is cut at 4 and 8,
  // while 10 over 3 is refused.
  if (count == 0) {
    if (extent % static_cast<int64_t>(m) != 0) return -11;
    if (!ensureRoom(&points, &pointRoom, m - 1, 0) || !ensureRoom(&addresses, &addressRoom, m, 0))
      return -1;
  } else if (m != count + 1ull || points[count - 1] > extent) {
    return -11;
  }
  // Check every output before setting any, so a refusal changes nothing.
  const bool blockedOut = blocked();
  for (uint64_t i = 0; i < m; ++i) {
    int64_t e[4] = {d[0], d[1], d[2], d[3]};
    // The even split is divided out here because points is not filled in until every piece has
    // passed.
    e[axis] = count == 0 ? extent / static_cast<int64_t>(m)
                         : (i == count ? extent : points[i]) - (i == 0 ? 0 : points[i - 1]);
    if (reach(e[0], e[1], e[2], e[3], blockedOut) < 0) return -11;
  }
  if (count == 0)
    for (uint64_t i = 1; i < m; ++i)
      points[i - 1] = static_cast<int32_t>(static_cast<int64_t>(i) * (extent / static_cast<int64_t>(m)));
  // Keeps the number of computed cuts apart from count, which stays 0 so that a later reshape
  // splits evenly again for its new extent.
  evenPoints = count == 0 ? static_cast<uint32_t>(m - 1) : 0;
  for (uint64_t i = 0; i < m; ++i) {
    int64_t e[4] = {d[0], d[1], d[2], d[3]};
    const uint32_t k = count == 0 ? evenPoints : count;
    // A piece runs from the previous cut, or 0, to its own cut, or the extent: 10 cut at 3 and 7
    // gives 3, 4 and 3.
    e[axis] = (i == k ? extent : points[i]) - (i == 0 ? 0 : points[i - 1]);
    const int32_t code = setOutput(static_cast<int32_t>(i), e[0], e[1], e[2], e[3]);
    if (code != 0) return code;
  }
  return 0;
}

int32_t SliceKernel::execute() {
  int64_t d[4];
  if (inputDims(d) != 0 || !points || !addresses) return -11;
  const uint32_t k = count == 0 ? evenPoints : count;
  const bool isBlocked = blocked();
  // The output list is tested again because the loop below fills one address for each of the k + 1
  // pieces.
  if (outputs.count() != k + 1ull || addressRoom < k + 1ull) return -11;
  if (k > 0 && (points[k - 1] > d[axis])) return -11;
  const int64_t needIn = reach(d[0], d[1], d[2], d[3], isBlocked);
  const float *in = tensorFloats(inputs[0], needIn);
  if (needIn < 0 || (!in && needIn != 0)) return -11;
  for (uint32_t i = 0; i <= k; ++i) {
    int64_t e[4] = {d[0], d[1], d[2], d[3]};
    e[axis] = (i == k ? d[axis] : points[i]) - (i == 0 ? 0 : points[i - 1]);
    // Each output's shape must still match the cuts, since the entry is given the input's extents
    // and the points but no output shapes.
    const int64_t *o = outputs[i]->shape.dims;
    for (int x = 0; x < 4; ++x)
      if (o[x] != e[x]) return -11;
    const int64_t need = reach(e[0], e[1], e[2], e[3], isBlocked);
    addresses[i] = tensorFloats(outputs[i], need);
    if (need < 0 || (!addresses[i] && need != 0)) return -11;
  }
  const int32_t n = static_cast<int32_t>(d[0]), c = static_cast<int32_t>(d[1]);
  const int32_t h = static_cast<int32_t>(d[2]), w = static_cast<int32_t>(d[3]);
  const int32_t kk = static_cast<int32_t>(k);
  (isBlocked ? slice_fp32_nchw16 : slice_fp32_nchw)(in, addresses, &n, &c, &h, &w, &axis, points,
                                                    &kk);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
