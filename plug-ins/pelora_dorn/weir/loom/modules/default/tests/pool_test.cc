// pool against torch's max_pool2d and avg_pool2d (padding counted) over a table of kernels,
// strides, pads and both ceil modes; the windows where this module's extents differ from torch's
// pinned to their own values; the worked ceil-mode example and the refused method.
#include <gtest/gtest.h>

#include <cfloat>
#include <random>

#include "summary_graphs.h"

namespace {

using namespace loom_default_test;

// One pooling setup: image size, kernel, stride and padding, each with the vertical value first.
// The tables fill it by position, and since these fields share one type, a swapped pair would
// compile silently.
struct Window {
  uint32_t h, w, kh, kw, sh, sw, ph, pw;
  bool ceil_mode;
};

// Several windows appear in both modes because rounding changes the extents: 5x7 with kernel 2 and
// stride 2 gives 3x4 in ceil mode and 2x3 without it.
const Window kWindows[] = {
    {4, 4, 3, 3, 2, 2, 1, 1, true},  {4, 4, 3, 3, 2, 2, 1, 1, false},
    {5, 7, 2, 2, 2, 2, 0, 0, true},  {5, 7, 2, 2, 2, 2, 0, 0, false},
    {6, 5, 3, 3, 1, 1, 1, 1, false}, {7, 8, 3, 3, 3, 3, 0, 0, true},
    {5, 6, 2, 3, 1, 2, 1, 1, true},  {5, 6, 2, 3, 1, 2, 1, 1, false},
    {9, 9, 5, 5, 2, 2, 2, 2, true},  {8, 9, 4, 2, 3, 2, 2, 1, true},
    {1, 1, 1, 1, 1, 1, 0, 0, false},
};

// Builds the operator with all eight settings written out. Method 0 is the maximum and 1 the
// average; the pads come before the kernel and the strides.
op_desc pool(const std::string &out, const Window &w, unsigned method) {
  return {"0x102", {"x"}, {out},
          {setting_u32(1, method), setting_u32(2, w.ph), setting_u32(3, w.pw),
           setting_u32(4, w.kh), setting_u32(5, w.kw), setting_u32(6, w.sh),
           setting_u32(7, w.sw), setting_bool(8, w.ceil_mode)}};
}

// torch takes kernel, stride, then padding, so the order differs from the settings above.
std::string torch_args(const Window &w) {
  auto pair = [](uint32_t a, uint32_t b) {
    return "(" + std::to_string(a) + ", " + std::to_string(b) + ")";
  };
  return pair(w.kh, w.kw) + ", " + pair(w.sh, w.sw) + ", " + pair(w.ph, w.pw) +
         ", ceil_mode=" + (w.ceil_mode ? "True" : "False");
}

// Each window gets its own graph and random image, while all reference results come from one
// Python program. That program appends three arrays per window (maximum, its shape, average), so
// window i starts at want[3 * i].
TEST(DefaultPool, MaxAndAverageAgainstTorch) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-4, 4);
  std::vector<std::string> descriptions;
  std::vector<floats> inputs;
  std::string program = "import torch\nF = torch.nn.functional\n";
  for (size_t i = 0; i < std::size(kWindows); ++i) {
    const Window &w = kWindows[i];
    floats x(2 * 3 * w.h * w.w);
    for (float &v : x) v = u(rng);
    inputs.push_back(x);
    descriptions.push_back(summary_graph({{"x", {2, 3, w.h, w.w}}},
                                         {pool("max", w, 0), pool("ave", w, 1)}, {"max", "ave"}));
    program += "x = torch.from_numpy(inputs[" + std::to_string(i) + "].reshape(2, 3, " +
               std::to_string(w.h) + ", " + std::to_string(w.w) + "))\n";
    // The maximum stays in float32: it only picks an input value, so it can be compared bit for
    // bit.
    program += "r = F.max_pool2d(x, " + torch_args(w) + ")\noutputs.append(r.numpy())\n";
    // Results come back as flat lists of floats, so the shape travels as an array of its own.
    program += "outputs.append(np.array(r.shape))\n";
    // The average is summed in double, and padding counts in the divisor; it is compared with a
    // relative tolerance because the sums round differently.
    program += "outputs.append(F.avg_pool2d(x.double(), " + torch_args(w) +
               ", count_include_pad=True).numpy())\n";
  }
  const auto files = graph_files(descriptions);
  const std::vector<floats> want = numpy(program, inputs);
  // Eleven windows with three arrays each: 33.
  ASSERT_EQ(3 * std::size(kWindows), want.size());
  default_env env;
  for (size_t i = 0; i < std::size(kWindows); ++i) {
    SCOPED_TRACE(i);
    _parade_t *g = env.load(files[i]);
    const run_result r = run_graph(g, {inputs[i]});
    parade_free(g);
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(std::vector<uint32_t>(want[3 * i + 1].begin(), want[3 * i + 1].end()), r.dims[0]);
    expect_same_bits(r.outputs[0], want[3 * i], "max");
    expect_near_rel(r.outputs[1], want[3 * i + 2], 1e-5, "average");
  }
}

// Pins behaviour torch cannot serve as reference for, with small images numbered from 1 so that
// the results can be worked out by hand.
TEST(DefaultPool, WindowsOutsideTheImageAndTheWorkedExample) {
  // Width 5, kernel 1, stride 3 in ceil mode: three windows here (torch keeps two); the third
  // starts past the image. Kernel 1 with pad 1 on one pixel: windows wholly in the padding.
  const Window outside = {5, 5, 1, 1, 3, 3, 0, 0, true};
  const Window padding = {1, 1, 1, 1, 1, 1, 1, 1, false};
  const Window part = {4, 4, 3, 3, 2, 2, 1, 1, true}, part_floor = {4, 4, 3, 3, 2, 2, 1, 1, false};
  const auto files = graph_files({
      summary_graph({{"x", {1, 1, 5, 5}}}, {pool("max", outside, 0), pool("ave", outside, 1)},
                    {"max", "ave"}),
      summary_graph({{"x", {1, 1, 1, 1}}}, {pool("max", padding, 0), pool("ave", padding, 1)},
                    {"max", "ave"}),
      summary_graph({{"x", {1, 1, 4, 4}}}, {pool("ceil", part, 1), pool("floor", part_floor, 1)},
                    {"ceil", "floor"}),
      summary_graph({{"x", {1, 1, 4, 4}}}, {pool("y", part, 2)}, {"y"}),
  });
  default_env env;
  floats x(25);
  for (int i = 0; i < 25; ++i) x[i] = float(i + 1);
  _parade_t *g = env.load(files[0]);
  run_result r = run_graph(g, {x});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_EQ((std::vector<uint32_t>{1, 1, 3, 3}), r.dims[0]);
  // Windows start at 0, 3 and 6 each way, and 6 is past the last index 4. The four inside read 1,
  // 4, 16 and 19. The others cover no pixel: the maximum keeps its start value -FLT_MAX and the
  // average is 0.
  for (int oy = 0; oy < 3; ++oy)
    for (int ox = 0; ox < 3; ++ox) {
      const bool inside = oy < 2 && ox < 2;
      const float v = inside ? x[oy * 3 * 5 + ox * 3] : 0.0f;
      EXPECT_EQ(inside ? v : -FLT_MAX, r.outputs[0][oy * 3 + ox]) << oy << "," << ox;
      EXPECT_EQ(inside ? v : 0.0f, r.outputs[1][oy * 3 + ox]) << oy << "," << ox;
    }

  g = env.load(files[1]);
  r = run_graph(g, {{5.0f}});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_EQ((std::vector<uint32_t>{1, 1, 2, 2}), r.dims[0]);
  // Windows start at -1 and 0 each way, so only the last of the four covers the pixel.
  expect_same_bits(r.outputs[0], {-FLT_MAX, -FLT_MAX, -FLT_MAX, 5.0f}, "max in the padding");
  expect_same_bits(r.outputs[1], {0, 0, 0, 5.0f}, "average in the padding");

  floats p(16);
  for (int i = 0; i < 16; ++i) p[i] = float(i + 1);
  g = env.load(files[2]);
  r = run_graph(g, {p});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  // The same image and kernel in both modes: (4 + 2 - 3) / 2 = 1.5 rounds up to 2 or down to 1,
  // plus one window.
  EXPECT_EQ((std::vector<uint32_t>{1, 1, 3, 3}), r.dims[0]);
  EXPECT_EQ((std::vector<uint32_t>{1, 1, 2, 2}), r.dims[1]);
  // The first window covers rows and columns -1 to 1: (1 + 2 + 5 + 6) / 9, as the padding counts
  // in the divisor.
  EXPECT_EQ(14.0f / 9.0f, r.outputs[0][0]) << "four values over nine";
  // This window starts at column 3, and the padded image ends at column 4, so it is 3 high and 2
  // wide: (4 + 8) / 6. Only the part beyond the padding is left out of the divisor.
  EXPECT_EQ(12.0f / 6.0f, r.outputs[0][2]) << "the last column divides by two across";
  EXPECT_EQ(16.0f / 4.0f, r.outputs[0][8]) << "the corner divides by two each way";

  // Method 2 is accepted by loading and refused when run. The graph stays alive until its operator
  // has been inspected.
  g = env.load(files[3]);
  ASSERT_TRUE(g);
  r = run_graph(g, {p});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ("(((op_pool_t *)op)->pool_method == 0 || ((op_pool_t*)op)->pool_method == 1)",
            first_check(r.log));
  EXPECT_NE(std::string::npos, r.log.find("src/op/pool.cc:")) << r.log;
  EXPECT_EQ(nullptr, g->ops[0]->forward);
  parade_free(g);
}

}  // namespace
