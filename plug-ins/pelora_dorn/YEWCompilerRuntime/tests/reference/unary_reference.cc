// The ordered references declared in unary_reference.h.
#include "reference/unary_reference.h"

namespace yew_ref {

// Works on the bits, so -0.0 becomes +0.0 and a NaN keeps its payload.
float clearSign(float x) {
  uint32_t bits;
  memcpy(&bits, &x, 4);
  bits &= 0x7fffffffu;
  memcpy(&x, &bits, 4);
  return x;
}

float unaryElement(const std::string &entry, bool block, float x, const float *p) {
  if (entry == "abs_fp32") return block ? clearSign(x) : std::fabs(x);
  if (entry == "sqrt_fp32") return std::sqrt(x);
  if (entry == "relu_fp32_sse") return block ? vectorMax(x, 0.0f) : (x > 0.0f ? x : 0.0f);
  // The two forms differ on NaN: the vector form gives 0, the per-element form passes it through.
  if (entry == "relu_fp32_avx")
    return block ? vectorMax(x, 0.0f) : ((0.0f < x || std::isnan(x)) ? x : 0.0f);
  if (entry == "relu6_fp32") {
    const float s = p[0];
    if (s == 0.0f) {
      // With a zero slope a NaN becomes 6 here, since vectorMin returns its second operand, but 0
      // in the per-element form below.
      if (block) return vectorMax(vectorMin(x, 6.0f), 0.0f);
      const float v = x > 6.0f ? 6.0f : x;
      return v >= 0.0f ? v : 0.0f;
    }
    if (block) {
      const float m = vectorMin(x, 0.0f), q = vectorMin(vectorMax(x, 0.0f), 6.0f);
      const float product = m * s;
      return product + q;
    }
    const float m = x <= 0.0f ? x : 0.0f;
    float q = x > 6.0f ? 6.0f : x;
    q = q >= 0.0f ? q : 0.0f;
    const float product = m * s;
    return product + q;
  }
  if (entry == "hsigmoid_fp32") return hardClamp(x) / 6.0f;
  if (entry == "hswish_fp32") {
    const float c = hardClamp(x);
    // The vector form divides before multiplying and the per-element form after, so the last bits
    // can differ.
    if (block) {
      const float quotient = c / 6.0f;
      return quotient * x;
    }
    const float product = c * x;
    return product / 6.0f;
  }
  if (entry == "sigmoid_fp32") {
    const float e = expf(-x);
    return 1.0f / (e + 1.0f);
  }
  // Computes (x * p[1] + p[2]) to the power p[0], then scales by p[3] and adds p[4].
  if (entry == "power_fp32") {
    const float product = x * p[1];
    const float t = product + p[2];
    const float r = powf(t, p[0]);
    const float scaled = r * p[3];
    return scaled + p[4];
  }
  if (entry == "log_fp32_nchw" || entry == "log_fp32_n16chw") {
    const float product = x * p[1];
    const float l = logf(product + p[2]);
    // A positive p[0] is the logarithm's base; otherwise the natural logarithm is returned.
    if (p[0] > 0.0f) {
      const float k = 1.0f / logf(p[0]);
      return l * k;
    }
    return l;
  }
  return std::nanf("unknown entry");
}

void unaryFlat(const std::string &entry, int lanes, const float *src, float *dst, int64_t count,
               const float *p) {
  // With 19 elements and 8 lanes, blockEnd is 16 and the last three use the per-element form. With
  // one lane, all do.
  const int64_t blockEnd = count > 0 ? count / lanes * lanes : 0;
  for (int64_t i = 0; i < count; ++i)
    dst[i] = unaryElement(entry, lanes > 1 && i < blockEnd, src[i], p);
}

}  // namespace yew_ref
