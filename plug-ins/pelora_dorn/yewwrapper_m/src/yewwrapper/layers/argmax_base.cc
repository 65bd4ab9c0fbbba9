/*
 * Shapes the top of an arg-max and runs its search. The scratch size and the search both split the
 * bottom through splitOf, so they agree on the length of a compared vector. The search copies each
 * vector with its positions into the workspace, sorts the first top_k into place and writes them
 * out; it expects a top already shaped by reshape.
 */
#include "layers/argmax_base.h"

#include <algorithm>
#include <cmath>

#include "log.h"
#include "parameters/argmax_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr const char *kSource = "yewwrapper_m/src/yewwrapper/layers/argmax_base";

// Eight bytes, the size argMaxWorkspaceSize counts per compared element.
struct Pair {
  float value;
  uint32_t index;
};

// Larger first; NaN below every number, so the order stays strict and weak.
bool before(const Pair &a, const Pair &b) {
  return !std::isnan(a.value) && (std::isnan(b.value) || a.value > b.value);
}

struct Split {
  uint64_t count, inner;
};

// s.axis counts from the outermost dim and extentOf from the innermost, hence 3 - axis. A (5, 4,
// 3, 2) bottom with axis 1 gives count 3 and inner 20; without an axis the 60 values of each item
// form one vector.
Split splitOf(const yew_x86_tensor_desc &d, const ArgMaxSettings &s) {
  if (!s.hasAxis)
    return {static_cast<uint64_t>(extentOf(d, 0) * extentOf(d, 1) * extentOf(d, 2)), 1};
  uint64_t inner = 1;
  for (int i = 0; i < 3 - s.axis; ++i) inner *= static_cast<uint64_t>(extentOf(d, i));
  return {static_cast<uint64_t>(extentOf(d, 3 - s.axis)), inner};
}
}  // namespace

void ArgMaxBase::reshape() {
  constexpr int kTensorsLine = 40;
  constexpr int kArgMaxTopDimsLine = 42;
  constexpr int kTopLine = 43;
  requireWiring(bottoms, tops, 1, 1, kSource, kTensorsLine);
  const auto *p = static_cast<const ArgMaxParameterBase *>(parameter);
  checkStatus(
      top(0)->reshapeDims(argMaxTopDims(*bottom(0), p->settings(), kSource, kArgMaxTopDimsLine)),
      kSource, kTopLine);
}

uint64_t argMaxWorkspaceSize(const yew_x86_tensor_desc &bottom, const ArgMaxSettings &s) {
  return 8 * splitOf(bottom, s).count;
}

template <class T>
void argMaxForward(const T *bottom, const yew_x86_tensor_desc &desc, const ArgMaxSettings &s,
                   void *workspace, T *top) {
  const Split sp = splitOf(desc, s);
  const uint64_t k = s.topK;
  // A zero count would divide by zero below and a k above count would sort past the pairs, so the
  // top is left unwritten.
  if (sp.count == 0 || k == 0 || k > sp.count) return;
  Pair *pairs = static_cast<Pair *>(workspace);
  const uint64_t vectors = static_cast<uint64_t>(desc.count) / sp.count;
  for (uint64_t v = 0; v < vectors; ++v) {
    const uint64_t lo = v % sp.inner, hi = v / sp.inner;
    // Neighbours along the axis lie inner elements apart: with inner 20 and count 3, v = 23 gives
    // lo 3 and hi 1, so elements 63, 83 and 103.
    for (uint64_t j = 0; j < sp.count; ++j)
      pairs[j] = {static_cast<float>(bottom[lo + sp.inner * (sp.count * hi + j)]),
                  static_cast<uint32_t>(j)};
    // partial_sort is not stable, so equal values may come out in either index order.
    std::partial_sort(pairs, pairs + k, pairs + sp.count, before);
    for (uint64_t i = 0; i < k; ++i) {
      const uint64_t p = lo + sp.inner * (i + k * hi);
      if (!s.outMaxVal) {
        top[p] = static_cast<T>(pairs[i].index);
      } else if (s.hasAxis) {
        top[p] = static_cast<T>(pairs[i].value);
      } else {
        // Each item takes k indices and then k values: for k = 3, item 1 has its indices at 6 to 8
        // and its values at 9 to 11.
        top[2 * k * v + i] = static_cast<T>(pairs[i].index);
        top[2 * k * v + k + i] = static_cast<T>(pairs[i].value);
      }
    }
  }
}

template void argMaxForward<float>(const float *, const yew_x86_tensor_desc &,
                                   const ArgMaxSettings &, void *, float *);
template void argMaxForward<unsigned char>(const unsigned char *, const yew_x86_tensor_desc &,
                                           const ArgMaxSettings &, void *, unsigned char *);

}  // namespace yewwrapper
}  // namespace hpc
