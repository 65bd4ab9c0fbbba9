// The reference chains and layout conversions of conv_kit.h.
#include "conv_kit.h"

namespace yew_conv_kit {

// Each fmaOrder result is the addend of the next call, so an output is one serial chain. Splitting
// or reordering the loops over i, ky and kx would change where rounding falls and so the bits.
std::vector<float> biasFirstReference(const ConvCase &c, const float *in, const float *w,
                                      const float *bias, bool relu) {
  const int Ho = c.Ho(), Wo = c.Wo();
  std::vector<float> out(c.outputCount());
  // The size_t casts come before the multiplications, so plane sizes are not formed in int.
  const size_t in_plane = size_t(c.H) * c.W, out_plane = size_t(Ho) * Wo;
  for (int n = 0; n < c.N; ++n)
    for (int g = 0; g < c.groups; ++g) {
      const float *src = in + (size_t(n) * c.groups + g) * c.Cin * in_plane;
      for (int o = 0; o < c.Cout; ++o) {
        const size_t oc = size_t(g) * c.Cout + o;
        const float *wo = w + oc * c.Cin * c.kh * c.kw;
        float *dst = out.data() + (size_t(n) * c.groups * c.Cout + oc) * out_plane;
        for (int y = 0; y < Ho; ++y)
          for (int x = 0; x < Wo; ++x) {
            float s = bias[oc];
            // The coordinates may fall in the padding: with ph = 1, sh = 1 and dh = 1, output row
            // 0 and ky = 0 ask for input row -1. Such taps stay in the chain instead of being
            // skipped.
            for (int i = 0; i < c.Cin; ++i)
              for (int ky = 0; ky < c.kh; ++ky)
                for (int kx = 0; kx < c.kw; ++kx)
                  s = pelora_testing::fmaOrder(
                      yew_x86_conv_test::at(src, c, i, y * c.sh - c.ph + ky * c.dh,
                                            x * c.sw - c.pw + kx * c.dw),
                      wo[(size_t(i) * c.kh + ky) * c.kw + kx], s);
            dst[size_t(y) * Wo + x] = relu ? reluOf(s) : s;
          }
      }
    }
  return out;
}

std::vector<float> toN16chw(const float *nchw, int64_t N, int64_t C, int64_t HW, float pad) {
  // The whole buffer starts as pad and the loops overwrite real channels only. With C = 20 there
  // are 32 lanes per pixel, and lanes 20 to 31 keep pad.
  std::vector<float> out(static_cast<size_t>(N * roundTo16(C) * HW), pad);
  for (int64_t n = 0; n < N; ++n)
    for (int64_t c = 0; c < C; ++c)
      for (int64_t p = 0; p < HW; ++p)
        out[n16chwIndex(n, c, p, C, HW)] = nchw[(n * C + c) * HW + p];
  return out;
}

std::vector<float> fromN16chw(const float *blocked, int64_t N, int64_t C, int64_t HW) {
  std::vector<float> out(static_cast<size_t>(N * C * HW));
  // Stopping at C rather than the padded count keeps padding lanes, which may hold NaN, out of the
  // result.
  for (int64_t n = 0; n < N; ++n)
    for (int64_t c = 0; c < C; ++c)
      for (int64_t p = 0; p < HW; ++p)
        out[(n * C + c) * HW + p] = blocked[n16chwIndex(n, c, p, C, HW)];
  return out;
}

std::vector<float> pointwiseChain(int64_t N, int64_t IC, int64_t OC, int64_t HW, const float *in,
                                  const float *w, const float *bias, const float *add, bool relu) {
  std::vector<float> out(static_cast<size_t>(N * OC * HW));
  for (int64_t n = 0; n < N; ++n)
    for (int64_t o = 0; o < OC; ++o)
      for (int64_t q = 0; q < HW; ++q) {
        float v = bias[o];
        for (int64_t i = 0; i < IC; ++i)
          v = pelora_testing::fmaOrder(in[(n * IC + i) * HW + q], w[o * IC + i], v);
        const size_t at = static_cast<size_t>((n * OC + o) * HW + q);
        // add is indexed like the output, and joins after the last input channel and before the
        // ReLU.
        if (add) v = v + add[at];
        out[at] = relu && 0.0f > v ? 0.0f : v;
      }
  return out;
}

}  // namespace yew_conv_kit
