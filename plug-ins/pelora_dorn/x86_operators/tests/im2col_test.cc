// The im2col members and entry points, bit for bit against the plain per-element loop over
// kernel sizes, strides, dilations, pads and image sizes that hit every edge and the vector tails.
#include "conv/im2col.h"

#include <string.h>

#include <string>
#include <vector>

#include "matrix_test_support.h"
#include "x86_test_support.h"

namespace im2col_test {

using yew_x86::Level;

// The arguments of one call in the order the kernels take them, which lets the tests fill it from
// plain brace lists. Ho and Wo are stored rather than derived, so a case can ask for an output
// size other than the natural one.
struct Geometry {
  int C, H, W, kh, kw, pad_h, pad_w, stride_h, stride_w, dil_h, dil_w, Ho, Wo;
  std::string str() const {
    char b[160];
    snprintf(b, sizeof b, "C%d %dx%d k%dx%d pad%d,%d stride%d,%d dil%d,%d out%dx%d", C, H, W, kh,
             kw, pad_h, pad_w, stride_h, stride_w, dil_h, dil_w, Ho, Wo);
    return b;
  }
};

// A dilated kernel spans (k - 1) * dil + 1 pixels: in 9, pad 1, k 3, dil 2, stride 2 gives (11 -
// 5) / 2 + 1 = 4. The result can be zero or negative when the kernel outgrows the padded image, so
// callers must filter it.
int naturalOut(int in, int pad, int k, int dil, int stride) {
  return (in + 2 * pad - ((k - 1) * dil + 1)) / stride + 1;
}

// The matrix by its definition: one bounds test per element.
template <class T>
std::vector<T> reference(const std::vector<T> &in, const Geometry &g) {
  // Widened before multiplying, so the buffer size and index below are computed in size_t.
  const size_t P = size_t(g.Ho) * g.Wo;
  std::vector<T> col(size_t(g.C) * g.kh * g.kw * P);
  for (int k = 0; k < g.C * g.kh * g.kw; ++k) {
    // Splits the matrix row into channel, kernel row and kernel column. With a 3x3 kernel, k = 14
    // gives c = 1, ky = 4 % 3 = 1, kx = 2.
    const int c = k / (g.kh * g.kw), ky = (k / g.kw) % g.kh, kx = k % g.kw;
    for (int oy = 0; oy < g.Ho; ++oy)
      for (int ox = 0; ox < g.Wo; ++ox) {
        // With pad_h 1, output row 0 and kernel row 0 land on iy = -1, which is outside and yields
        // +0.
        const int iy = oy * g.stride_h - g.pad_h + ky * g.dil_h;
        const int ix = ox * g.stride_w - g.pad_w + kx * g.dil_w;
        const bool inside = iy >= 0 && iy < g.H && ix >= 0 && ix < g.W;
        col[size_t(k) * P + size_t(oy) * g.Wo + ox] =
            inside ? in[(size_t(c) * g.H + iy) * g.W + ix] : T(0);
      }
  }
  return col;
}

template <class T>
std::vector<T> image(const Geometry &g) {
  std::vector<T> in(size_t(g.C) * g.H * g.W);
  // Quarter steps are exact in float and double at these sizes, so values differ between positions
  // and a misplaced element shows up.
  for (size_t i = 0; i < in.size(); ++i) in[i] = T(i + 1) * T(0.25) - T(3);
  if (!in.empty()) in[0] = -T(0);  // a negative zero must be copied, not rewritten as +0
  return in;
}

template <class T>
void expectMatches(yew_x86::Im2colFn<T> run, const Geometry &g, const char *who) {
  SCOPED_TRACE(std::string(who) + " " + g.str());
  const std::vector<T> in = image<T>(g);
  const std::vector<T> want = reference(in, g);
  yew_x86_test::GuardedBuffer<T> input(in.size()), out(want.size());
  memcpy(input.data(), in.data(), in.size() * sizeof(T));
  // Filled before the call, so an element the kernel skips fails the comparison instead of passing
  // on leftover memory.
  memset(out.data(), 0x7f, want.size() * sizeof(T));  // a pattern no element may keep
  run(input.data(), g.C, g.H, g.W, g.kh, g.kw, g.pad_h, g.pad_w, g.stride_h, g.stride_w, g.dil_h,
      g.dil_w, g.Ho, g.Wo, out.data());
  // Checked ahead of the values, so a write outside the buffer is reported even when the contents
  // are wrong too.
  ASSERT_TRUE(out.canariesIntact());
  // Comparing bytes tells -0 from +0, which == would treat as equal.
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ(memcmp(&out[i], &want[i], sizeof(T)), 0) << "element " << i;
}

std::vector<Geometry> geometries() {
  const int sizes[][2] = {{1, 1}, {1, 9}, {5, 3}, {8, 8}, {9, 16}, {17, 13}};
  const int kernels[][2] = {{1, 1}, {3, 3}, {5, 5}, {7, 7}, {3, 1}, {1, 5}};
  std::vector<Geometry> out;
  for (auto &hw : sizes)
    for (auto &k : kernels)
      for (int s = 0; s < 4; ++s)
        for (int dil = 1; dil <= 2; ++dil)
          for (int pad = 0; pad <= 3; ++pad) {
            // s encodes both strides: 0 to 3 give (1,1), (1,2), (2,1), (2,2). Width dilation is
            // the opposite of height dilation, and pad 3 pairs with width pad 0, so swapped axes
            // cannot go unnoticed. The zero outputs are placeholders filled in next.
            Geometry g{2,         hw[0],     hw[1], k[0],    k[1], pad, (pad + 1) % 4,
                       1 + s / 2, 1 + s % 2, dil,   3 - dil, 0,    0};
            g.Ho = naturalOut(g.H, g.pad_h, g.kh, g.dil_h, g.stride_h);
            g.Wo = naturalOut(g.W, g.pad_w, g.kw, g.dil_w, g.stride_w);
            if (g.Ho > 0 && g.Wo > 0) out.push_back(g);
          }
  // A caller may ask for fewer outputs than fit, or more (they read as padding), and may crop
  // with a negative pad.
  out.push_back({3, 17, 13, 3, 3, 1, 1, 1, 1, 1, 1, 4, 5});
  // Only 2x2 outputs fit here, so the later rows and columns run past the image.
  out.push_back({1, 4, 4, 3, 3, 0, 0, 1, 1, 1, 1, 6, 9});
  // The crop starts at row 1, column 2.
  out.push_back({2, 9, 16, 3, 3, -1, -2, 1, 2, 1, 1, 5, 5});
  return out;
}

// True when some supported level ranks at or above the member's, which relies on Level being
// ordered.
bool runnable(Level member) {
  for (const auto &l : yew_x86_test::supportedLevels())
    if (l.level >= member) return true;
  return false;
}

template <class T>
void everyMemberMatches(const yew_x86::Im2colRow<T> (&rows)[2]) {
  const std::vector<Geometry> gs = geometries();
  for (const auto &row : rows) {
    if (!runnable(row.level)) continue;
    for (const Geometry &g : gs) {
      expectMatches<T>(row.run, g, row.name);
      // A failed ASSERT only leaves the helper it is in, so the loop has to stop itself.
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(Im2col, EveryMemberMatchesThePlainLoop) {
  everyMemberMatches(yew_x86::kIm2colF32);
  everyMemberMatches(yew_x86::kIm2colF64);
}

// Each entry point at each level, over a few geometries with tails in both directions.
TEST(Im2col, EntryPointsMatchAtEveryLevel) {
  // The second case asks for 14 of the 18 columns that fit: (16 + 6 - 5) / 1 + 1.
  const Geometry gs[] = {{2, 17, 13, 3, 3, 1, 1, 1, 1, 1, 1, 17, 13},
                         {3, 9, 16, 5, 5, 2, 3, 2, 1, 2, 1, 3, 14},
                         {1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1}};
  const yew_x86_test::ScopedIsaFlags keep;
  // The level is ignored because the entry points take none; the flags in force decide.
  auto body = [&](Level) {
    for (const Geometry &g : gs) {
      expectMatches<float>(yew_x86_im2col, g, "yew_x86_im2col");
      expectMatches<float>(yew_x86_im2col_avx, g, "yew_x86_im2col_avx");
      expectMatches<float>(yew_x86_im2col_fp32_avx, g, "yew_x86_im2col_fp32_avx");
      expectMatches<double>(yew_x86_im2col_f64, g, "yew_x86_im2col_f64");
    }
  };
  yew_x86_test::forEachLevel(body);
  // With no flag at all the vectorised entry still answers, through the plain member.
  yew_x86_set_isa_flags(0);
  ASSERT_EQ(yew_x86::activeLevel(), Level::kNone);
  EXPECT_EQ(yew_x86::im2col(), yew_x86::kIm2colF32[0].run);
  body(Level::kNone);
}

TEST(Im2col, DispatchPicksTheVectorisedMemberWithAvxOrFma) {
  // Only function pointers are compared and no member runs, so every level can be checked on any
  // processor.
  const struct {
    Level level;
    int member;
  } table[] = {
      {Level::kNone, 0}, {Level::kScalar, 0}, {Level::kSse, 0}, {Level::kAvx, 1}, {Level::kFma, 1}};
  for (const auto &t : table) {
    EXPECT_EQ(yew_x86::im2colFor(t.level), yew_x86::kIm2colF32[t.member].run)
        << yew_x86::levelName(t.level);
    EXPECT_EQ(yew_x86::im2colF64For(t.level), yew_x86::kIm2colF64[t.member].run)
        << yew_x86::levelName(t.level);
  }
}

// Arguments that describe no matrix leave the buffer as it was (and read nothing).
TEST(Im2col, UnusableArgumentsWriteNothing) {
  const Geometry ok{1, 4, 4, 3, 3, 1, 1, 1, 1, 1, 1, 4, 4};
  struct Case {
    const char *what;
    Geometry g;
    bool null_input, null_columns;
  };
  // Edits a copy, so each case differs from the valid geometry in one field.
  auto with = [&](auto edit) {
    Geometry g = ok;
    edit(g);
    return g;
  };
  const Case cases[] = {
      {"no channel", with([](Geometry &g) { g.C = 0; }), false, false},
      {"negative height", with([](Geometry &g) { g.H = -1; }), false, false},
      {"no output row", with([](Geometry &g) { g.Ho = 0; }), false, false},
      {"negative output width", with([](Geometry &g) { g.Wo = -3; }), false, false},
      {"zero kernel", with([](Geometry &g) { g.kw = 0; }), false, false},
      {"zero stride", with([](Geometry &g) { g.stride_h = 0; }), false, false},
      {"negative dilation", with([](Geometry &g) { g.dil_w = -1; }), false, false},
      {"NULL input", ok, true, false},
      {"NULL columns", ok, false, true},
  };
  const std::vector<float> in = image<float>(ok);
  for (const auto &row : yew_x86::kIm2colF32) {
    if (!runnable(row.level)) continue;
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(row.name) + " " + c.what);
      // Nine kernel positions by 4x4 outputs, the full size for the valid geometry. The image
      // peaks at 1, so neither a copied pixel nor a padding zero can pass for 42.
      std::vector<float> out(9 * 16, 42.0f);
      const Geometry &g = c.g;
      row.run(c.null_input ? nullptr : in.data(), g.C, g.H, g.W, g.kh, g.kw, g.pad_h, g.pad_w,
              g.stride_h, g.stride_w, g.dil_h, g.dil_w, g.Ho, g.Wo,
              c.null_columns ? nullptr : out.data());
      for (float v : out) ASSERT_EQ(v, 42.0f);
    }
  }
}

}  // namespace im2col_test
