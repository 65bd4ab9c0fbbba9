// The single-input element-wise entries at one set (unary_kernels.inc), written once over the
// level header's lanes: each operator gives its vector form (block) and its per-element form
// (one), which differ where the operator's order or NaN rule differs (hard swish, the ReLU
// tails, ReLU6). The build compiles this file once per set a row names.
#include <emmintrin.h>
#ifdef __AVX__
#include <immintrin.h>
#endif

#include <cmath>

#include "yew/neuron/runtime/x86/generated/unary.h"

namespace yew::neuron::runtime::x86::unary_level {
namespace {

using L = yew::simd::level::Lanes<float>;
using One = yew::simd::Scalar<float>;

inline __m128 sqrtLanes(__m128 v) { return _mm_sqrt_ps(v); }
#ifdef __AVX__
inline __m256 sqrtLanes(__m256 v) { return _mm256_sqrt_ps(v); }
#endif

// min(max(x + 3, 0), 6) with the vector maximum and minimum (x first), or the same comparisons
// one element at a time.
template <class K>
typename K::V hardClamp(typename K::V v) {
  return K::min(K::max(K::add(v, K::set1(3.0f)), K::set1(0.0f)), K::set1(6.0f));
}

namespace ops {

// Each operator is built from its float parameters (the entry's, in argument order).
struct abs_fp32 {
  explicit abs_fp32(const float *) {}
  template <class K>
  typename K::V block(typename K::V v) const {
    return K::abs(v);
  }
  float one(float x) const { return std::fabs(x); }
};

struct sqrt_fp32 {
  explicit sqrt_fp32(const float *) {}
  template <class K>
  typename K::V block(typename K::V v) const {
    return sqrtLanes(v);
  }
  float one(float x) const { return std::sqrt(x); }
};

// The vector maximum takes 0 for -0 and NaN; the 128-bit tail does too.
struct relu_fp32_sse {
  explicit relu_fp32_sse(const float *) {}
  template <class K>
  typename K::V block(typename K::V v) const {
    return K::max(v, K::set1(0.0f));
  }
  float one(float x) const { return x > 0.0f ? x : 0.0f; }
};

// As above, but the tail keeps a NaN.
struct relu_fp32_avx : relu_fp32_sse {
  using relu_fp32_sse::relu_fp32_sse;
  float one(float x) const { return (0.0f < x || std::isnan(x)) ? x : 0.0f; }
};

// ReLU6 chooses one of the two below by its slope (flatEntry).
struct relu6_fp32 {};

struct relu6_plain {
  template <class K>
  typename K::V block(typename K::V v) const {
    return K::max(K::min(v, K::set1(6.0f)), K::set1(0.0f));
  }
  float one(float x) const {
    const float v = x > 6.0f ? 6.0f : x;
    return v >= 0.0f ? v : 0.0f;
  }
};

// min(x, 0) * slope + min(max(x, 0), 6), the product rounded before the sum.
struct relu6_slope {
  explicit relu6_slope(float slope) : slope(slope) {}
  template <class K>
  typename K::V block(typename K::V v) const {
    const typename K::V zero = K::set1(0.0f);
    const typename K::V m = K::min(v, zero);
    const typename K::V p = K::min(K::max(v, zero), K::set1(6.0f));
    return K::add(K::mul(m, K::set1(slope)), p);
  }
  float one(float x) const {
    const float m = x <= 0.0f ? x : 0.0f;
    float p = x > 6.0f ? 6.0f : x;
    p = p >= 0.0f ? p : 0.0f;
    return m * slope + p;
  }
  float slope;
};

struct hsigmoid_fp32 {
  explicit hsigmoid_fp32(const float *) {}
  template <class K>
  typename K::V block(typename K::V v) const {
    return K::div(hardClamp<K>(v), K::set1(6.0f));
  }
  float one(float x) const { return hardClamp<One>(x) / 6.0f; }
};

// Blocks give (c / 6) * x, single elements (c * x) / 6: the two can differ in the last bit.
struct hswish_fp32 {
  explicit hswish_fp32(const float *) {}
  template <class K>
  typename K::V block(typename K::V v) const {
    return K::mul(K::div(hardClamp<K>(v), K::set1(6.0f)), v);
  }
  float one(float x) const { return (hardClamp<One>(x) * x) / 6.0f; }
};

struct sigmoid_fp32 {
  explicit sigmoid_fp32(const float *) {}
  float one(float x) const { return 1.0f / (std::exp(-x) + 1.0f); }
};

struct power_fp32 {
  explicit power_fp32(const float *p)
      : power(p[0]), scale(p[1]), shift(p[2]), outScale(p[3]), outShift(p[4]) {}
  float one(float x) const { return std::pow(x * scale + shift, power) * outScale + outShift; }
  float power, scale, shift, outScale, outShift;
};

// With base > 0 (NaN fails it) a multiplication by 1 / logf(base), computed once.
struct log_fp32_nchw {
  explicit log_fp32_nchw(const float *p)
      : scale(p[1]), shift(p[2]), withBase(p[0] > 0.0f), k(withBase ? 1.0f / std::log(p[0]) : 1.0f) {}
  float one(float x) const {
    const float l = std::log(x * scale + shift);
    return withBase ? l * k : l;
  }
  float scale, shift;
  bool withBase;
  float k;
};

struct log_fp32_n16chw : log_fp32_nchw {
  using log_fp32_nchw::log_fp32_nchw;
};

}  // namespace ops

template <class Op>
void flat(const float *src, float *dst, int64_t count, const Op &op) {
  if (count <= 0) return;
  int64_t i = 0;
  if constexpr (L::W > 1) {
    const int64_t end = count / static_cast<int64_t>(L::W) * static_cast<int64_t>(L::W);
    for (; i < end; i += L::W) L::store(dst + i, op.template block<L>(L::load(src + i)));
  }
  for (; i < count; ++i) dst[i] = op.one(src[i]);
}

template <class Op>
void flatEntry(const float *src, float *dst, int64_t count, const float *params) {
  flat(src, dst, count, Op(params));
}

// ReLU6 tests its slope against 0 once.
template <>
[[maybe_unused]] void flatEntry<ops::relu6_fp32>(const float *src, float *dst, int64_t count,
                                                 const float *params) {
  if (params[0] == 0.0f)
    flat(src, dst, count, ops::relu6_plain());
  else
    flat(src, dst, count, ops::relu6_slope(params[0]));
}

// The valid lanes of every 16-float pixel vector of an n16chw tensor; the padding lanes of the
// last channel block are not written.
template <class Op>
void n16chwEntry(const float *src, float *dst, int64_t n, int64_t c, int64_t h, int64_t w,
                 const float *params) {
  const Op op(params);
  const int64_t blocks = (c + 15) / 16;
  for (int64_t b = 0; b < n; ++b)
    for (int64_t cb = 0; cb < blocks; ++cb) {
      const int64_t lanes = c - 16 * cb < 16 ? c - 16 * cb : 16;
      for (int64_t r = 0; r < h; ++r)
        for (int64_t q = 0; q < w; ++q) {
          const int64_t at = 16 * (((b * blocks + cb) * h + r) * w + q);
          for (int64_t l = 0; l < lanes; ++l) dst[at + l] = op.one(src[at + l]);
        }
    }
}

}  // namespace
}  // namespace yew::neuron::runtime::x86::unary_level

#define YNCR_UNARY_BODY_scd(entry) flatEntry<ops::entry>(src, dst, *count, nullptr)
#define YNCR_UNARY_BODY_dsc(entry) flatEntry<ops::entry>(src, dst, *count, nullptr)
#define YNCR_UNARY_BODY_sdc_slope(entry) flatEntry<ops::entry>(src, dst, *count, negative_slope)
#define YNCR_UNARY_BODY_dsc_power(entry)                                   \
  const float p[5] = {*power, *scale, *shift, *out_scale, *out_shift}; \
  flatEntry<ops::entry>(src, dst, *count, p)
#define YNCR_UNARY_BODY_dsc_log(entry)          \
  const float p[3] = {*base, *scale, *shift}; \
  flatEntry<ops::entry>(src, dst, *count, p)
#define YNCR_UNARY_BODY_dnchw_log(entry)        \
  const float p[3] = {*base, *scale, *shift}; \
  n16chwEntry<ops::entry>(src, dst, *n, *c, *h, *w, p)

#define UNARY_KERNEL(op, entry, set, lanes, flag, form)                           \
  PELORA_AT_##set(static_assert(                                                   \
                      yew::neuron::runtime::x86::unary_level::L::W == lanes,      \
                      "the lanes of " #entry " are its set's");                   \
                  extern "C" YNCR_UNARY_SIGNATURE_##form(entry) {                 \
                    using namespace yew::neuron::runtime::x86::unary_level;       \
                    YNCR_UNARY_BODY_##form(entry);                                \
                  })
#include "yew/neuron/runtime/x86/generated/unary_kernels.inc"
#undef UNARY_KERNEL
