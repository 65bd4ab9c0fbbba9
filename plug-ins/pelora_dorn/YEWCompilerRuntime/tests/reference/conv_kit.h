// What the tests of the generated convolution families share beyond testing/guarded_buffer.h:
// the bias-first reference chain (every output starts at its bias and takes one fused
// multiply-add per tap, padding taps included; the operator library's directReference adds
// the bias last, so its bits differ) and the check that a table's names are the names its
// rules form. The references are defined in conv_kit.cc, which compiles optimised
// (tests/blocked_reference.cmake) however its callers compile.
#ifndef YEW_RUNTIME_X86_GENERATED_TESTS_CONV_KIT_H
#define YEW_RUNTIME_X86_GENERATED_TESTS_CONV_KIT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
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
std::vector<float> biasFirstReference(const ConvCase &c, const float *in, const float *w,
                                      const float *bias, bool relu = false);

// The n16chw layout of the blocked families: N images of ceil(C / 16) channel blocks of HW
// pixels, each pixel 16 consecutive floats, one per channel of the block.
inline int64_t roundTo16(int64_t c) { return (c + 15) / 16 * 16; }
inline size_t n16chwIndex(int64_t n, int64_t c, int64_t p, int64_t C, int64_t HW) {
  return static_cast<size_t>(n * roundTo16(C) * HW + (c / 16) * 16 * HW + p * 16 + c % 16);
}
// nchw [N][C][HW] as n16chw; the padding lanes hold pad (NaN by default: a family that reads
// them shows it in its results).
std::vector<float> toN16chw(const float *nchw, int64_t N, int64_t C, int64_t HW,
                            float pad = std::numeric_limits<float>::quiet_NaN());
// The real channels of an n16chw tensor as nchw.
std::vector<float> fromN16chw(const float *blocked, int64_t N, int64_t C, int64_t HW);

// The single chain of a 1x1 stride-1 convolution on nchw data (w: OC x IC): bias, one fused
// multiply-add per input channel ascending, then the add operand when given and the ReLU of the
// blocked families ((0 > v) ? 0 : v, so NaN and -0 pass).
std::vector<float> pointwiseChain(int64_t N, int64_t IC, int64_t OC, int64_t HW, const float *in,
                                  const float *w, const float *bias, const float *add, bool relu);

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
