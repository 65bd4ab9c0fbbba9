// Warps and sampling: BilinearSample against torch's grid_sample (align_corners, zero padding)
// with the grid's row-then-column channel order, the warps on hand fixtures (the pile-up rule
// included), positions that are NaN or outside, and the bilateral-slice records and checks.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "python_reference.h"
#include "yew_x86_detect.h"
#include "x86_test_support.h"

namespace {

using yew_x86_test::pythonReference;
using yew_x86_test::Values;

using yew_x86_test::kF32;
using yew_x86_test::kF64;

// Sizes of one test batch. The data vectors are laid out as [N][C][H][W], while the descriptor
// setter takes the sizes innermost first: W, H, C, N.
struct Frame {
  int64_t N, C, H, W;
};

// Describes the three tensors, runs the sampler and returns its status. grid_channels and
// grid_items change only the grid's descriptor, never the vector, so a caller that varies them
// must pass a grid large enough for the shape it claims; -1 items means "as many as the image".
// The output is prefilled with -77, which lets a caller see whether a refused call wrote anything.
int sample(const Frame &f, const std::vector<float> &grid, const std::vector<float> &image,
           std::vector<float> *out, int64_t grid_channels = 2, int64_t grid_items = -1) {
  yew_x86_tensor_desc g, i, o;
  EXPECT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, f.W, f.H, grid_channels,
                                          grid_items < 0 ? f.N : grid_items, &g));
  EXPECT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, f.W, f.H, f.C, f.N, &i));
  EXPECT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, f.W, f.H, f.C, f.N, &o));
  out->assign(size_t(f.N * f.C * f.H * f.W), -77.0f);
  return yew_x86_bilinear_sample_forward(nullptr, &g, grid.data(), &i, image.data(), &o,
                                         out->data());
}

TEST(BilinearSample, AgainstGridSample) {
  // Two frames have an axis of size 1. With align_corners the position is scaled by size - 1,
  // which is 0 there, so every finite position lands on index 0 of that axis.
  const Frame frames[] = {{2, 3, 5, 7}, {1, 4, 1, 6}, {1, 1, 8, 1}, {3, 2, 4, 4}};
  std::mt19937 rng(117);
  // Positions reach past [-1, 1) on both sides, so a part of the samples blends with the zero
  // padding or misses the image completely.
  std::uniform_real_distribution<float> pos(-1.3f, 1.3f), value(-3, 3);
  std::vector<Values> inputs;
  std::vector<std::vector<float>> grids, images;
  std::string program = "import torch\nimport torch.nn.functional as F\n";
  for (const Frame &f : frames) {
    const int64_t plane = f.H * f.W;
    std::vector<float> grid(size_t(f.N * 2 * plane)), image(size_t(f.N * f.C * plane));
    for (float &v : grid) v = pos(rng);
    for (float &v : image) v = value(rng);
    // Edge positions: the corners exactly, and just outside.
    const float edges[] = {-1.0f, 1.0f, -1.00001f, 1.00001f};
    // Every fifth grid value is replaced, cycling through the four edges: index 0 gets -1, 5 gets
    // 1, 10 gets -1.00001, 15 gets 1.00001, 20 gets -1 again. The step runs over both channels, so
    // rows and columns both receive edge positions.
    for (size_t k = 0; k < grid.size(); k += 5) grid[k] = edges[(k / 5) % 4];
    grids.push_back(grid);
    images.push_back(image);
    // Each frame appends two inputs, so its grid sits at slot k and its image at k + 1. k has to
    // be read before the two appends, because the program text below refers to these slots.
    const size_t k = inputs.size();
    inputs.emplace_back(grid.begin(), grid.end());
    inputs.emplace_back(image.begin(), image.end());
    const std::string n = std::to_string(f.N), c = std::to_string(f.C),
                      h = std::to_string(f.H), w = std::to_string(f.W);
    // Channel 0 of the grid is the row, channel 1 the column: torch wants (x, y) last.
    program += "g = inputs[" + std::to_string(k) + "].astype(np.float32).reshape(" + n + ", 2, " +
               h + ", " + w + ")\n"
               "g = torch.from_numpy(np.stack([g[:, 1], g[:, 0]], -1))\n"
               "x = torch.from_numpy(inputs[" + std::to_string(k + 1) +
               "].astype(np.float32).reshape(" + n + ", " + c + ", " + h + ", " + w + "))\n"
               "outputs.append(F.grid_sample(x, g, mode='bilinear', padding_mode='zeros', "
               "align_corners=True).numpy())\n";
  }
  // One interpreter run covers all frames, and the outputs come back in the order in which the
  // program appended them, which is the order of frames.
  const std::vector<Values> want = pythonReference(program, inputs);
  ASSERT_EQ(std::size(frames), want.size());
  for (size_t i = 0; i < std::size(frames); ++i) {
    SCOPED_TRACE(i);
    std::vector<float> out;
    ASSERT_EQ(0, sample(frames[i], grids[i], images[i], &out));
    ASSERT_EQ(want[i].size(), out.size());
    for (size_t j = 0; j < out.size(); ++j) EXPECT_NEAR(want[i][j], out[j], 1e-5) << j;
  }
}

// Samples a 2 x 3 image whose rows are 1 2 3 and 4 5 6, with every output pixel of a row of the
// table reading the same position. For gx 0.5 the column is (0.5 + 1) * 2 / 2 = 1.5, halfway
// between columns 1 and 2, and gy 1 picks the bottom row, hence (5 + 6) / 2 = 5.5.
TEST(BilinearSample, CornersAndPositionsOutside) {
  const Frame f{1, 1, 2, 3};
  const std::vector<float> image = {1, 2, 3, 4, 5, 6};
  struct Row {
    const char *what;
    float gy, gx, value;
  };
  const Row rows[] = {
      {"top-left exactly", -1, -1, 1},
      {"gx 1: column W - 1 with weight 1", -1, 1, 3},
      {"bottom-right", 1, 1, 6},
      {"centre of the right pair of the bottom row", 1, 0.5f, 5.5f},
      {"NaN column", 0, NAN, 0},
      {"infinite row", INFINITY, 0, 0},
      {"far outside", -1e30f, 1e30f, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<float> grid(12), out;
    // The first six values are the row channel and the next six the column channel, one value per
    // output pixel.
    for (int p = 0; p < 6; ++p) grid[size_t(p)] = r.gy, grid[size_t(6 + p)] = r.gx;
    ASSERT_EQ(0, sample(f, grid, image, &out));
    for (float v : out) EXPECT_FLOAT_EQ(r.value, v);
  }
  // Slightly left of -1: x0 is -1 and only column 0 contributes, with weight 1 - wx.
  std::vector<float> grid(12, -1.0f), out;
  // Only the column channel is changed; the rows stay at -1, the top row, so the expected value
  // depends on the horizontal weights alone.
  for (int p = 0; p < 6; ++p) grid[size_t(6 + p)] = -1.1f;
  ASSERT_EQ(0, sample(f, grid, image, &out));
  // Repeats the position arithmetic in float: u is about -0.1, so x0 is -1 and its weight wx is
  // about 1 - 0.9 = 0.1. That share falls on the missing column and counts as zero, which leaves
  // about 0.9 times the pixel value 1.
  const float u = ((-1.1f + 1.0f) * 2.0f) * 0.5f, wx = 1.0f - (u - -1.0f);
  EXPECT_FLOAT_EQ((1.0f - wx) * 1.0f, out[0]);
}

TEST(BilinearSample, RefusalsAndChecks) {
  const Frame f{2, 1, 2, 2};
  // 24 floats cover the largest grid claimed below: 2 items of 3 channels, or 3 items of 2
  // channels, each over 4 pixels. The image needs 2 * 1 * 4 = 8.
  const std::vector<float> grid(24), image(8);
  std::vector<float> out;
  EXPECT_EQ(0, sample(f, grid, image, &out));
  EXPECT_EQ(7, sample(f, grid, image, &out, 3));     // a third grid channel
  EXPECT_EQ(7, sample(f, grid, image, &out, 1));
  EXPECT_EQ(7, sample(f, grid, image, &out, 2, 1));  // another item count
  EXPECT_EQ(7, sample(f, grid, image, &out, 2, 3));
  // sample refills the output before each call, so this shows that the last refused call left it
  // untouched.
  EXPECT_EQ(std::vector<float>(8, -77.0f), out);
  yew_x86_tensor_desc g, i, o, d64, small;
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 2, 2, 2, 2, &g));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 2, 2, 1, 2, &i));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 2, 2, 1, 2, &o));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF64, 2, 2, 1, 2, &d64));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 2, 1, 1, 2, &small));
  // A float64 image gives status 1 from the forward, while the check function below answers 7 for
  // the same descriptor. Callers cannot compare the two codes directly.
  EXPECT_EQ(1, yew_x86_bilinear_sample_forward(nullptr, &g, grid.data(), &d64, image.data(), &o,
                                               out.data()));
  EXPECT_EQ(7, yew_x86_bilinear_sample_forward(nullptr, &g, grid.data(), &i, image.data(), &small,
                                               out.data()));
  EXPECT_EQ(0, yew_x86_bilinear_sample_check(&g, &i, &o));
  EXPECT_EQ(7, yew_x86_bilinear_sample_check(&g, &i, &small));
  EXPECT_EQ(7, yew_x86_bilinear_sample_check(&g, &d64, &o));
  EXPECT_EQ(7, yew_x86_bilinear_sample_check(&small, &i, &o));
  EXPECT_EQ(7, yew_x86_bilinear_sample_check(nullptr, &i, &o));
  int64_t ndims = 0, dims[6] = {};
  EXPECT_EQ(0, yew_x86_bilinear_sample_output_shape(&g, &i, &ndims, dims));
  EXPECT_EQ(4, ndims);
  EXPECT_EQ((std::vector<int64_t>{2, 2, 1, 2}), std::vector<int64_t>(dims, dims + 4));
  // Both result pointers may be null as long as the two descriptors are given.
  EXPECT_EQ(0, yew_x86_bilinear_sample_output_shape(&g, &i, nullptr, nullptr));
  EXPECT_EQ(7, yew_x86_bilinear_sample_output_shape(&g, nullptr, &ndims, dims));
  // Any non-null address will do as the context here. Only check_args insists on one; the forward
  // calls above run with a null context.
  const int ctx = 0;
  EXPECT_EQ(0, yew_x86_bilinear_sample_check_args(&ctx, &g, &i, &o));
  EXPECT_EQ(7, yew_x86_bilinear_sample_check_args(nullptr, &g, &i, &o));
}

// One descriptor serves both image and output. The flow has none: it is read as two planes of H *
// W per item, x displacement first and then y, so the caller must size it to match.
int backwardWarp(const Frame &f, const std::vector<float> &image, const std::vector<float> &flow,
                 std::vector<float> *out, int type = kF32) {
  yew_x86_tensor_desc d;
  EXPECT_EQ(0, yew_x86_tensor_desc_set_4d(type, f.W, f.H, f.C, f.N, &d));
  out->assign(image.size(), -77.0f);
  return yew_x86_backward_warp_forward(nullptr, &d, image.data(), flow.data(), out->data());
}

TEST(BackwardWarp, HandFixtures) {
  const Frame f{1, 2, 2, 3};
  const std::vector<float> image = {1, 2, 3, 4, 5, 6, 10, 20, 30, 40, 50, 60};
  std::vector<float> out;
  // Zero flow must reproduce the image bit for bit, since the comparison is exact.
  ASSERT_EQ(0, backwardWarp(f, image, std::vector<float>(12, 0.0f), &out));
  EXPECT_EQ(image, out);
  // x' = W - 0.5 for pixel (2, 0): columns W - 1 and W - 1 (clamped), 0.5 each.
  std::vector<float> flow(12, 0.0f);
  flow[2] = 0.5f;
  flow[0] = 0.5f;        // pixel (0, 0): halfway between columns 0 and 1
  flow[1] = -1.01f;      // pixel (1, 0): x' = -0.01, outside
  flow[6 + 3] = NAN;     // pixel (0, 1): NaN y-flow
  flow[6 + 4] = 0.75f;   // pixel (1, 1): y' = 1.75, clamped row
  ASSERT_EQ(0, backwardWarp(f, image, flow, &out));
  // In the first channel, pixel 0 is (1 + 2) / 2 = 1.5, pixel 2 is 0.5 * 3 + 0.5 * 3 = 3 and pixel
  // 4 is 0.25 * 5 + 0.75 * 5 = 5. Pixels 1 and 3 are 0: unlike BilinearSample, a position just
  // below 0 is dropped whole instead of being blended with zero. The second channel follows the
  // same flow with values ten times larger.
  EXPECT_EQ((std::vector<float>{1.5f, 0, 3, 0, 5, 6, 15, 0, 30, 0, 50, 60}), out);
  EXPECT_EQ(2, backwardWarp(f, image, flow, &out, kF64));
}

// Result of one forward warp: out0 is the weighted mean of the sources that reached each pixel,
// and out1 is the total weight behind that mean, counting only the sides that were kept.
struct Splat {
  int status;
  std::vector<float> out0, out1;
};

// Warps both images with their own flows into one result. The workspace holds two floats per image
// element and starts at -77 rather than zero, so accumulation that relied on a cleared workspace
// would show in the outputs.
Splat forwardWarp(const Frame &f, const std::vector<float> &i0, const std::vector<float> &f0,
                  const std::vector<float> &i1, const std::vector<float> &f1, int type = kF32) {
  yew_x86_tensor_desc d;
  EXPECT_EQ(0, yew_x86_tensor_desc_set_4d(type, f.W, f.H, f.C, f.N, &d));
  Splat s;
  s.out0.assign(i0.size(), -77.0f);
  s.out1.assign(i0.size(), -77.0f);
  std::vector<float> workspace(2 * i0.size(), -77.0f);
  s.status = yew_x86_forward_warp_forward(nullptr, &d, i0.data(), f0.data(), i1.data(), f1.data(),
                                          s.out0.data(), s.out1.data(), workspace.data());
  return s;
}

TEST(ForwardWarp, PileUpsAndNormalisation) {
  // A 1 x 4 row. Image 0 moves pixels 0, 1 and 2 onto pixel 3 (weight 3 there); image 1 moves
  // its pixel 0 onto pixel 3 too (weight 1): the side that piles up gives way.
  const Frame f{1, 1, 1, 4};
  // The two images use values of different size, so a result tells which sources went into it.
  const std::vector<float> i0 = {1, 2, 3, 4}, i1 = {10, 20, 30, 40};
  // A flow of -9 throws a pixel off the row, for example 3 - 9 = -6. Pixels 0, 1 and 2 of image 0
  // land on 0 + 3, 1 + 2 and 2 + 1. After that side gives way only the 10 of image 1 is left, with
  // weight 1.
  const Splat three = forwardWarp(f, i0, {3, 2, 1, -9, 0, 0, 0, 0}, i1, {3, -9, -9, -9, 0, 0, 0, 0});
  ASSERT_EQ(0, three.status);
  EXPECT_EQ((std::vector<float>{0, 0, 0, 10}), three.out0);
  EXPECT_EQ((std::vector<float>{0, 0, 0, 1}), three.out1);
  // Two sources (weight 2 > 1.8) against one: image 1 again wins.
  const Splat two = forwardWarp(f, i0, {3, 2, -9, -9, 0, 0, 0, 0}, i1, {3, -9, -9, -9, 0, 0, 0, 0});
  EXPECT_EQ((std::vector<float>{0, 0, 0, 10}), two.out0);
  // Both sides piled up: nothing gives way and the mean of all four sources is taken.
  const Splat both = forwardWarp(f, i0, {3, 2, -9, -9, 0, 0, 0, 0}, i1, {3, 2, -9, -9, 0, 0, 0, 0});
  EXPECT_EQ((std::vector<float>{0, 0, 0, (1 + 2 + 10 + 20) / 4.0f}), both.out0);
  EXPECT_EQ(4.0f, both.out1[3]);
  // One source split half and half between two pixels: normalised back to its value. Sources
  // moved outside, or by NaN, reach nothing; unreached pixels stay 0 in both outputs.
  const Splat half = forwardWarp(f, i0, {0.5f, NAN, 9, -9, 0, 0, 0, 0}, i1,
                                 {-9, -9, -9, -9, 0, 0, 0, 0});
  // The source of value 1 adds 0.5 * 1 to pixels 0 and 1 with weight 0.5 each, and 0.5 / 0.5 gives
  // 1 again; out1 keeps the unnormalised 0.5.
  EXPECT_EQ((std::vector<float>{1, 1, 0, 0}), half.out0);
  EXPECT_EQ((std::vector<float>{0.5f, 0.5f, 0, 0}), half.out1);
  // The buffers hold floats and the flows here are shorter than two planes, so the type has to be
  // refused before any data is read.
  EXPECT_EQ(2, forwardWarp(f, i0, i0, i1, i1, kF64).status);
}

// Follows one parameter record from its defaults through several settings. The check calls read
// the coefficient layout from the record, so each expectation depends on the latest param_set
// before it.
TEST(BilateralSliceApply, RecordsChecksAndShapes) {
  yew_x86_bilateral_slice_apply_param *p = nullptr;
  ASSERT_EQ(0, yew_x86_bilateral_slice_apply_param_create(&p));
  EXPECT_EQ(1u, p->coefficient_count);
  EXPECT_EQ(-1, p->reserved_i);
  EXPECT_EQ(-1.0f, p->reserved_f0);
  EXPECT_EQ(0, p->has_offset);
  yew_x86_tensor_desc guide, grid, input, output, wrong;
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 64, 48, 1, 2, &guide));
  // 72 grid channels divide by both 12 and 9, so the refusal of 9 coefficients in the table comes
  // from the coefficient count and not from the grid.
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 16, 16, 72, 2, &grid));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 64, 48, 3, 2, &input));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 64, 48, 3, 2, &output));
  struct Row {
    const char *what;
    uint64_t coefficient_len;
    bool has_offset;
    int status;
  };
  // With an offset each output channel takes 3 + 1 coefficients, so 12 gives 3 channels and 9 does
  // not divide. Without one, the input's 3 channels are first subtracted: 12 leaves 9, or 3 rows
  // of 3, while 13 leaves 10, which does not divide by 3.
  const Row rows[] = {
      {"12 with offset: 3 x 4", 12, true, 0},
      {"12 without offset: 12 - 3 = 9 = 3 x 3", 12, false, 0},
      {"9 with offset", 9, true, 7},
      {"13 without offset", 13, false, 7},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // The setter accepts every length in the table; whether a length fits is decided only by the
    // check that follows.
    ASSERT_EQ(0, yew_x86_bilateral_slice_apply_param_set(p, &input, r.coefficient_len, r.has_offset));
    EXPECT_EQ(r.status, yew_x86_bilateral_slice_apply_check(p, &guide, &grid, &input, &output));
  }
  ASSERT_EQ(0, yew_x86_bilateral_slice_apply_param_set(p, &input, 12, true));
  // 12 coefficients with offset produce 12 / 4 = 3 output channels, so an output of 4 is refused.
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 64, 48, 4, 2, &wrong));
  EXPECT_EQ(7, yew_x86_bilateral_slice_apply_check(p, &guide, &grid, &input, &wrong));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 16, 16, 90, 2, &wrong));  // 90 not a multiple of 12
  EXPECT_EQ(7, yew_x86_bilateral_slice_apply_check(p, &guide, &wrong, &input, &output));
  EXPECT_EQ(7, yew_x86_bilateral_slice_apply_check(p, &guide, &grid, &input, nullptr));
  EXPECT_EQ(7, yew_x86_bilateral_slice_apply_param_set(p, nullptr, 12, true));
  int64_t ndims, dims[4];
  ASSERT_EQ(0, yew_x86_bilateral_slice_apply_output_shape(p, &guide, &input, &ndims, dims));
  EXPECT_EQ((std::vector<int64_t>{64, 48, 3, 2}), std::vector<int64_t>(dims, dims + 4));
  // The coefficient output has one channel per coefficient, 12, where the applied output above has
  // 3.
  ASSERT_EQ(0, yew_x86_bilateral_slice_apply_coeff_output_shape(p, &input, &ndims, dims));
  EXPECT_EQ((std::vector<int64_t>{64, 48, 12, 2}), std::vector<int64_t>(dims, dims + 4));
  // Despite its name, the descriptor now has the right shape for the coefficient output, and the
  // next check accepts it.
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 64, 48, 12, 2, &wrong));
  EXPECT_EQ(0, yew_x86_bilateral_slice_apply_coeff_check(p, &input, &grid, &wrong));
  EXPECT_EQ(7, yew_x86_bilateral_slice_apply_coeff_check(p, &input, &grid, &output));
  // The first value after the record is the coefficient count. Setting it to 0 makes the check
  // refuse the same descriptors it accepted above.
  ASSERT_EQ(0, yew_x86_bilateral_slice_apply_param_set_all(p, 0, 1, 2, 3, 4, 5, 6));
  EXPECT_EQ(7, yew_x86_bilateral_slice_apply_coeff_check(p, &input, &grid, &wrong));  // count 0
  EXPECT_EQ(0, yew_x86_bilateral_slice_apply_param_destroy(p));
  EXPECT_EQ(7, yew_x86_bilateral_slice_apply_param_destroy(nullptr));
}

TEST(AdaptiveBilateralSliceApply, RecordsChecksAndShapes) {
  yew_x86_absa_param *p = nullptr, *q = nullptr;
  EXPECT_EQ(7, yew_x86_absa_param_create(nullptr));
  ASSERT_EQ(0, yew_x86_absa_param_create(&p));
  ASSERT_EQ(0, yew_x86_absa_param_create(&q));
  ASSERT_EQ(0, yew_x86_absa_param_set(p, 8));
  // The copy goes from the first record to the second: q reads back the 8 that was set only on p.
  ASSERT_EQ(0, yew_x86_absa_param_copy(p, q));
  int32_t depth = 0;
  ASSERT_EQ(0, yew_x86_absa_param_get(q, &depth));
  EXPECT_EQ(8, depth);
  EXPECT_EQ(7, yew_x86_absa_param_get(q, nullptr));
  EXPECT_EQ(7, yew_x86_absa_param_set(nullptr, 1));
  yew_x86_tensor_desc b0, b4, out, d64, other;
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 32, 32, 1, 1, &b0));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 64, 48, 3, 1, &b4));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 64, 48, 3, 1, &out));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF64, 64, 48, 3, 1, &d64));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 64, 48, 3, 2, &other));
  int64_t ndims, dims[4];
  ASSERT_EQ(0, yew_x86_absa_output_shape(&b0, &b4, &ndims, dims));
  EXPECT_EQ((std::vector<int64_t>{64, 48, 3, 1}), std::vector<int64_t>(dims, dims + 4));
  // Here a null rank pointer is refused, whereas the shape query of BilinearSample accepts one.
  EXPECT_EQ(7, yew_x86_absa_output_shape(&b0, &b4, nullptr, dims));
  EXPECT_EQ(0, yew_x86_absa_check(&b0, &b4, &out));
  EXPECT_EQ(7, yew_x86_absa_check(&b0, &b4, &other));
  // Input and output are both float64, so their shapes and types agree with each other and the
  // element type alone causes the refusal.
  EXPECT_EQ(7, yew_x86_absa_check(&b0, &d64, &d64));
  EXPECT_EQ(0, yew_x86_absa_param_destroy(p));
  EXPECT_EQ(0, yew_x86_absa_param_destroy(q));
  // Destroying null succeeds here, but the bilateral slice record's destroy answers 7 for it.
  EXPECT_EQ(0, yew_x86_absa_param_destroy(nullptr));
}

}  // namespace
