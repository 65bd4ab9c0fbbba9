// What the tests of the generated convolution families share beyond testing/guarded_buffer.h:
// the bias-first reference chain (every output starts at its bias and takes one fused
// multiply-add per tap, padding taps included; the operator library's directReference adds
// the bias last, so its bits differ) and the check that a table's names are the names its
// rules form.
#ifndef YEW_RUNTIME_X86_GENERATED_TESTS_CONV_KIT_H
#define YEW_RUNTIME_X86_GENERATED_TESTS_CONV_KIT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "conv_support.h"
#include "testing/guarded_buffer.h"

namespace yew_conv_kit {

using yew_x86_conv_test::ConvCase;

// The fused ReLU of the generated kernels: +0 unless the value is greater than +0 (NaN and -0
// give +0, +Inf stays).
inline float reluOf(float v) { return v > 0.0f ? v : 0.0f; }

// All images and groups: input [N][groups Cin][H][W], weights [groups Cout][Cin][kh][kw], bias
// [groups Cout], output [N][groups Cout][Ho][Wo]. Each output is bias, then fma over input
// channel, kernel row, kernel column ascending (0 outside the input, the product still formed),
// then the ReLU when asked.
inline std::vector<float> biasFirstReference(const ConvCase &c, const float *in, const float *w,
                                             const float *bias, bool relu = false) {
  const int Ho = c.Ho(), Wo = c.Wo();
  std::vector<float> out(c.outputCount());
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

// The names a table holds against the names its rules form: every formed name once, nothing else.
inline ::testing::AssertionResult sameNames(std::vector<std::string> table,
                                            std::vector<std::string> formed) {
  std::sort(table.begin(), table.end());
  std::sort(formed.begin(), formed.end());
  const auto dup = std::adjacent_find(table.begin(), table.end());
  if (dup != table.end()) return ::testing::AssertionFailure() << "listed twice: " << *dup;
  std::vector<std::string> missing, extra;
  std::set_difference(formed.begin(), formed.end(), table.begin(), table.end(),
                      std::back_inserter(missing));
  std::set_difference(table.begin(), table.end(), formed.begin(), formed.end(),
                      std::back_inserter(extra));
  if (missing.empty() && extra.empty()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult r = ::testing::AssertionFailure();
  r << missing.size() << " missing, " << extra.size() << " not formed by the rules:";
  for (size_t i = 0; i < missing.size() && i < 5; ++i) r << " -" << missing[i];
  for (size_t i = 0; i < extra.size() && i < 5; ++i) r << " +" << extra[i];
  return r;
}

}  // namespace yew_conv_kit

#endif
