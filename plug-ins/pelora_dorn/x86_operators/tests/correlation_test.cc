// Correlation1D, both paths, against the definition evaluated on the unpadded inputs over one
// table of displacements, strides, pads, pad shifts, directions, window sizes, MVN and both
// comparison types; the GEMM path against the general one where it applies; Correlation2d
// against numpy at every level (its im2col follows the processor).
#include <cmath>
#include <string>
#include <vector>

#include "correlation/correlation1d.h"
#include "matrix_test_support.h"
#include "x86_test_support.h"

namespace correlation_ops_test {

using matrix_test::desc;
using yew_x86::correlation::Path;

using yew_x86_test::kF32;

// Checks the 1-D and 2-D correlation operators against slow references evaluated in double or
// precomputed with numpy. A table row holds the input sizes and the parameter block, and its text
// names the row in a failure. The 1-D test asks the library for the output shape, feeds that shape
// to the reference loop, then runs both paths over one workspace. The order shape, workspace size,
// forward matters, because each step sizes the buffers of the next. Separate tests pin fixed
// shapes, refusals and zero inputs.
struct Corr1d {
  int64_t W, H, C, N;
  yew_x86_correlation1d_param p;
  std::string str() const {
    char b[200];
    snprintf(b, sizeof b,
             "W%ld H%ld C%ld N%ld pad%lu k%lu s1 %lu s2 %lu md%lu shift%d dir%d mvn%d type%d",
             long(W), long(H), long(C), long(N), (unsigned long)p.pad, (unsigned long)p.kernel_size,
             (unsigned long)p.stride_1, (unsigned long)p.stride_2,
             (unsigned long)p.max_displacement, p.pad_shift, p.single_direction, p.mvn,
             p.correlation_type);
    return b;
  }
};

// Takes v by value, so the caller's array keeps its raw values. Each pixel is normalised across
// its channels, not across the image: channel values 1 and 3 have mean 2 and deviation 1 and
// become about -1 and 1.
std::vector<float> normalised(std::vector<float> v, const Corr1d &g) {
  const int64_t plane = g.H * g.W;
  for (int64_t n = 0; n < g.N; ++n)
    for (int64_t px = 0; px < plane; ++px) {
      // Returns a reference, so the last loop writes through it in place; mean and var must be
      // finished before the first write. Planes are stored channel after channel within an image.
      auto at = [&](int64_t c) -> float & { return v[(n * g.C + c) * plane + px]; };
      double mean = 0, var = 0;
      for (int64_t c = 0; c < g.C; ++c) mean += at(c);
      mean /= double(g.C);
      for (int64_t c = 0; c < g.C; ++c) var += (at(c) - mean) * (at(c) - mean);
      // The small term keeps the divisor above zero when all channels of a pixel are equal, so the
      // result is 0 instead of 0/0. A single-channel input therefore normalises to 0 everywhere.
      const double den = std::sqrt(var / double(g.C)) + 1e-9;
      for (int64_t c = 0; c < g.C; ++c) at(c) = float((at(c) - mean) / den);
    }
  return v;
}

// out(n, k, i, j) by the definition: window rows around i x stride_1 and columns from
// j x stride_1 in input coordinates (the padding moved by pad_shift), zero outside the input.
std::vector<double> reference(const std::vector<float> &A0, const std::vector<float> &B0,
                              const Corr1d &g, int64_t I, int64_t J, int64_t F) {
  const auto &p = g.p;
  const std::vector<float> A = p.mvn ? normalised(A0, g) : A0, B = p.mvn ? normalised(B0, g) : B0;
  const int64_t ks = int64_t(p.kernel_size), r = (ks - 1) / 2, md = int64_t(p.max_displacement);
  // E counts displacement steps, not pixels, and rounds down: md 3 with s2 2 gives E = 1, so a
  // two-sided search visits -2, 0 and 2.
  const int64_t s1 = int64_t(p.stride_1), s2 = int64_t(p.stride_2), E = md / s2;
  // Only direction 1 starts at zero displacement; 0 and -1 both start at -E, and F, supplied by
  // the caller, decides where the range ends.
  const int64_t d0 = p.single_direction == 1 ? 0 : -E;
  // Number of zero columns in front of the input. Pad 2 with shift 1 leaves 1, and a shift of -pad
  // gives 2 x pad.
  const int64_t left = int64_t(p.pad) - p.pad_shift;
  // Padding is never materialised: a coordinate outside the plane reads as 0, so negative and too
  // large positions are valid arguments.
  auto value = [&](const std::vector<float> &v, int64_t n, int64_t c, int64_t y, int64_t x) {
    return y < 0 || y >= g.H || x < 0 || x >= g.W ? 0.0
                                                  : double(v[((n * g.C + c) * g.H + y) * g.W + x]);
  };
  std::vector<double> out(g.N * F * J * I);
  for (int64_t n = 0; n < g.N; ++n)
    for (int64_t k = 0; k < F; ++k)
      for (int64_t i = 0; i < J; ++i)
        for (int64_t j = 0; j < I; ++j) {
          double sum = 0;
          for (int64_t ky = 0; ky < ks; ++ky)
            for (int64_t kx = 0; kx < ks; ++kx)
              for (int64_t c = 0; c < g.C; ++c) {
                // Rows are centred by subtracting r, while columns start md into the padded row so
                // that the leftmost displacement still begins at padded column 0. With pad 4, md
                // 4, no shift and a window of 1, output column 0 reads A at 4 + 0 + 0 - 4 = 0.
                const int64_t y = i * s1 + ky - r, xa = md + j * s1 + kx - left;
                // Only B moves. In the same example k = 0 has displacement -4, so B is read at -4,
                // in the padding, and k = 4 meets A's own column.
                const int64_t xb = xa + s2 * (d0 + k);
                const double a = value(A, n, c, y, xa), b = value(B, n, c, y, xb);
                sum += p.correlation_type == 0 ? a * b : std::fabs(a - b);
              }
          // The divisor is the full window times the channels even where part of the window lies
          // in the padding, so border outputs are not rescaled.
          out[((n * F + k) * J + i) * I + j] = sum / double(ks * ks * g.C);
        }
  return out;
}

// The nested loops cross every parameter choice on a 12 x 3 input with 3 channels and 2 images;
// the rows after them cover extreme sizes.
std::vector<Corr1d> corr1dTable() {
  std::vector<Corr1d> t;
  for (uint64_t md = 0; md <= 4; ++md)
    for (uint64_t s1 = 1; s1 <= 2; ++s1)
      for (uint64_t s2 = 1; s2 <= 2; ++s2)
        for (uint64_t ks : {1, 3})
          for (uint64_t pad : {md, md + 2})
            for (int shift_kind = 0; shift_kind < 3; ++shift_kind)
              for (int dir = -1; dir <= 1; ++dir)
                for (uint8_t mvn = 0; mvn <= 1; ++mvn)
                  for (int type = 0; type <= 1; ++type) {
                    // The three kinds are no shift, one column, and the most negative shift
                    // allowed. At pad 0 the one-column shift exceeds the pad, so the next line
                    // drops it.
                    const int32_t shift = shift_kind == 0 ? 0 : shift_kind == 1 ? 1 : -int32_t(pad);
                    if (uint64_t(std::abs(shift)) > pad) continue;
                    t.push_back({12, 3, 3, 2, {pad, ks, s1, s2, md, shift, dir, mvn, type}});
                  }
  // A single-pixel-wide input at its exact fit (width 1) and a channel count of 1.
  t.push_back({1, 2, 1, 1, {4, 1, 1, 1, 4, 0, 0, 0, 0}});
  // The negative shift puts 4 + 3 = 7 zero columns in front, so the one output column reads A at 4
  // - 7 = -3, outside the input, while B reaches column 0 at k = 3.
  t.push_back({1, 2, 1, 1, {4, 1, 1, 1, 4, -3, 1, 1, 0}});
  // One input row under a 3 x 3 window: only the middle window row lands inside. The shift equals
  // the pad, so there is no left padding and the last window runs off the right edge.
  t.push_back({5, 1, 1, 1, {1, 3, 1, 1, 1, 1, -1, 0, 1}});
  return t;
}

TEST(Correlation1d, BothPathsMatchTheDefinition) {
  int gemm_cases = 0;
  for (const Corr1d &g : corr1dTable()) {
    SCOPED_TRACE(g.str());
    const auto x = desc(kF32, {g.W, g.H, g.C, g.N});
    int nd = 0;
    uint64_t dims[4] = {};
    const int64_t r = (int64_t(g.p.kernel_size) - 1) / 2;
    // Columns available to windows before striding. The casts keep the difference signed, since
    // pad can be smaller than r plus the displacement and an unsigned result would wrap. For W 12,
    // pad 3, window 3 and md 1 it is 12 + 2 x (3 - 1 - 1) = 14.
    const int64_t num = g.W + 2 * (int64_t(g.p.pad) - r - int64_t(g.p.max_displacement));
    const int st = yew_x86_correlation1d_output_shape(&g.p, &x, &nd, dims);
    if (num < 1) {  // no output column: refused
      EXPECT_EQ(st, 7);
      continue;
    }
    ASSERT_EQ(st, 0);
    const int64_t I = int64_t(dims[0]), J = int64_t(dims[1]), F = int64_t(dims[2]);
    const auto y = desc(kF32, {I, J, F, g.N});
    if (g.p.max_displacement > 0) {
      EXPECT_EQ(yew_x86_correlation1d_check(&g.p, &x, &y), 0);
    }
    yew_x86_context ctx{1};
    uint64_t bytes = 0;
    ASSERT_EQ(yew_x86_correlation1d_workspace_size(&ctx, &x, &y, &g.p, &bytes), 0);
    const std::vector<float> A = matrix_test::gen(1, size_t(g.N * g.C * g.H * g.W)),
                             B = matrix_test::gen(2, size_t(g.N * g.C * g.H * g.W));
    const std::vector<double> want = reference(A, B, g, I, J, F);
    // Exactly the reported size, so a path needing more runs into the guard. The second path
    // starts on whatever the first left there and must not expect cleared memory.
    yew_x86_test::GuardedBuffer<char> ws(bytes);
    // The first value leaves the choice of path to the library; the second forces the general
    // path, so rows eligible for GEMM are checked both ways against the same reference.
    for (Path path : {Path::kAny, Path::kGeneral}) {
      yew_x86_test::GuardedBuffer<float> out(want.size());
      ASSERT_EQ(yew_x86::correlation::correlation1dForward(&ctx, &x, A.data(), B.data(), &g.p,
                                                           ws.data(), &y, out.data(), path),
                0);
      matrix_test::expectNear(out.data(), want, 1e-5, 1, path == Path::kAny ? "any" : "general");
      ASSERT_TRUE(ws.canariesIntact() && out.canariesIntact());
    }
    gemm_cases += yew_x86::correlation::correlation1dTakesGemm(&g.p);
  }
  EXPECT_GT(gemm_cases, 0);  // the table reaches the GEMM path
}

// Expected widths follow W + 2 x (pad - md) for a window of 1: 9 + 2 x (0 - 4) = 1 still fits, 8
// gives 0 and is refused. Channels are 2 x 4 + 1 = 9 for both directions, 5 for one, and 5 again
// when s2 = 2 halves the steps.
TEST(Correlation1d, DocumentedShapes) {
  struct Row {
    int64_t W;
    yew_x86_correlation1d_param p;
    int status;
    uint64_t width, channels;
  } rows[] = {
      {10, {4, 1, 1, 1, 4, 0, 0, 0, 0}, 0, 10, 9},
      {10, {4, 1, 1, 1, 4, 0, 1, 0, 0}, 0, 10, 5},
      {10, {4, 1, 1, 2, 4, 0, 0, 0, 0}, 0, 10, 5},
      {3, {0, 1, 1, 1, 4, 0, 0, 0, 0}, 7, 0, 0},   // negative width
      {9, {0, 1, 1, 1, 4, 0, 0, 0, 0}, 0, 1, 9},   // exact fit: one column
      {8, {0, 1, 1, 1, 4, 0, 0, 0, 0}, 7, 0, 0},   // one past: none
      {10, {2, 1, 1, 1, 4, 2, 0, 0, 0}, 0, 6, 9},  // |pad_shift| = pad
      {10, {2, 1, 1, 1, 4, 3, 0, 0, 0}, 7, 0, 0},  // |pad_shift| > pad: negative padded side
      {10, {2, 1, 1, 1, 4, -3, 0, 0, 0}, 7, 0, 0},
      {10, {2, 1, 0, 1, 4, 0, 0, 0, 0}, 7, 0, 0},  // zero stride
  };
  for (const Row &r : rows) {
    const auto x = desc(kF32, {r.W, 4, 2, 1});
    int nd = 0;
    uint64_t dims[4] = {};
    EXPECT_EQ(yew_x86_correlation1d_output_shape(&r.p, &x, &nd, dims), r.status) << r.W;
    // Refused rows carry zeros for width and channels, which are not compared.
    if (r.status == 0) {
      EXPECT_EQ(dims[0], r.width);
      EXPECT_EQ(dims[1], 4u);
      EXPECT_EQ(dims[2], r.channels);
    }
  }
}

// MVN on an all-zero input yields zeros; SUBTRACT against the padding adds |other input|.
TEST(Correlation1d, ZeroInputsAndPadding) {
  const yew_x86_correlation1d_param mvn{2, 1, 1, 1, 2, 0, 0, 1, 0};
  const auto x = desc(kF32, {4, 1, 3, 1}), y = desc(kF32, {4, 1, 5, 1});
  yew_x86_context ctx{1};
  uint64_t bytes = 0;
  ASSERT_EQ(yew_x86_correlation1d_workspace_size(&ctx, &x, &y, &mvn, &bytes), 0);
  std::vector<char> ws(bytes);
  // Prefilling with 7 makes an output the first run leaves unwritten fail the comparison with 0. A
  // NaN from dividing 0 by 0 would fail it as well.
  std::vector<float> zeros(12, 0.0f), out(20, 7.0f);
  for (Path path : {Path::kAny, Path::kGeneral}) {
    ASSERT_EQ(yew_x86::correlation::correlation1dForward(&ctx, &x, zeros.data(), zeros.data(), &mvn,
                                                         ws.data(), &y, out.data(), path),
              0);
    for (float v : out) EXPECT_EQ(v, 0.0f);
  }
  const yew_x86_correlation1d_param sub{2, 1, 1, 1, 2, 0, 0, 0, 1};
  std::vector<float> a(12, 0.0f), b(12, 0.0f);
  // The other two channels stay 0, so the sum over channels is 3 and dividing by C = 3 gives the
  // expected 1.
  a[0] = 3.0f;  // channel 0, column 0
  ASSERT_EQ(yew_x86_correlation1d_forward(&ctx, nullptr, &x, a.data(), b.data(), &sub, nullptr,
                                          ws.data(), nullptr, &y, out.data()),
            0);
  // Column 0 against displacement -2 (padding): |3 - 0| / C.
  EXPECT_FLOAT_EQ(out[0 * 4 + 0], 1.0f);
}

TEST(Correlation2d, MatchesNumpyAtEveryLevel) {
  const auto &cases = matrix_test::reference("corr2d");
  // Declared outside the level loop so that it outlives every change of the active level.
  const yew_x86_test::ScopedIsaFlags keep;
  yew_x86_test::forEachLevel([&](yew_x86::Level) {
    for (const auto &c : cases) {
      SCOPED_TRACE(matrix_test::headName(c));
      const int64_t Ns = c.head[0], Cs = c.head[1], Hs = c.head[2], Ws = c.head[3], Nt = c.head[4],
                    Ct = c.head[5], kH = c.head[6], kW = c.head[7];
      const uint64_t g = uint64_t(c.head[8]);
      const auto s = desc(kF32, {Ws, Hs, Cs, Ns}), t = desc(kF32, {kW, kH, Ct, Nt});
      int nd = 0;
      uint64_t dims[4] = {};
      ASSERT_EQ(yew_x86_correlation2d_output_shape(&s, &t, &nd, dims, g), 0);
      const auto y =
          desc(kF32, {int64_t(dims[0]), int64_t(dims[1]), int64_t(dims[2]), int64_t(dims[3])});
      ASSERT_EQ(yew_x86_correlation2d_check(&s, &t, &y, g), 0);
      yew_x86_context ctx{1};
      uint64_t bytes = 0;
      ASSERT_EQ(yew_x86_correlation2d_workspace_size(&ctx, &s, &t, &y, &bytes, g), 0);
      // The size was asked for inside the loop, at the level that is about to run, because the
      // workspace need may differ between levels.
      yew_x86_test::GuardedBuffer<char> ws(bytes);
      // Sized by the numpy result rather than by dims, so writing more elements than numpy
      // produced hits the guard.
      yew_x86_test::GuardedBuffer<float> out(c.arrays[2].size());
      const std::vector<float> S = c.as<float>(0), T = c.as<float>(1);
      ASSERT_EQ(yew_x86_correlation2d_forward(&ctx, &s, S.data(), &t, T.data(), ws.data(), &y,
                                              out.data(), g),
                0);
      matrix_test::expectNear(out.data(), c.arrays[2], 1e-5, 1, "corr2d");
    }
  });
}

TEST(Correlation2d, DocumentedShapes) {
  // Sliding a 4 x 4 template over 20 x 20 gives 20 - 4 + 1 = 17 positions per side. Channels are
  // 512 / 256 = 2; with two groups each takes 128 search channels, and 512 / 128 = 4.
  const auto t = desc(kF32, {4, 4, 512, 1}), s = desc(kF32, {20, 20, 256, 1});
  int nd = 0;
  uint64_t dims[4] = {};
  ASSERT_EQ(yew_x86_correlation2d_output_shape(&s, &t, &nd, dims, 1), 0);
  EXPECT_EQ(dims[0], 17u);
  EXPECT_EQ(dims[1], 17u);
  EXPECT_EQ(dims[2], 2u);
  ASSERT_EQ(yew_x86_correlation2d_output_shape(&s, &t, &nd, dims, 2), 0);
  EXPECT_EQ(dims[2], 4u);
  // 500 is not a multiple of the 256 search channels, so the shape call must refuse it.
  const auto odd = desc(kF32, {4, 4, 500, 1});
  EXPECT_EQ(yew_x86_correlation2d_output_shape(&s, &odd, &nd, dims, 1), 7);
}

}  // namespace correlation_ops_test
