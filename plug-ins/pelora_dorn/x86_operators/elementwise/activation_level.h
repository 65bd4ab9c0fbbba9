// The single-precision ReLU and PReLU at one level: full vectors of the level's lanes, then
// 128-bit vectors, then single elements. The template of the family's generated per-level
// sources, which include the level header (simd/level_<set>.h) first.
#include "simd/lanes_sse.h"
#include "yew_x86.h"

namespace yew_x86::activation_level {
namespace {

using L = yew::simd::level::Lanes<float>;
using H = yew::simd::Sse<float>;
constexpr size_t kW = L::W, kH = H::W;

// (in > 0 ? in : 0): max with the zero second, so a NaN input gives 0 on every path.
template <class K>
typename K::V reluOf(typename K::V v) {
  return K::max(v, K::zero());
}
inline float reluOf1(float v) { return v > 0.0f ? v : 0.0f; }

void relu(size_t n, float alpha, const float *in, float beta, float *out) {
  if (!n || !in || !out) return;
  size_t i = 0;
  if (yew_x86_nearly_equal(alpha, 1.0f) && yew_x86_nearly_equal(beta, 0.0f)) {
    for (; i + kW <= n; i += kW) L::store(out + i, reluOf<L>(L::load(in + i)));
    for (; i + kH <= n; i += kH) H::store(out + i, reluOf<H>(H::load(in + i)));
    for (; i < n; ++i) out[i] = reluOf1(in[i]);
    return;
  }
  const bool blend = beta != 0.0f;
  const L::V aw = L::set1(alpha), bw = L::set1(beta);
  const H::V ah = H::set1(alpha), bh = H::set1(beta);
  for (; i + kW <= n; i += kW) {
    L::V v = L::mul(reluOf<L>(L::load(in + i)), aw);
    if (blend) v = L::add(v, L::mul(bw, L::load(out + i)));
    L::store(out + i, v);
  }
  for (; i + kH <= n; i += kH) {
    H::V v = H::mul(reluOf<H>(H::load(in + i)), ah);
    if (blend) v = H::add(v, H::mul(bh, H::load(out + i)));
    H::store(out + i, v);
  }
  for (; i < n; ++i) {
    float v = reluOf1(in[i]) * alpha;
    if (blend) v = v + beta * out[i];
    out[i] = v;
  }
}

void prelu(bool channel_shared, size_t dim, size_t channels, size_t images, const float *in,
           const float *slopes, float *out) {
  if (!in || !slopes || !out) return;
  const L::V zero = L::zero();
  for (size_t img = 0; img < images; ++img)
    for (size_t c = 0; c < channels; ++c) {
      const float s = channel_shared ? slopes[0] : slopes[c];
      const L::V sw = L::set1(s);
      size_t i = 0;
      // The input second in min and max: a NaN input gives NaN in the vector body.
      for (; i + kW <= dim; i += kW) {
        const L::V v = L::load(in + i);
        L::store(out + i, L::add(L::mul(L::min(zero, v), sw), L::max(zero, v)));
      }
      for (; i < dim; ++i) {
        const float v = in[i];
        out[i] = (v <= 0.0f ? v : 0.0f) * s + (v >= 0.0f ? v : 0.0f);
      }
      in += dim;
      out += dim;
    }
}

}  // namespace
}  // namespace yew_x86::activation_level

#define YEW_RELU_LEVEL(name, level)                                                          \
  PELORA_AT_##name(                                                                          \
      extern "C" void yew_x86_relu_##name(size_t n, float alpha, const float *in, float beta, \
                                          float *out) {                                      \
        yew_x86::activation_level::relu(n, alpha, in, beta, out);                            \
      } extern "C" void yew_x86_prelu_##name(bool channel_shared, size_t dim, size_t channels, \
                                             size_t images, const float *in,                 \
                                             const float *slopes, float *out) {              \
        yew_x86::activation_level::prelu(channel_shared, dim, channels, images, in, slopes,  \
                                         out);                                               \
      })
#include "activation_levels.inc"
#undef YEW_RELU_LEVEL
