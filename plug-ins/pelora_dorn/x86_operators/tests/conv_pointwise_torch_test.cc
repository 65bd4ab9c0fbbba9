// The pointwise and per-channel convolutions against torch conv2d in float64 (groups = channels
// for the depthwise cases), one reference run for the whole program.
#include <cmath>

#include "conv_pointwise_support.h"
#include "python_reference.h"
#include "yew_x86_conv_pointwise.h"

namespace {

using yew_x86::Level;
using namespace yew_x86_test;

// The family decides three things together: the group count given to torch, the number of weights
// generated, and the entry points called in ours().
enum Family { k1x1, kDepthwise, kRowScatter };

struct TorchCase {
  Family family;
  ConvShape s;  // depthwise: inC = outC = channels
};

// The output sizes are written out by hand and must equal (in + 2 * pad - kernel) / stride + 1,
// rounded down. The second depthwise case has (14 + 2 - 3) / 2 + 1 = 7 rows and (11 + 2 - 3) / 2 +
// 1 = 6 columns. Torch is not given these sizes, so a wrong entry shows only when the results are
// compared.
const TorchCase kCases[] = {
    {k1x1, {17, 33, 7, 9, 1, 1, 1, 1, 0, 0, 7, 9}},
    {k1x1, {40, 5, 9, 11, 1, 1, 2, 2, 0, 0, 5, 6}},
    {kDepthwise, {17, 17, 13, 17, 3, 3, 1, 1, 1, 1, 13, 17}},
    {kDepthwise, {9, 9, 14, 11, 3, 3, 2, 2, 1, 1, 7, 6}},
    {kDepthwise, {11, 11, 12, 10, 5, 5, 2, 2, 2, 2, 6, 5}},
    {kDepthwise, {8, 8, 9, 9, 7, 7, 1, 1, 3, 3, 9, 9}},
    {kRowScatter, {5, 37, 13, 13, 3, 3, 2, 2, 1, 1, 7, 7}},
    {kRowScatter, {6, 17, 8, 10, 5, 3, 1, 1, 2, 0, 8, 8}},
};

std::string torchProgram() {
  std::string p = "import torch\ncases = [\n";
  for (const TorchCase &c : kCases) {
    const ConvShape &s = c.s;
    // The fields go out in the order the loop below unpacks them. The last one is the group count:
    // the channel count for depthwise, otherwise 1.
    p += "  (" + std::to_string(s.inC) + "," + std::to_string(s.outC) + "," +
         std::to_string(s.H) + "," + std::to_string(s.W) + "," + std::to_string(s.kH) + "," +
         std::to_string(s.kW) + "," + std::to_string(s.sH) + "," + std::to_string(s.sW) + "," +
         std::to_string(s.pH) + "," + std::to_string(s.pW) + "," +
         std::to_string(c.family == kDepthwise ? s.inC : 1) + "),\n";
  }
  // Case i reads inputs 3i, 3i + 1 and 3i + 2 as image, weights and bias, so the test must push
  // them in that order. With groups equal to channels, ic // g is 1, which gives one filter plane
  // per channel.
  p += "]\n"
       "for i, (ic, oc, h, w, kh, kw, sh, sw, ph, pw, g) in enumerate(cases):\n"
       "    x = torch.from_numpy(inputs[3 * i]).reshape(1, ic, h, w)\n"
       "    f = torch.from_numpy(inputs[3 * i + 1]).reshape(oc, ic // g, kh, kw)\n"
       "    b = torch.from_numpy(inputs[3 * i + 2])\n"
       "    outputs.append(torch.nn.functional.conv2d(x, f, b, stride=(sh, sw), "
       "padding=(ph, pw), groups=g).numpy())\n";
  return p;
}

struct Operands {
  std::vector<float> in, w, bias;
};

// A depthwise output channel has a single filter plane, the others one per input channel. Three
// consecutive seeds are used, so callers step the seed by 3 to give each operand its own.
Operands operandsOf(const TorchCase &c, unsigned seed) {
  const ConvShape &s = c.s;
  const int perOut = c.family == kDepthwise ? 1 : s.inC;
  return {randomFloats(static_cast<size_t>(s.inC) * s.H * s.W, seed),
          randomFloats(static_cast<size_t>(s.outC) * perOut * s.kH * s.kW, seed + 1),
          randomFloats(static_cast<size_t>(s.outC), seed + 2)};
}

// Our result for the case at this level, or empty when no entry of the level serves it.
std::vector<float> ours(const TorchCase &c, const Operands &o, Level level) {
  const ConvShape &s = c.s;
  std::vector<float> out(static_cast<size_t>(s.outC) * s.outH * s.outW);
  const bool fma = level == Level::kFma;
  if (c.family == k1x1) {
    // Below AVX no 1x1 entry is called, and stride 2 is served only by the FMA one, so the second
    // case is compared at the FMA level alone.
    if (level < Level::kAvx || (s.sH == 2 && !fma)) return {};
    if (fma) {
      // The size queries answer in bytes; dividing by 4 gives the float count.
      std::vector<float> packed(
          static_cast<size_t>(yew_x86_conv_direct_k1_packed_size_fma(s.inC, s.outC) / 4)),
          ws(static_cast<size_t>(yew_x86_conv_direct_k1_workspace_size_fma(s.H, s.W, s.inC, s.sH) / 4));
      yew_x86_conv_direct_k1_pack_fma(o.w.data(), s.outC, s.inC, packed.data());
      (s.sH == 1 ? yew_x86_conv_direct_k1s1_fma : yew_x86_conv_direct_k1s2_fma)(
          o.in.data(), s.H, s.W, s.inC, packed.data(), o.bias.data(), s.outC, ws.data(),
          out.data());
    } else {
      // This path takes the weights unpacked and needs only a workspace, sized from the channel
      // counts instead of the image.
      std::vector<float> ws(
          static_cast<size_t>(yew_x86_conv_direct_k1_workspace_size_avx(s.inC, s.outC) / 4));
      yew_x86_conv_direct_k1s1_avx(o.in.data(), s.H, s.W, s.inC, o.w.data(), o.bias.data(),
                                   s.outC, ws.data(), out.data());
    }
  } else if (c.family == kDepthwise) {
    int32_t flag = 0;
    int64_t bytes = 0, packedBytes = 0;
    const int k = s.kH, Ch = s.inC;
    const auto query = fma ? yew_x86_conv_depthwise_workspace_size_fma
                       : level == Level::kAvx ? yew_x86_conv_depthwise_workspace_size_avx
                                              : yew_x86_conv_depthwise_workspace_size_sse;
    query(s.H, s.W, k, k, s.sH, s.sW, s.pH, s.pW, Ch, &flag, &bytes);
    // A zero flag means this level does not take the shape; the empty result makes the test skip
    // it.
    if (!flag) return {};
    packedBytes = fma ? yew_x86_conv_depthwise_packed_size_fma(k, k, Ch)
                  : level == Level::kAvx ? yew_x86_conv_depthwise_packed_size_avx(k, k, Ch)
                                         : yew_x86_conv_depthwise_packed_size_sse(k, k, Ch);
    // The 8 extra floats are 32 bytes of slack: rounding the start up to a multiple of 32 skips at
    // most 31 bytes, so the full requested size still fits behind the aligned pointer.
    std::vector<float> packed(static_cast<size_t>(packedBytes / 4)),
        ws(static_cast<size_t>(bytes / 4) + 8);
    float *aligned =
        reinterpret_cast<float *>((reinterpret_cast<uintptr_t>(ws.data()) + 31) & ~uintptr_t{31});
    (fma ? yew_x86_conv_depthwise_pack_filter_fma
     : level == Level::kAvx ? yew_x86_conv_depthwise_pack_filter_avx
                            : yew_x86_conv_depthwise_pack_filter_sse)(o.w.data(), k, k, Ch,
                                                                      packed.data());
    // Only an FMA driver is called for other filter sizes, whatever the level. This relies on the
    // query having cleared the flag for 5x5 and 7x7 at the lower levels.
    if (k != 3) {
      yew_x86_dwconv_general_fma(o.in.data(), s.H, s.W, s.pH, s.pW, k, k, s.sH, s.sW,
                                 packed.data(), o.bias.data(), Ch, aligned, out.data());
    } else {
      // Any stride other than 1 selects the stride-2 driver, so 3x3 cases must keep to strides 1
      // and 2.
      const auto driver = s.sH == 1 ? (fma                    ? yew_x86_dwconv_k3s1_fma
                                       : level == Level::kAvx ? yew_x86_dwconv_k3s1_avx
                                                              : yew_x86_dwconv_k3s1_sse)
                                    : (fma                    ? yew_x86_dwconv_k3s2_fma
                                       : level == Level::kAvx ? yew_x86_dwconv_k3s2_avx
                                                              : yew_x86_dwconv_k3s2_sse);
      driver(o.in.data(), s.H, s.W, s.pH, s.pW, packed.data(), o.bias.data(), Ch, aligned,
             out.data());
    }
  } else {
    // Every level below FMA shares the plain entries, so this family returns a result at each
    // level. Size, pack and forward must come from the same variant, since the packed layout
    // differs between them.
    std::vector<float> packed(static_cast<size_t>(
        (fma ? yew_x86_conv_rowscatter_packed_size_fma : yew_x86_conv_rowscatter_packed_size)(
            s.inC, s.outC, s.kH, s.kW) /
        4));
    (fma ? yew_x86_conv_rowscatter_pack_fma : yew_x86_conv_rowscatter_pack)(
        o.w.data(), s.outC, s.inC, s.kH, s.kW, s.sH, s.sW, packed.data());
    (fma ? yew_x86_conv_rowscatter_forward_fma : yew_x86_conv_rowscatter_forward)(
        o.in.data(), s.H, s.W, s.outH, s.outW, s.inC, s.sH, s.sW, s.pH, s.pW, nullptr,
        packed.data(), s.kH, s.kW, s.outC, out.data(), o.bias.data());
  }
  return out;
}

TEST(ConvPointwiseTorch, AgreesWithConv2dInFloat64) {
  std::vector<Operands> operands;
  std::vector<Values> inputs;
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    operands.push_back(operandsOf(kCases[i], 100 + 3 * static_cast<unsigned>(i)));
    for (const std::vector<float> *v : {&operands.back().in, &operands.back().w, &operands.back().bias})
      inputs.emplace_back(v->begin(), v->end());
  }
  const std::vector<Values> want = pythonReference(torchProgram(), inputs);
  // Checked before the loops, because want is indexed by case number below.
  ASSERT_EQ(want.size(), operands.size());
  forEachLevel([&](Level level) {
    for (size_t i = 0; i < operands.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "case " << i);
      const std::vector<float> got = ours(kCases[i], operands[i], level);
      if (got.empty()) continue;
      // A failed ASSERT returns from the lambda only, which ends the current level's comparison.
      ASSERT_EQ(got.size(), want[i].size());
      // The bound is absolute near zero and relative for large values: 1e-5 at 0, 4e-5 at 3. Exact
      // equality cannot be asked for, as the kernels round in float. A NaN result fails the
      // comparison.
      for (size_t j = 0; j < got.size(); ++j)
        ASSERT_LE(std::fabs(got[j] - want[i][j]), 1e-5 * (1.0 + std::fabs(want[i][j]))) << j;
    }
  });
}

}  // namespace
