// Sampling, warping and correlation layers: BilinearSample and GridSample3D against torch's
// grid_sample, the warps on hand fixtures, Correlation1D and Correlation2d against plain loops.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "python_reference.h"
#include "sequence_support.h"

namespace yewwrapper_test {
namespace {

using yew_x86_test::pythonReference;
using yew_x86_test::Values;

// Our grid is (W, H, 2, N) with channel 0 the row and channel 1 the column; torch wants
// (N, H, W, 2) with x (the column) first. Corners aligned, zero padding.
const char *const kBilinearReference = R"PY(
import torch
N, C, H, W = [int(v) for v in inputs[0]]
img = torch.tensor(inputs[1]).reshape(N, C, H, W)
g = torch.tensor(inputs[2]).reshape(N, 2, H, W)
grid = torch.stack([g[:, 1], g[:, 0]], dim=-1)
outputs.append(torch.nn.functional.grid_sample(img, grid, mode='bilinear', padding_mode='zeros',
                                               align_corners=True).numpy())
)PY";

// Image and grid go to the layer and to torch in the same flat order; only the script swaps the
// two grid channels, because torch wants the column first.
TEST(SequenceSampling, BilinearSampleMatchesGridSample) {
  struct Case {
    // The last case has a single row: with aligned corners the row coordinate is scaled by H - 1 =
    // 0, so every grid value reads row 0 and only the column varies.
    int64_t N, C, H, W;
  } cases[] = {{1, 1, 3, 3}, {2, 3, 5, 7}, {1, 4, 8, 9}, {3, 2, 1, 17}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.N) + "x" + std::to_string(c.C) + "x" + std::to_string(c.H) +
                 "x" + std::to_string(c.W));
    const std::vector<float> image = seededValues(static_cast<size_t>(c.N * c.C * c.H * c.W), 31);
    // Past the borders on purpose: outside neighbours contribute nothing.
    const std::vector<float> grid =
        seededValues(static_cast<size_t>(c.N * 2 * c.H * c.W), 32, -1.3f, 1.3f);
    LayerNetRun run;
    // The grid is the first bottom and the image the second, the reverse of torch's argument
    // order.
    ASSERT_TRUE(run.load(shape("grid", c.N, 2, c.H, c.W) + shape("img", c.N, c.C, c.H, c.W) +
                         "layer { name: \"s\" type: \"BilinearSample\" bottom: \"grid\" "
                         "bottom: \"img\" top: \"out\" }"));
    run.setInput("grid", grid);
    run.setInput("img", image);
    ASSERT_TRUE(run.forward());
    const std::vector<Values> want =
        pythonReference(kBilinearReference, {{double(c.N), double(c.C), double(c.H), double(c.W)},
                                             widen(image), widen(grid)});
    ASSERT_EQ(want.size(), 1u);
    expectNear(run.read("out"), want[0], "out");
  }
}

// With aligned corners 0 maps to (0 + 1) / 2 * 2 = 1 on both axes, the middle pixel of a 3 x 3
// image, whose value is 5. The point falls exactly on a pixel, so the result can be compared
// without a tolerance.
TEST(SequenceSampling, BilinearSampleOfAZeroGridIsTheCentre) {
  LayerNetRun run;
  ASSERT_TRUE(run.load(shape("grid", 1, 2, 3, 3) + shape("img", 1, 1, 3, 3) +
                       "layer { name: \"s\" type: \"BilinearSample\" bottom: \"grid\" "
                       "bottom: \"img\" top: \"out\" }"));
  // 18 values are two channels of 3 x 3, so all nine outputs read the same point.
  run.setInput("grid", std::vector<float>(18, 0.0f));
  run.setInput("img", {1, 2, 3, 4, 5, 6, 7, 8, 9});
  ASSERT_TRUE(run.forward());
  EXPECT_EQ(run.read("out"), std::vector<float>(9, 5.0f));
}

// The volume is (W, H, D, N): torch's (N, 1, D, H, W). The grid (3, columns, rows, N) is torch's
// (N, 1, rows, columns, 3). Every output channel plane holds the sampled plane.
const char *const kGrid3dReference = R"PY(
import torch
N, D, H, W, rows, cols, border, align = [int(v) for v in inputs[0]]
vol = torch.tensor(inputs[1]).reshape(N, 1, D, H, W)
grid = torch.tensor(inputs[2]).reshape(N, 1, rows, cols, 3)
out = torch.nn.functional.grid_sample(vol, grid, mode='bilinear',
                                      padding_mode='border' if border else 'zeros',
                                      align_corners=bool(align))
outputs.append(out.reshape(N, 1, rows, cols).numpy())
)PY";

// The first four cases take each pairing of zero or border padding with aligned or unaligned
// corners. The fifth samples a volume of one voxel, where unaligned corners turn a coordinate g
// into g / 2, so 1 lands half a voxel away and keeps weight 0.5.
TEST(SequenceSampling, GridSample3DMatchesGridSampleUnderEveryCornerRule) {
  struct Case {
    int64_t N, D, H, W, rows, cols, channels;
    int border, align;
  } cases[] = {{1, 2, 3, 4, 1, 5, 1, 0, 1}, {2, 3, 4, 5, 3, 7, 2, 0, 0},
               {1, 4, 3, 2, 4, 9, 3, 1, 1}, {2, 5, 2, 3, 2, 3, 1, 1, 0},
               {1, 1, 1, 1, 1, 17, 1, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE("border " + std::to_string(c.border) + " align " + std::to_string(c.align) +
                 " rows " + std::to_string(c.rows) + " cols " + std::to_string(c.cols));
    const std::vector<float> vol = seededValues(static_cast<size_t>(c.N * c.D * c.H * c.W), 41);
    const std::vector<float> grid =
        seededValues(static_cast<size_t>(c.N * c.rows * c.cols * 3), 42, -1.4f, 1.4f);
    // The depth takes the place of the channels in the volume's shape, and the grid's last extent
    // is the coordinate triple, x first.
    const std::string text =
        shape("vol", c.N, c.D, c.H, c.W) + shape("grid", c.N, c.rows, c.cols, 3) +
        "layer { name: \"g\" type: \"GridSample3D\" bottom: \"vol\" bottom: \"grid\" top: \"out\" "
        "grid_sample_3d_param { padding_mode: " + (c.border ? "BORDER" : "ZEROS") +
        " align_corners: " + (c.align ? "true" : "false") +
        " output_channel: " + std::to_string(c.channels) + " } }";
    LayerNetRun run;
    ASSERT_TRUE(run.load(text));
    const Dims4 d = run.dims("out");
    // The output takes its width and height from the grid, its channels from output_channel and
    // its batch from the volume; the volume's own D, H and W do not appear.
    EXPECT_EQ(std::vector<int64_t>({d.w, d.h, d.c, d.n}),
              std::vector<int64_t>({c.cols, c.rows, c.channels, c.N}));
    run.setInput("vol", vol);
    run.setInput("grid", grid);
    ASSERT_TRUE(run.forward());
    const std::vector<Values> want = pythonReference(
        kGrid3dReference, {{double(c.N), double(c.D), double(c.H), double(c.W), double(c.rows),
                            double(c.cols), double(c.border), double(c.align)},
                           widen(vol), widen(grid)});
    ASSERT_EQ(want.size(), 1u);
    // Torch samples one channel, so its result holds one plane of rows * cols values per batch
    // entry.
    const size_t plane = static_cast<size_t>(c.rows * c.cols);
    Values planes;
    // Repeats each batch entry's plane once per output channel before going on to the next entry.
    // With N 2, 3 x 7 points and 2 channels this gives plane 0 twice, then plane 1 twice, 84
    // values in all.
    for (int64_t m = 0; m < c.N; ++m)
      for (int64_t ch = 0; ch < c.channels; ++ch)
        planes.insert(planes.end(), want[0].begin() + static_cast<long>(m * plane),
                      want[0].begin() + static_cast<long>((m + 1) * plane));
    expectNear(run.read("out"), planes, "out");
  }
}

// Each case samples a single point, so the result is one number that can be worked out by hand.
TEST(SequenceSampling, GridSample3DCornerCases) {
  // A 2 x 2 x 2 volume; align_corners 1 maps -1 to the first voxel and 1 to the last.
  struct Case {
    const char *label;
    int padding;
    // Given in the grid's own order: x picks the column, y the row and z the depth, so voxel (x,
    // y, z) holds 1 + x + 2y + 4z. An x of 3 maps to column 2, one past the end: zero padding
    // gives 0, while the border rule clamps it to column 1 and reads 2. A NaN coordinate must give
    // 0.
    float x, y, z, want;
  } cases[] = {
      {"first voxel", 0, -1, -1, -1, 1.0f},
      {"last voxel", 0, 1, 1, 1, 8.0f},
      {"far outside", 0, 3, 0, 0, 0.0f},
      {"far outside, border", 1, 3, -1, -1, 2.0f},  // x clamped to the last column
      {"not a number", 0, NAN, 0, 0, 0.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    LayerNetRun run;
    ASSERT_TRUE(run.load(shape("vol", 1, 2, 2, 2) + shape("grid", 1, 1, 1, 3) +
                         "layer { name: \"g\" type: \"GridSample3D\" bottom: \"vol\" bottom: "
                         "\"grid\" top: \"out\" grid_sample_3d_param { padding_mode: " +
                         std::string(c.padding ? "BORDER" : "ZEROS") +
                         " align_corners: true output_channel: 1 } }"));
    run.setInput("vol", {1, 2, 3, 4, 5, 6, 7, 8});
    run.setInput("grid", {c.x, c.y, c.z});
    ASSERT_TRUE(run.forward());
    EXPECT_FLOAT_EQ(run.read("out")[0], c.want);
  }
}

// The flow has the image's height and width and two channels of its own, whatever number of
// channels the image has.
std::string backwardWarpNet(int64_t c, int64_t h, int64_t w) {
  return shape("img", 1, c, h, w) + shape("flow", 1, 2, h, w) +
         "layer { name: \"b\" type: \"BackwardWarp\" bottom: \"img\" bottom: \"flow\" "
         "top: \"out\" }";
}

// Each output pixel reads the image at its own position plus the flow there, and both channels use
// the same flow.
TEST(SequenceSampling, BackwardWarpHandCases) {
  // A 3 x 2 image of two channels; flow channel 0 moves along x, channel 1 along y.
  const std::vector<float> image = {1, 2, 3, 4, 5, 6, 10, 20, 30, 40, 50, 60};
  struct Case {
    const char *label;
    // The flow holds six x values and then six y values. Moving by 3 in an image 3 wide puts even
    // column 0 at column 3, outside, so the output is zero.
    std::vector<float> flow, want;
  } cases[] = {
      {"zero flow copies", std::vector<float>(12, 0.0f), image},
      {"a flow of W leaves everything", {3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0},
       std::vector<float>(12, 0.0f)},
      // Half a pixel right: the last column's right neighbour is clamped to itself.
      {"half right", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0, 0, 0},
       {1.5f, 2.5f, 3, 4.5f, 5.5f, 6, 15, 25, 30, 45, 55, 60}},
      // Up by one from the top row leaves it; the lower row reads the upper.
      {"one up", {0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1},
       {0, 0, 0, 1, 2, 3, 0, 0, 0, 10, 20, 30}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    LayerNetRun run;
    ASSERT_TRUE(run.load(backwardWarpNet(2, 2, 3)));
    run.setInput("img", image);
    run.setInput("flow", c.flow);
    ASSERT_TRUE(run.forward());
    // Compared exactly: the flows are whole or half pixels, so the expected values are exact in
    // float.
    EXPECT_EQ(run.read("out"), c.want);
  }
}

// Each source pixel is pushed to its position plus its flow, and the values and weights landing on
// a target are summed. The first top is the weighted mean, the second the total weight. Where one
// image's weight is above 1.8 and the other's is below it, the heavier pile is dropped.
TEST(SequenceSampling, ForwardWarpBlendsTwoSplats) {
  // One row of three pixels, one channel. Flow channel 0 is x, channel 1 y.
  struct Case {
    const char *label;
    // Each flow holds three x values and then three y values; an x of -9 throws a pixel off the
    // row. In the blending case pixel 1 collects 1 + 2 from the first image and 5 + 6 from the
    // second, 14 over a weight of 4. In the half pixel case 4 adds 2 with weight 0.5 to each of
    // two targets, so both means are 4 again; the weights stay below 1.8, so nothing is dropped.
    std::vector<float> image1, flow1, image2, flow2, top0, top1;
  } cases[] = {
      {"zero flows, equal images", {1, 2, 3}, {0, 0, 0, 0, 0, 0}, {1, 2, 3}, {0, 0, 0, 0, 0, 0},
       {1, 2, 3}, {2, 2, 2}},
      // Pixels 0 and 1 of image 1 both land on pixel 1 (weight 2 > 1.8); image 2 splats outside
      // everywhere (weight 0 < 1.8): image 1's pile is dropped there.
      {"a pile against nothing is dropped", {1, 2, 3}, {1, 0, -9, 0, 0, 0}, {5, 6, 7},
       {-9, -9, -9, 0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      // The same pile against an image 2 that piles there too: both kept and averaged.
      {"two piles blend", {1, 2, 3}, {1, 0, -9, 0, 0, 0}, {5, 6, 7}, {1, 0, -9, 0, 0, 0},
       {0, 14.0f / 4, 0}, {0, 4, 0}},
      // Half a pixel: weights split between two targets.
      {"half pixel", {4, 0, 0}, {0.5f, -9, -9, 0, 0, 0}, {0, 0, 0}, {-9, -9, -9, 0, 0, 0},
       {4, 4, 0}, {0.5f, 0.5f, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    LayerNetRun run;
    ASSERT_TRUE(run.load(shape("i1", 1, 1, 1, 3) + shape("f1", 1, 2, 1, 3) +
                         shape("i2", 1, 1, 1, 3) + shape("f2", 1, 2, 1, 3) +
                         "layer { name: \"f\" type: \"ForwardWarp\" bottom: \"i1\" bottom: \"f1\" "
                         "bottom: \"i2\" bottom: \"f2\" top: \"out\" top: \"weight\" }"));
    run.setInput("i1", c.image1);
    run.setInput("f1", c.flow1);
    run.setInput("i2", c.image2);
    run.setInput("f2", c.flow2);
    ASSERT_TRUE(run.forward());
    // A target that nothing reaches, or whose pile was dropped, must hold exactly 0 in both tops
    // rather than the result of dividing by a zero weight.
    EXPECT_EQ(run.read("out"), c.top0);
    EXPECT_EQ(run.read("weight"), c.top1);
  }
}

// Correlation1D over plain loops: inputs padded by pad columns and r rows, windows compared at
// every horizontal displacement, the sum divided by kernel^2 x C; top (W_out, H_out, D, N).
std::vector<float> correlation1d(const std::vector<float> &a, const std::vector<float> &b,
                                 int64_t N, int64_t C, int64_t H, int64_t W, int64_t pad,
                                 int64_t kernel, int64_t s1, int64_t s2, int64_t md, int dir,
                                 bool subtract, int64_t &outW, int64_t &outH, int64_t &D) {
  // r is the reach of an odd window to each side, E the number of displacement steps to one side.
  // With max displacement 2 and stride_2 2, E is 1.
  const int64_t r = (kernel - 1) / 2, E = md / s2;
  // A window has to fit at the largest displacement on both sides, which takes r + md columns from
  // each end and gives pad back. W 13, pad 3, kernel 3 and md 2 leave 13 + 2 * (3 - 1 - 2) = 13
  // columns.
  outW = static_cast<int64_t>(std::ceil(double(W + 2 * (pad - r - md)) / double(s1)));
  outH = static_cast<int64_t>(std::ceil(double(H) / double(s1)));
  D = dir ? E + 1 : 2 * E + 1;
  // dir 0 runs from -E to E, 1 from 0 to E, and -1 from -E to 0. With E 2 and dir -1 the three
  // planes are the displacements -2, -1 and 0.
  const int64_t d0 = dir == 1 ? 0 : -E;
  // Takes positions in the padded image and reads 0 outside the real one. Both returns must be
  // double, since a lambda without a stated return type needs them to agree.
  auto at = [&](const std::vector<float> &v, int64_t n, int64_t c, int64_t yp, int64_t xp) {
    const int64_t y = yp - r, x = xp - pad;
    if (y < 0 || y >= H || x < 0 || x >= W) return 0.0;
    return double(v[static_cast<size_t>(((n * C + c) * H + y) * W + x)]);
  };
  std::vector<float> out(static_cast<size_t>(N * D * outH * outW));
  for (int64_t n = 0; n < N; ++n)
    for (int64_t k = 0; k < D; ++k)
      for (int64_t i = 0; i < outH; ++i)
        for (int64_t j = 0; j < outW; ++j) {
          // The first window starts at column md, so a displacement of -md still starts at padded
          // column 0. x2 moves in steps of s2; the row is shared, because only horizontal
          // displacements are compared.
          const int64_t x1 = md + j * s1, y = i * s1, x2 = x1 + s2 * (d0 + k);
          double sum = 0;
          for (int64_t ky = 0; ky < kernel; ++ky)
            for (int64_t kx = 0; kx < kernel; ++kx)
              for (int64_t c = 0; c < C; ++c) {
                const double p = at(a, n, c, y + ky, x1 + kx), q = at(b, n, c, y + ky, x2 + kx);
                sum += subtract ? std::fabs(p - q) : p * q;
              }
          // One output plane per displacement: k takes the place a channel would have. A kernel of
          // 3 over 2 channels divides by 9 * 2 = 18.
          out[static_cast<size_t>(((n * D + k) * outH + i) * outW + j)] =
              static_cast<float>(sum / double(kernel * kernel * C));
        }
  return out;
}

// The cases cover products and absolute differences, all three direction settings, a window wider
// than one pixel and a stride other than 1 for each of the two strides.
TEST(SequenceSampling, Correlation1DMatchesPlainLoops) {
  struct Case {
    const char *label;
    int64_t N, C, H, W, pad, kernel, s1, s2, md;
    int dir;
    bool subtract;
  } cases[] = {
      {"matrix path", 1, 3, 4, 9, 4, 1, 1, 1, 4, 0, false},
      {"matrix path, one direction", 2, 5, 3, 11, 3, 1, 1, 1, 3, 1, false},
      {"window 3, stride 2", 1, 2, 5, 13, 3, 3, 1, 2, 2, 0, false},
      {"absolute differences", 1, 3, 4, 10, 2, 1, 2, 1, 2, -1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const size_t n = static_cast<size_t>(c.N * c.C * c.H * c.W);
    const std::vector<float> a = seededValues(n, 51), b = seededValues(n, 52);
    int64_t outW = 0, outH = 0, D = 0;
    // Also fills outW, outH and D, so it has to run before the extents are checked.
    const std::vector<float> want = correlation1d(a, b, c.N, c.C, c.H, c.W, c.pad, c.kernel, c.s1,
                                                  c.s2, c.md, c.dir, c.subtract, outW, outH, D);
    // The type is written only for differences; without it the layer is expected to correlate by
    // products.
    const std::string text =
        shape("a", c.N, c.C, c.H, c.W) + shape("b", c.N, c.C, c.H, c.W) +
        "layer { name: \"c\" type: \"Correlation1D\" bottom: \"a\" bottom: \"b\" top: \"out\" "
        "correlation_param { pad: " + std::to_string(c.pad) + " kernel_size: " +
        std::to_string(c.kernel) + " stride_1: " + std::to_string(c.s1) + " stride_2: " +
        std::to_string(c.s2) + " max_displacement: " + std::to_string(c.md) +
        " single_direction: " + std::to_string(c.dir) +
        (c.subtract ? " correlation_type: SUBTRACT" : "") + " } }";
    LayerNetRun run;
    ASSERT_TRUE(run.load(text));
    const Dims4 d = run.dims("out");
    // With W 10, H 4 and stride_1 2 the last case gives 5 x 2 outputs, as the stride thins rows
    // and columns alike; its three displacements become the channels.
    EXPECT_EQ(std::vector<int64_t>({d.w, d.h, d.c, d.n}),
              std::vector<int64_t>({outW, outH, D, c.N}));
    run.setInput("a", a);
    run.setInput("b", b);
    ASSERT_TRUE(run.forward());
    expectNear(run.read("out"), widen(want), "out");
  }
}

// The template slides over the search image without padding, and the products are summed with no
// division, unlike the one-dimensional correlation above.
TEST(SequenceSampling, Correlation2dMatchesPlainLoops) {
  struct Case {
    const char *label;
    // Ct must be a multiple of Cs, Cs of groups and Ns of Nt, or the divisions below would drop a
    // remainder and the reference would skip channels or index past the templates.
    int64_t Nt, Ct, kH, kW, Ns, Cs, Hs, Ws, groups;
  } cases[] = {
      {"one group", 1, 2, 3, 3, 1, 2, 6, 7, 1},
      {"two groups, two outputs each", 1, 8, 2, 3, 2, 4, 5, 9, 2},
      {"template as large as the search", 2, 3, 4, 5, 2, 3, 4, 5, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<float> templ = seededValues(static_cast<size_t>(c.Nt * c.Ct * c.kH * c.kW), 61);
    const std::vector<float> search = seededValues(static_cast<size_t>(c.Ns * c.Cs * c.Hs * c.Ws), 62);
    // len is the channels one sum runs over, a the outputs per group, t the template channels per
    // group and w the search images sharing one template. Ct 8, Cs 4 and 2 groups give len 2, a 2,
    // t 4 and 4 output channels; a 2 x 3 template over 5 x 9 leaves 4 x 7 positions.
    const int64_t oH = c.Hs - c.kH + 1, oW = c.Ws - c.kW + 1, len = c.Cs / c.groups,
                  a = c.Ct / c.Cs, t = c.Ct / c.groups, w = c.Ns / c.Nt, oC = c.groups * a;
    std::vector<double> want(static_cast<size_t>(c.Ns * oC * oH * oW));
    for (int64_t n = 0; n < c.Ns; ++n)
      for (int64_t q = 0; q < c.groups; ++q)
        for (int64_t o = 0; o < a; ++o)
          for (int64_t y = 0; y < oH; ++y)
            for (int64_t x = 0; x < oW; ++x) {
              double sum = 0;
              // The outputs of a group read the same search channels, from q * len, but each has
              // its own template block at q * t + o * len. n / w picks the template: with one
              // template and two search images both use template 0, with two of each every image
              // has its own.
              for (int64_t ch = 0; ch < len; ++ch)
                for (int64_t ky = 0; ky < c.kH; ++ky)
                  for (int64_t kx = 0; kx < c.kW; ++kx)
                    sum += double(templ[static_cast<size_t>(
                               (((n / w) * c.Ct + q * t + o * len + ch) * c.kH + ky) * c.kW + kx)]) *
                           search[static_cast<size_t>(
                               ((n * c.Cs + q * len + ch) * c.Hs + y + ky) * c.Ws + x + kx)];
              // Channels are ordered by group first and then by output within the group, so group
              // 1, output 0 is channel 2 when a is 2.
              want[static_cast<size_t>(((n * oC + q * a + o) * oH + y) * oW + x)] = sum;
            }
    LayerNetRun run;
    // The template is the first bottom and the search image the second.
    ASSERT_TRUE(run.load(shape("t", c.Nt, c.Ct, c.kH, c.kW) + shape("s", c.Ns, c.Cs, c.Hs, c.Ws) +
                         "layer { name: \"c\" type: \"Correlation2d\" bottom: \"t\" bottom: \"s\" "
                         "top: \"out\" correlation2d_param { groups: " +
                         std::to_string(c.groups) + " } }"));
    run.setInput("t", templ);
    run.setInput("s", search);
    ASSERT_TRUE(run.forward());
    expectNear(run.read("out"), want, "out");
  }
}

}  // namespace
}  // namespace yewwrapper_test
