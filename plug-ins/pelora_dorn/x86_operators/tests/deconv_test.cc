// The deconvolution operator against torch's float64 conv_transpose2d (one python run) in
// FLOAT32 and FLOAT64 at every level, with the output blend, and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "conv_support.h"
#include "python_reference.h"
#include "x86_test_support.h"
#include "yew_x86.h"
#include "yew_x86_conv.h"

namespace {

using yew_x86_test::GuardedBuffer;
using yew_x86_test::Values;

// Runs the deconvolution and its data, weight and bias gradients on seven small cases and compares
// them with a single torch run. Descs turns a DeconvCase into library descriptors, then run() and
// gradients() ask for the workspace size, convert the data to the tested type and make the calls.
// Inputs and reference results are both stored in groups of four per case, so index 4 * i ties a
// case to its data. The last test needs no reference and covers output shapes and refusals.
struct DeconvCase {
  int N, C, M, H, W, kh, kw, s, p, opad;
  bool bias;
  // A transposed convolution spreads each input over kh rows placed s apart, then crops p at both
  // ends. The third case has H 6, kh 4, s 2, p 1 and opad 1: 5 * 2 - 2 + 4 + 1 = 13 rows.
  int Ho() const { return (H - 1) * s - 2 * p + kh + opad; }
  int Wo() const { return (W - 1) * s - 2 * p + kw + opad; }
  std::string name() const {
    std::ostringstream o;
    o << "N " << N << " C " << C << " M " << M << " " << H << "x" << W << " k " << kh << "x" << kw
      << " s " << s << " p " << p << " opad " << opad << (bias ? " bias" : "");
    return o.str();
  }
};

// Strides 1-2, pads 0-2, kernels 1-4, output pads that crop and extend, channel tails.
const std::vector<DeconvCase> kCases = {
    {1, 3, 5, 4, 4, 2, 2, 2, 0, 0, true},  {3, 2, 3, 5, 7, 3, 3, 1, 1, 0, true},
    {2, 4, 2, 6, 5, 4, 4, 2, 1, 1, false}, {1, 1, 1, 3, 3, 1, 1, 1, 0, 0, true},
    {2, 5, 7, 4, 6, 3, 2, 2, 2, 1, true},  {1, 3, 2, 7, 3, 4, 3, 1, 2, 0, false},
    {2, 6, 9, 3, 5, 3, 3, 2, 0, 1, true},
};

// Owns the parameter object: the constructor creates it and the destructor releases it, so p is
// valid only while the Descs lives.
struct Descs {
  yew_x86_tensor_desc_t in{}, wt{}, out{};
  yew_x86_conv_param *p = nullptr;
  Descs(const DeconvCase &c, int type, int group = 1) {
    EXPECT_EQ(yew_x86_deconv_param_create(&p), 0);
    yew_x86_deconv_param_set(p, c.p, c.p, c.s, c.s, group, 1);
    // Extents go innermost first, so dims[0] is the width. The weights have the input channels
    // outermost, C / group of them, and the output channels M inside.
    yew_x86_tensor_desc_set_4d(type, c.W, c.H, c.C, c.N, &in);
    yew_x86_tensor_desc_set_4d(type, c.kw, c.kh, c.M, c.C / group, &wt);
    int64_t nd = 0, dims[4] = {};
    // The output extents come from the library and not from Ho() and Wo(), which lets run()
    // compare the two independent results.
    EXPECT_EQ(yew_x86_deconv_output_shape(p, &in, &wt, c.opad, c.opad, &nd, dims), 0);
    yew_x86_tensor_desc_set_4d(type, dims[0], dims[1], dims[2], dims[3], &out);
  }
  ~Descs() { yew_x86_deconv_param_destroy(p); }
};

// Makes one forward call on guarded copies of the data. beta and old set the blend with the
// previous output: passing beta 0 with old NaN shows that the old output is ignored, since
// multiplying NaN by 0 would leave NaN. The status goes out through a pointer so that the caller
// can ASSERT on it, which a function returning a value cannot do.
template <class T>
std::vector<T> run(const DeconvCase &c, int type, const Values &in, const Values &w,
                   const Values &b, T beta, T old, int *status) {
  Descs d(c, type);
  yew_x86_context ctx{1};
  int32_t algorithm = 0;
  int64_t bytes = 0;
  EXPECT_EQ(yew_x86_deconv_check(d.p, &d.in, &d.wt, &d.out), 0);
  // The algorithm and byte count found here are handed unchanged to the forward call, which also
  // gets a workspace of exactly that size.
  EXPECT_EQ(yew_x86_deconv_workspace_size(&ctx, &d.in, &d.wt, &d.out, d.p, -1, &algorithm, &bytes),
            0);
  EXPECT_EQ(algorithm, 4);
  EXPECT_EQ(d.out.dims[0], c.Wo());
  EXPECT_EQ(d.out.dims[1], c.Ho());
  GuardedBuffer<T> gi(in.size()), gw(w.size()), gb(b.size());
  for (size_t i = 0; i < in.size(); ++i) gi[i] = T(in[i]);
  for (size_t i = 0; i < w.size(); ++i) gw[i] = T(w[i]);
  for (size_t i = 0; i < b.size(); ++i) gb[i] = T(b[i]);
  yew_x86_conv_test::AlignedWorkspace work(bytes);
  const size_t outCount = size_t(c.N) * c.M * c.Ho() * c.Wo();
  GuardedBuffer<T> out(outCount);
  for (size_t i = 0; i < outCount; ++i) out[i] = old;
  const T alpha = 1;
  *status = yew_x86_deconv_forward(&ctx, &alpha, &d.in, gi.data(), &d.wt, gw.data(), nullptr,
                                   b.empty() ? nullptr : gb.data(), d.p, algorithm, bytes,
                                   work.data(), &beta, &d.out, out.data());
  // The canaries sit around the output and the workspace, so a write outside either one fails here
  // even when the values are right.
  EXPECT_TRUE(out.canariesIntact() && work.canariesIntact());
  return std::vector<T>(out.data(), out.data() + outCount);
}

// The three gradients of one case against torch's autograd (want: forward, dx, dw, db).
template <class T>
void gradients(const DeconvCase &c, int type, const Values *data, const Values *want,
               double tol) {
  SCOPED_TRACE(type == 101 ? "FLOAT32 gradients" : "FLOAT64 gradients");
  Descs d(c, type);
  yew_x86_context ctx{1};
  // a1 and b1 belong to the data gradient, a2 and b2 to the weight gradient; the bias gradient
  // takes no workspace.
  int32_t a1 = 0, a2 = 0;
  int64_t b1 = 0, b2 = 0;
  ASSERT_EQ(yew_x86_deconv_backward_workspace_size(&ctx, &d.in, &d.wt, &d.out, d.p, -1, &a1, &b1,
                                                   &a2, &b2),
            0);
  EXPECT_EQ(a1, 4);
  EXPECT_EQ(a2, 2);
  auto copy = [](const Values &v) {
    auto g = std::make_unique<GuardedBuffer<T>>(v.size());
    for (size_t i = 0; i < v.size(); ++i) (*g)[i] = T(v[i]);
    return g;
  };
  // data holds input, weights, bias and output gradient in that order. The bias at index 2 is not
  // needed, because no gradient depends on its value.
  auto x = copy(data[0]), w = copy(data[1]), dy = copy(data[3]);
  yew_x86_conv_test::AlignedWorkspace work(b1);
  const T one = 1, zero = 0, half = T(0.5);
  GuardedBuffer<T> dx(data[0].size()), dw(data[1].size()), db(size_t(c.M));
  for (size_t i = 0; i < dw.size(); ++i) dw[i] = 2;
  for (size_t i = 0; i < db.size(); ++i) db[i] = 2;
  ASSERT_EQ(yew_x86_deconv_backward_data(&ctx, &one, &d.out, dy->data(), &d.wt, w->data(), d.p,
                                         b1, work.data(), &zero, &d.in, dx.data()),
            0);
  // beta 0.5 over 2 adds one to the weight and bias gradients.
  ASSERT_EQ(yew_x86_deconv_backward_weights(&ctx, &one, &d.in, x->data(), &d.out, dy->data(),
                                            d.p, b2, work.data(), &half, &d.wt, dw.data()),
            0);
  yew_x86_tensor_desc_t bd{};
  yew_x86_tensor_desc_set_1d(type, c.M, &bd);
  ASSERT_EQ(yew_x86_deconv_backward_bias(&ctx, &one, &d.out, dy->data(), &half, &bd, db.data()),
            0);
  EXPECT_TRUE(dx.canariesIntact() && dw.canariesIntact() && work.canariesIntact());
  // The tolerance grows with the number of products in a sum: M * kh * kw for one element of dx,
  // at most N * H * W for one of dw. The first case gives 20 + 16 = 36, so FLOAT32 may differ by
  // 7.2e-5.
  const double terms = double(c.M) * c.kh * c.kw + double(c.N) * c.H * c.W;
  for (size_t j = 0; j < dx.size(); ++j) ASSERT_NEAR(dx[j], want[1][j], tol * terms) << j;
  for (size_t j = 0; j < dw.size(); ++j) ASSERT_NEAR(dw[j], want[2][j] + 1, tol * terms) << j;
  // Without a bias the reference holds an empty array, so there is nothing to index. One bias
  // gradient sums N * Ho * Wo values, hence the different scale.
  if (c.bias) {
    for (size_t j = 0; j < db.size(); ++j)
      ASSERT_NEAR(db[j], want[3][j] + 1, tol * c.N * c.Ho() * c.Wo()) << j;
  }
}

TEST(DeconvOperator, ForwardAndGradientsMatchTorchInBothPrecisions) {
  std::vector<Values> data;
  std::ostringstream prog;
  prog << "import torch\nF = torch.nn.functional\nshapes = [";
  for (size_t i = 0; i < kCases.size(); ++i) {
    const DeconvCase &c = kCases[i];
    // The order of the fields must match the tuple unpacked in the python loop below. The bias
    // flag is left out, since the script recognises a missing bias by its empty input.
    prog << "(" << c.N << "," << c.C << "," << c.M << "," << c.H << "," << c.W << "," << c.kh
         << "," << c.kw << "," << c.s << "," << c.p << "," << c.opad << "),";
    // Input, weights, bias (empty for none) and an output gradient.
    for (const std::vector<float> &v :
         {yew_x86_conv_test::randomValues(size_t(c.N) * c.C * c.H * c.W, 10 + 4 * i),
          yew_x86_conv_test::randomValues(size_t(c.C) * c.M * c.kh * c.kw, 11 + 4 * i),
          c.bias ? yew_x86_conv_test::randomValues(size_t(c.M), 12 + 4 * i)
                 : std::vector<float>(),
          yew_x86_conv_test::randomValues(size_t(c.N) * c.M * c.Ho() * c.Wo(), 13 + 4 * i)})
      data.emplace_back(v.begin(), v.end());
  }
  // The script appends four outputs per case in the order forward, dx, dw, db, and gradients()
  // relies on that order. Without a bias it returns the empty input to keep the count.
  prog << "]\n"
          "for i, (n, c, m, h, w, kh, kw, s, p, op) in enumerate(shapes):\n"
          "    x = torch.from_numpy(inputs[4*i]).reshape(n, c, h, w).requires_grad_()\n"
          "    wt = torch.from_numpy(inputs[4*i+1]).reshape(c, m, kh, kw).requires_grad_()\n"
          "    b = torch.from_numpy(inputs[4*i+2]).requires_grad_() if inputs[4*i+2].size "
          "else None\n"
          "    y = F.conv_transpose2d(x, wt, b, stride=s, padding=p, output_padding=op)\n"
          "    y.backward(torch.from_numpy(inputs[4*i+3]).reshape(y.shape))\n"
          "    outputs.append(y.detach().numpy())\n"
          "    outputs.append(x.grad.numpy())\n"
          "    outputs.append(wt.grad.numpy())\n"
          "    outputs.append(b.grad.numpy() if b is not None else inputs[4*i+2])\n";
  const std::vector<Values> want = yew_x86_test::pythonReference(prog.str(), data);
  // The indexing below relies on this count, so a script that failed or returned too little must
  // stop the test here.
  ASSERT_EQ(want.size(), 4 * kCases.size());
  // The reference is computed once and reused at every level. A failed ASSERT inside the lambda
  // leaves only that call of it.
  yew_x86_test::forEachLevel([&](yew_x86::Level) {
    for (size_t i = 0; i < kCases.size(); ++i) {
      const DeconvCase &c = kCases[i];
      SCOPED_TRACE(c.name());
      // One output value sums at most C * kh * kw products plus the bias. The first case has 3 * 2
      // * 2 + 1 = 13 terms, which allows 2.6e-5 in FLOAT32.
      const double terms = double(c.C) * c.kh * c.kw + 1;
      int st = -1;
      const std::vector<float> f = run<float>(c, 101, data[4 * i], data[4 * i + 1],
                                              data[4 * i + 2], 0.0f, NAN, &st);
      ASSERT_EQ(st, 0);
      ASSERT_EQ(f.size(), want[4 * i].size());
      for (size_t j = 0; j < f.size(); ++j) ASSERT_NEAR(f[j], want[4 * i][j], 2e-6 * terms) << j;
      const std::vector<double> d = run<double>(c, 111, data[4 * i], data[4 * i + 1],
                                                data[4 * i + 2], 0.0, NAN, &st);
      ASSERT_EQ(st, 0);
      for (size_t j = 0; j < d.size(); ++j) ASSERT_NEAR(d[j], want[4 * i][j], 1e-14 * terms) << j;
      // beta 0.5 over an old output of 2: one more than the plain result.
      const std::vector<double> blended = run<double>(c, 111, data[4 * i], data[4 * i + 1],
                                                      data[4 * i + 2], 0.5, 2.0, &st);
      ASSERT_EQ(st, 0);
      for (size_t j = 0; j < d.size(); ++j) ASSERT_NEAR(blended[j], d[j] + 1.0, 1e-14 * terms);
      gradients<float>(c, 101, &data[4 * i], &want[4 * i], 2e-6);
      gradients<double>(c, 111, &data[4 * i], &want[4 * i], 1e-14);
    }
  });
}

TEST(DeconvOperator, ShapesAndRefusals) {
  // 2x2 at stride 2 on 4x4: 8x8; an output pad of 1 in W: 9x8; output pads past the stride
  // are accepted.
  const DeconvCase c{1, 4, 2, 4, 4, 2, 2, 2, 0, 0, false};
  Descs d(c, 101);
  int64_t nd = 0, dims[4] = {};
  // The output pads are given height first, while dims starts with the width, so the pad of 1
  // appears in dims[0]: (4 - 1) * 2 + 2 + 1 = 9.
  ASSERT_EQ(yew_x86_deconv_output_shape(d.p, &d.in, &d.wt, 0, 1, &nd, dims), 0);
  EXPECT_EQ(nd, 4);
  EXPECT_EQ(dims[0], 9);
  EXPECT_EQ(dims[1], 8);
  EXPECT_EQ(dims[2], 2);
  ASSERT_EQ(yew_x86_deconv_output_shape(d.p, &d.in, &d.wt, 3, 3, &nd, dims), 0);
  EXPECT_EQ(dims[0], 11);
  ASSERT_EQ(yew_x86_deconv_output_shape_nopad(d.p, &d.in, &d.wt, &nd, dims), 0);
  EXPECT_EQ(dims[0], 8);
  EXPECT_EQ(yew_x86_deconv_check(d.p, &d.in, &d.wt, &d.out), 0);

  // Two groups would read C x M x k x k weights where only C / 2 x ... exist.
  Descs grouped(c, 101, 2);
  EXPECT_EQ(yew_x86_deconv_check(grouped.p, &grouped.in, &grouped.wt, &grouped.out), 7);

  // The same shapes with M 2, N 1, FLOAT32 weights and stride 2 were accepted above, so each row
  // changes one value and the 7 can be put down to it.
  struct Row {
    const char *what;
    int outC, outN, weightType, stride;
  } rows[] = {{"output C not M", 3, 1, 101, 2},
              {"output N not N", 2, 2, 101, 2},
              {"weight type differs", 2, 1, 111, 2},
              {"stride 0", 2, 1, 101, 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Descs e(c, 101);
    yew_x86_deconv_param_set(e.p, 0, 0, r.stride, r.stride, 1, 1);
    yew_x86_tensor_desc_set_4d(r.weightType, 2, 2, 2, 4, &e.wt);
    yew_x86_tensor_desc_set_4d(101, 8, 8, r.outC, r.outN, &e.out);
    EXPECT_EQ(yew_x86_deconv_check(e.p, &e.in, &e.wt, &e.out), 7);
  }

  // FLOAT16 data: 2 and nothing written; a short workspace: 7 and nothing written.
  yew_x86_context ctx{1};
  // 128 floats are the full 1 x 2 x 8 x 8 output. buf serves as input, weights and workspace at
  // once, which is enough because both calls are expected to stop before computing.
  std::vector<float> buf(4096, 1.0f), out(128, 42.0f);
  const float one = 1, zero = 0;
  Descs h(c, 91);
  // The stated workspace of 1 << 20 bytes keeps its size from being the reason for refusal, so the
  // 2 comes from the data type.
  EXPECT_EQ(yew_x86_deconv_forward(&ctx, &one, &h.in, buf.data(), &h.wt, buf.data(), nullptr,
                                   nullptr, h.p, 4, 1 << 20, buf.data(), &zero, &h.out,
                                   out.data()),
            2);
  int32_t algorithm = 0;
  int64_t bytes = 0;
  ASSERT_EQ(yew_x86_deconv_workspace_size(&ctx, &d.in, &d.wt, &d.out, d.p, -1, &algorithm, &bytes),
            0);
  // bytes - 4 is one float less than the size query asked for, the smallest shortfall in whole
  // elements.
  EXPECT_EQ(yew_x86_deconv_forward(&ctx, &one, &d.in, buf.data(), &d.wt, buf.data(), nullptr,
                                   nullptr, d.p, 4, bytes - 4, buf.data(), &zero, &d.out,
                                   out.data()),
            7);
  for (float v : out) ASSERT_EQ(v, 42.0f);
  // The algorithm pointer is required: a null one is refused even though the byte count could
  // still be returned.
  EXPECT_EQ(yew_x86_deconv_workspace_size(&ctx, &d.in, &d.wt, &d.out, d.p, -1, nullptr, &bytes),
            7);
}

}  // namespace
