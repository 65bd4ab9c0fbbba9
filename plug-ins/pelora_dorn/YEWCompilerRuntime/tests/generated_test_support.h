// What the generated-kernel tests share: the processor's levels and the operator library's
// test helpers.
#ifndef YEW_RUNTIME_TESTS_GENERATED_TEST_SUPPORT_H
#define YEW_RUNTIME_TESTS_GENERATED_TEST_SUPPORT_H

#include <algorithm>
#include <string>
#include <vector>

#include "python_reference.h"
#include "testing/guarded_buffer.h"
#include "testing/sanitizers.h"
#include "x86_test_support.h"
#include "yew/common/cpu_info.h"
#include <gtest/gtest.h>
#include "yew/generated/gemm.h"

namespace yew_gen_test {

namespace gen = yew::generated;
using pelora_testing::GuardedBuffer;
using pelora_testing::randomFloats;
using pelora_testing::expectCappedChildSucceeds;
using pelora_testing::sameValue;

inline bool hasAvx() { return (yew::common::getCpuInfo()->flags & 0x40) != 0; }
inline bool hasFma() { return (yew::common::getCpuInfo()->flags & 0x100) != 0; }

// One grouped convolution for torch: the sizes and the float data (input N x G ICg x H x W,
// filter G OCg x ICg x kh x kw, bias G OCg), and its dilation.
struct TorchConv {
  int N, G, ICg, OCg, H, W, kh, kw, stride_h, stride_w, pad_h, pad_w;
  const std::vector<float> *input, *filter, *bias;
  int dilation_h = 1, dilation_w = 1;
};

// torch's conv2d in double precision of each convolution, flattened and joined: [0] the
// outputs, [1] the same convolution of the absolute values (the size of the terms, for
// tolerances). Empty after a failed run (the test has failed then).
inline std::vector<yew_x86_test::Values> torchConv2d(const std::vector<TorchConv> &convs) {
  std::vector<yew_x86_test::Values> inputs(4);
  for (const TorchConv &c : convs) {
    const int d[] = {c.N,  c.G,        c.ICg,      c.OCg,   c.H,     c.W,          c.kh,
                     c.kw, c.stride_h, c.stride_w, c.pad_h, c.pad_w, c.dilation_h, c.dilation_w};
    inputs[0].insert(inputs[0].end(), d, d + 14);
    inputs[1].insert(inputs[1].end(), c.input->begin(), c.input->end());
    inputs[2].insert(inputs[2].end(), c.filter->begin(), c.filter->end());
    inputs[3].insert(inputs[3].end(), c.bias->begin(), c.bias->end());
  }
  const std::string program = R"(
import numpy
import torch
import torch.nn.functional as F
d = [int(v) for v in inputs[0]]
xi = wi = bi = 0
res = []
mag = []
for s in range(len(d) // 14):
    n, g, ic, oc, h, w, kh, kw, sh, sw, ph, pw, dh, dw = d[14 * s:14 * s + 14]
    x = torch.tensor(inputs[1][xi:xi + n * g * ic * h * w], dtype=torch.float64).reshape(n, g * ic, h, w)
    f = torch.tensor(inputs[2][wi:wi + g * oc * ic * kh * kw], dtype=torch.float64).reshape(g * oc, ic, kh, kw)
    b = torch.tensor(inputs[3][bi:bi + g * oc], dtype=torch.float64)
    xi += n * g * ic * h * w; wi += g * oc * ic * kh * kw; bi += g * oc
    at = dict(stride=(sh, sw), padding=(ph, pw), dilation=(dh, dw), groups=g)
    res.append(F.conv2d(x, f, b, **at).flatten().numpy())
    mag.append(F.conv2d(x.abs(), f.abs(), b.abs(), **at).flatten().numpy())
outputs.append(numpy.concatenate(res))
outputs.append(numpy.concatenate(mag))
)";
  return yew_x86_test::pythonReference(program, inputs);
}

// Each convolution's outputs (flattened nchw, in the order given to torchConv2d) within 1e-5 of
// the terms' size of torch's; labels name the convolutions in a failure.
inline void expectNearTorch(const std::vector<TorchConv> &convs,
                            const std::vector<std::vector<float>> &outs,
                            const std::vector<std::string> &labels) {
  const std::vector<yew_x86_test::Values> out = torchConv2d(convs);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(out.size(), 2u);
  size_t at = 0;
  for (size_t s = 0; s < outs.size(); ++s)
    for (float v : outs[s]) {
      ASSERT_LT(at, out[0].size());
      ASSERT_NEAR(v, out[0][at], 1e-5 * std::max(1.0, out[1][at])) << labels[s] << " at " << at;
      ++at;
    }
  EXPECT_EQ(at, out[0].size());
}

}  // namespace yew_gen_test

#endif
