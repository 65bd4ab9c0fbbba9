// ROI max pooling against torchvision (values and argmax, forward and gradient), the refusals of
// region rows that name no image or are too short, the position-sensitive record, and heatmap
// decoding on hand fixtures.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "python_reference.h"
#include "yew_x86_detect.h"
#include "x86_test_support.h"

namespace {

using yew_x86_test::pyFloat;
using yew_x86_test::pythonReference;
using yew_x86_test::Values;

using yew_x86_test::kF32;
using yew_x86_test::kF64;

struct Map {
  int64_t N, C, H, W;
};

// The status is returned rather than asserted, so that the refusal tests can use the same helper.
// Values are widened to double to give both element types one result type.
struct Pooled {
  int status;
  std::vector<double> out;
  std::vector<int32_t> index;
};

// Runs one forward pass from record to result. Each step before the forward must succeed even for
// the refusal cases, so a bad region row, rows of four values or half precision may be turned down
// by the forward only.
template <class T>
Pooled pool(const Map &m, float scale, int64_t ph, int64_t pw, const std::vector<double> &feature,
            const std::vector<double> &rois, int64_t width = 5, T alpha = 1, T beta = 0,
            std::vector<double> previous = {}, int type = sizeof(T) == 4 ? kF32 : kF64) {
  yew_x86_roi_pooling_param *p = nullptr;
  EXPECT_EQ(0, yew_x86_roi_pooling_param_create(&p));
  // The record takes the width first, while this helper and the test tables give the height first.
  EXPECT_EQ(0, yew_x86_roi_pooling_param_set(p, uint64_t(pw), uint64_t(ph), scale));
  // The region count follows from the row width, so ten numbers are two rows of five.
  const int64_t R = int64_t(rois.size()) / width;
  yew_x86_tensor_desc f, r, o;
  EXPECT_EQ(0, yew_x86_tensor_desc_set_4d(type, m.W, m.H, m.C, m.N, &f));
  EXPECT_EQ(0, yew_x86_tensor_desc_set_2d(type, width, R, &r));
  EXPECT_EQ(0, yew_x86_tensor_desc_set_4d(type, pw, ph, m.C, R, &o));
  EXPECT_EQ(0, yew_x86_roi_pooling_check(p, &f, &r, &o));
  int64_t scratch_bytes = -1, index_bytes = -1;
  EXPECT_EQ(0, yew_x86_roi_pooling_workspace_size(nullptr, p, &f, &r, &o, &scratch_bytes,
                                                  &index_bytes));
  const size_t n = size_t(pw * ph * m.C * R);
  // The scratch space holds one element per feature value and one per output value. For 12
  // features and one double output that is 13 * 8 = 104 bytes.
  EXPECT_EQ(int64_t(yew_x86_datatype_size(type)) * int64_t(feature.size() + n), scratch_bytes);
  // One four-byte index per output value, whatever the element type.
  EXPECT_EQ(int64_t(4 * n), index_bytes);
  std::vector<T> fd(feature.begin(), feature.end()), rd(rois.begin(), rois.end());
  // Without previous values the output is filled with -77, a marker that shows whether a refused
  // call wrote anything. The index buffer gets the same fill.
  std::vector<T> out = previous.empty() ? std::vector<T>(n, T(-77))
                                        : std::vector<T>(previous.begin(), previous.end());
  std::vector<T> scratch(size_t(scratch_bytes) / sizeof(T));
  Pooled result;
  result.index.assign(n, -77);
  result.status = yew_x86_roi_pooling_forward(nullptr, p, &alpha, &f, fd.data(), &r, rd.data(),
                                              &beta, &o, out.data(), scratch.data(),
                                              result.index.data());
  result.out.assign(out.begin(), out.end());
  yew_x86_roi_pooling_param_destroy(p);
  return result;
}

// One region pooling case, run through both torchvision and the operator. The scale maps region
// coordinates to feature cells.
struct TorchCase {
  const char *what;
  Map m;
  float scale;
  int64_t ph, pw;
  // A row is batch, x1, y1, x2, y2. At scale 0.5 the row {0, 1, 3, 9, 13} gives corners 0.5, 1.5,
  // 4.5 and 6.5, which round to 1, 2, 5 and 7: a region 5 cells wide and 6 high, both ends
  // included.
  std::vector<double> rois;  // rows of five
};

// torchvision's roi_pool reads a region exactly as this operator does: corners scaled and
// rounded half away from zero, inclusive ends, bins clamped into [0, H] and [0, W].
const TorchCase kTorchCases[] = {
    {"inside, scale 1", {2, 3, 8, 9}, 1.0f, 2, 2, {0, 1, 1, 5, 6, 1, 2, 0, 7, 7}},
    {"on the border, pooled 3x2", {1, 2, 7, 6}, 1.0f, 3, 2, {0, 0, 0, 5, 6, 0, 0, 0, 6, 7}},
    {"across the border", {2, 2, 6, 7}, 1.0f, 3, 3,
     {0, -3, -2, 4, 3, 1, 4, 3, 10, 9, 0, -5, -5, 20, 20}},
    {"wholly outside: every bin empty", {1, 1, 5, 5}, 1.0f, 2, 2,
     {0, 7, 7, 9, 9, 0, -6, -6, -3, -2}},
    {"x2 below x1: width 1", {1, 2, 4, 6}, 1.0f, 2, 2, {0, 4, 1, 2, 3}},
    {"more bins than cells", {1, 2, 6, 6}, 0.25f, 4, 5, {0, 4, 4, 11, 9, 0, 0, 0, 23, 23}},
    {"scale 1/16, pooled 7x7", {1, 3, 10, 12}, 0.0625f, 7, 7,
     {0, 16, 8, 150, 120, 0, 0, 0, 191, 159, 0, 40, 24, 72, 200}},
    {"halves round away from zero", {1, 2, 9, 9}, 0.5f, 2, 3, {0, 1, 3, 9, 13, 0, 5, 5, 15, 17}},
};

// The values are drawn as float, so the float and double runs both represent them exactly. The
// generator is shared by reference, so each call continues its sequence.
std::vector<double> features(const Map &m, std::mt19937 &rng) {
  std::uniform_real_distribution<float> u(-4, 4);
  std::vector<double> v(size_t(m.N * m.C * m.H * m.W));
  for (double &x : v) x = u(rng);
  return v;
}

// Writes the Python code for one case. It reads inputs k, k + 1 and k + 2 (feature, regions,
// output gradient) and appends three outputs: pooled values, argmax and feature gradient.
// Requiring a gradient on x is what makes x.grad available after y.backward.
std::string torchCall(size_t k, const TorchCase &c, const char *dtype) {
  const std::string shape = std::to_string(c.m.N) + ", " + std::to_string(c.m.C) + ", " +
                            std::to_string(c.m.H) + ", " + std::to_string(c.m.W);
  return "x = torch.from_numpy(inputs[" + std::to_string(k) + "].astype(" + dtype +
         ").reshape(" + shape + ")).requires_grad_()\n"
         "r = torch.from_numpy(inputs[" + std::to_string(k + 1) + "].astype(" + dtype +
         ").reshape(-1, 5))\n"
         "y, arg = torch.ops.torchvision.roi_pool(x, r, " + pyFloat(c.scale) + ", " +
         std::to_string(c.ph) + ", " + std::to_string(c.pw) + ")\n"
         "g = torch.from_numpy(inputs[" + std::to_string(k + 2) + "].astype(" + dtype +
         ").reshape(y.shape))\n"
         "y.backward(g)\n"
         "outputs += [y.detach().numpy(), arg.numpy(), x.grad.numpy()]\n";
}

// Joins the cases into one Python program, so the interpreter starts once per element type. Inputs
// and outputs both come in groups of three, so case i starts at index 3 * i in either list.
template <class T>
void againstTorchvision(const char *dtype, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Values> inputs;
  std::string program = "import torch, torchvision\n";
  for (const TorchCase &c : kTorchCases) {
    // Must be read before the three inputs are appended, because the generated code uses it as the
    // index of the first.
    const size_t k = inputs.size();
    inputs.push_back(features(c.m, rng));
    inputs.push_back(c.rois);
    // The gradient has the shape of the pooled output, with regions in place of images: two
    // regions, 3 channels and 2 by 2 bins give 24 values.
    const Map grad_map{int64_t(c.rois.size() / 5), c.m.C, c.ph, c.pw};
    inputs.push_back(features(grad_map, rng));
    program += torchCall(k, c, dtype);
  }
  const std::vector<Values> want = pythonReference(program, inputs);
  // Eight cases with three outputs make 24 arrays. A wrong count stops the test before the list is
  // indexed.
  ASSERT_EQ(3 * std::size(kTorchCases), want.size());
  for (size_t i = 0; i < std::size(kTorchCases); ++i) {
    const TorchCase &c = kTorchCases[i];
    SCOPED_TRACE(c.what);
    const Pooled got = pool<T>(c.m, c.scale, c.ph, c.pw, inputs[3 * i], c.rois);
    ASSERT_EQ(0, got.status);
    ASSERT_EQ(want[3 * i].size(), got.out.size());
    for (size_t j = 0; j < got.out.size(); ++j) {
      // Max pooling copies a feature value or writes 0 for an empty bin, so the match must be
      // exact once both sides are in type T.
      EXPECT_EQ(T(want[3 * i][j]), T(got.out[j])) << j;
      EXPECT_EQ(int32_t(want[3 * i + 1][j]), got.index[j]) << j;
    }

    // The gradient goes back through the index buffer of the forward.
    yew_x86_roi_pooling_param p{uint64_t(c.pw), uint64_t(c.ph), c.scale};
    const int type = sizeof(T) == 4 ? kF32 : kF64;
    const int64_t R = int64_t(c.rois.size() / 5);
    yew_x86_tensor_desc r, og, fg;
    ASSERT_EQ(0, yew_x86_tensor_desc_set_2d(type, 5, R, &r));
    ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(type, c.pw, c.ph, c.m.C, R, &og));
    ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(type, c.m.W, c.m.H, c.m.C, c.m.N, &fg));
    std::vector<T> rd(c.rois.begin(), c.rois.end()), g(inputs[3 * i + 2].begin(), inputs[3 * i + 2].end());
    // The -77 fill has to vanish, because beta is 0. The scratch size follows the same rule as in
    // the forward: feature elements plus output elements.
    std::vector<T> grad(inputs[3 * i].size(), T(-77)), scratch(grad.size() + g.size());
    const T alpha = 1, beta = 0;
    ASSERT_EQ(0, yew_x86_roi_pooling_backward(nullptr, &p, &alpha, &r, rd.data(), &og, g.data(),
                                              &beta, &fg, grad.data(), scratch.data(),
                                              got.index.data()));
    // Unlike the pooled values, a gradient cell can be a sum over several bins, and the order of
    // additions affects rounding. Hence a tolerance instead of equality.
    const double tol = sizeof(T) == 4 ? 1e-5 : 1e-12;
    for (size_t j = 0; j < grad.size(); ++j) EXPECT_NEAR(want[3 * i + 2][j], grad[j], tol) << j;
  }
}

TEST(RoiPooling, AgainstTorchvisionFloat) { againstTorchvision<float>("np.float32", 116); }
TEST(RoiPooling, AgainstTorchvisionDouble) { againstTorchvision<double>("np.float64", 117); }

TEST(RoiPooling, BinsTiesAndBlend) {
  // A 1 x 1 x 2 x 3 map with a tie: the first maximum in row-major order wins, and its index is
  // plane-relative.
  const Map m{2, 1, 2, 3};
  // Image 0 is all zeros. Image 1 has the rows 1 5 5 and 2 5 0, so its maximum occurs three times.
  const std::vector<double> f = {0, 0, 0, 0, 0, 0, 1, 5, 5, 2, 5, 0};
  const Pooled tie = pool<float>(m, 1.0f, 1, 1, f, {1, 0, 0, 2, 1});
  ASSERT_EQ(0, tie.status);
  EXPECT_EQ(5.0, tie.out[0]);
  // The cell in row 0, column 1 has index 1 within its own plane. Counted from the start of the
  // feature array it would be 7.
  EXPECT_EQ(1, tie.index[0]);
  // A bin whose values are all -FLT_MAX keeps that value and index -1.
  const Pooled low = pool<float>({1, 1, 1, 2}, 1.0f, 1, 1, {-FLT_MAX, -FLT_MAX}, {0, 0, 0, 1, 0});
  EXPECT_EQ(double(-FLT_MAX), low.out[0]);
  EXPECT_EQ(-1, low.index[0]);
  // alpha 2, beta 0.5: 2 x pooled + 0.5 x the previous output.
  const Pooled blend = pool<double>(m, 1.0f, 1, 1, f, {1, 0, 0, 2, 1}, 5, 2.0, 0.5, {10.0});
  // 2 * 5 + 0.5 * 10 = 15.
  EXPECT_EQ(15.0, blend.out[0]);
  // Rows of six values: the sixth is skipped by the forward and by the backward alike.
  const Pooled six = pool<float>(m, 1.0f, 1, 2, f, {1, 0, 0, 2, 1, 99, 0, 0, 0, 2, 1, 99}, 6);
  ASSERT_EQ(0, six.status);
  // Three columns in two bins overlap: the bins cover columns 0 to 1 and 1 to 2. In image 1 both
  // find a 5, and image 0 gives zeros.
  EXPECT_EQ((std::vector<double>{5, 5, 0, 0}), six.out);
  yew_x86_roi_pooling_param p{2, 1, 1.0f};
  yew_x86_tensor_desc r, og, fg;
  ASSERT_EQ(0, yew_x86_tensor_desc_set_2d(kF32, 6, 2, &r));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 2, 1, 1, 2, &og));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 3, 2, 1, 2, &fg));
  const std::vector<float> rd = {1, 0, 0, 2, 1, 99, 0, 0, 0, 2, 1, 99}, g = {1, 2, 3, 4};
  // 12 feature values and 4 output values make the 16 scratch elements.
  std::vector<float> grad(12, -1), scratch(16);
  const float one = 1, zero = 0;
  ASSERT_EQ(0, yew_x86_roi_pooling_backward(nullptr, &p, &one, &r, rd.data(), &og, g.data(), &zero,
                                            &fg, grad.data(), scratch.data(), six.index.data()));
  // Region 0 names image 1: its gradient lands there, not in image 0.
  std::vector<float> want(12, 0);
  // An image has 6 cells, so image 1 starts at 6. Both bins of region 0 chose cell 1, so their
  // gradients 1 and 2 add up to 3 at position 7. This is why the expected values are built with +=
  // and not assigned.
  want[6 + six.index[0]] += 1, want[6 + six.index[1]] += 2;
  want[size_t(six.index[2])] += 3, want[size_t(six.index[3])] += 4;
  EXPECT_EQ(want, grad);
}

TEST(RoiPooling, NonFiniteCornersReadNothingOutside) {
  const Map m{1, 2, 4, 4};
  std::mt19937 rng(3);
  const std::vector<double> f = features(m, rng);
  const double inf = INFINITY;
  // Infinite corners saturate far outside the map: of a region split at its middle, only the
  // bin on the positive side of both axes covers the map. A NaN corner leaves no bins.
  const Pooled wide = pool<float>(m, 1.0f, 2, 2, f, {0, -inf, -inf, inf, inf});
  ASSERT_EQ(0, wide.status);
  // Pools the whole 4 by 4 map into one bin per channel, giving the maximum and index that the
  // covering bin must reproduce.
  const Pooled whole = pool<float>(m, 1.0f, 1, 1, f, {0, 0, 0, 3, 3});
  for (int c = 0; c < 2; ++c) {
    // Each channel has four bins in row-major order. The first three miss the map and give 0 with
    // index -1, and the fourth holds the maximum of the whole plane.
    EXPECT_EQ((std::vector<double>{0, 0, 0, whole.out[size_t(c)]}),
              std::vector<double>(wide.out.begin() + c * 4, wide.out.begin() + c * 4 + 4));
    EXPECT_EQ(whole.index[size_t(c)], wide.index[size_t(c * 4 + 3)]);
    EXPECT_EQ(-1, wide.index[size_t(c * 4)]);
  }
  // One region has a NaN corner, the other starts far right of where it ends. Two regions, two
  // channels and four bins make 16 outputs, which must be empty.
  const Pooled undefined = pool<double>(m, 1.0f, 2, 2, f, {0, NAN, 0, 3, 3, 0, 1e30, -1e30, 3, 3});
  ASSERT_EQ(0, undefined.status);
  EXPECT_EQ(std::vector<double>(16, 0.0), undefined.out);
  EXPECT_EQ(std::vector<int32_t>(16, -1), undefined.index);
}

TEST(RoiPooling, RefusalTable) {
  const Map m{2, 1, 3, 3};
  const std::vector<double> f(18, 1.0);
  struct Row {
    const char *what;
    std::vector<double> rois;
    int64_t width;
    int type;
    int status;
  };
  // The batch value is truncated toward zero before the range check, so -0.5 names image 0 while
  // -1 is refused. NaN and values too large for an index are refused as well.
  const Row rows[] = {
      {"exact fit: batch N - 1", {1, 0, 0, 2, 2}, 5, kF32, 0},
      {"one past: batch N", {2, 0, 0, 2, 2}, 5, kF32, 7},
      {"batch -1", {-1, 0, 0, 2, 2}, 5, kF64, 7},
      {"batch -0.5 truncates to 0", {-0.5, 0, 0, 2, 2}, 5, kF32, 0},
      {"batch NaN", {NAN, 0, 0, 2, 2}, 5, kF32, 7},
      {"batch 1e30", {1e30, 0, 0, 2, 2}, 5, kF64, 7},
      {"a bad row after a good one", {0, 0, 0, 2, 2, 5, 0, 0, 2, 2}, 5, kF32, 7},
      {"rows of 4 values", {0, 0, 2, 2}, 4, kF32, 7},
      {"half precision", {0, 0, 0, 2, 2}, 5, 91, 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // Double rows use the double helper. The others use float buffers with an explicit type, which
    // lets the half-precision row reach the forward, where it is refused.
    const Pooled got = r.type == kF64 ? pool<double>(m, 1.0f, 2, 2, f, r.rois, r.width)
                                      : pool<float>(m, 1.0f, 2, 2, f, r.rois, r.width, 1.0f, 0.0f,
                                                    {}, r.type);
    EXPECT_EQ(r.status, got.status);
    // For the row with a good region first, this also shows that the regions are validated before
    // any output is written.
    if (r.status) {
      EXPECT_EQ(std::vector<double>(got.out.size(), -77.0), got.out) << "nothing written";
      EXPECT_EQ(std::vector<int32_t>(got.index.size(), -77), got.index);
    }
  }

  // No images at all: even a batch index that truncates to 0 names none.
  const Pooled empty = pool<float>({0, 1, 3, 3}, 1.0f, 2, 2, {}, {-0.5, 0, 0, 2, 2});
  EXPECT_EQ(7, empty.status);

  // An output of another shape than (pooled_w, pooled_h, C, R) is refused.
  yew_x86_roi_pooling_param p{2, 2, 1.0f};
  yew_x86_tensor_desc fd, rd, od;
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 3, 3, 1, 2, &fd));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_2d(kF32, 5, 1, &rd));
  // The last dimension is 2 although there is one region, so the output does not match.
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 2, 2, 1, 2, &od));
  std::vector<float> data(64);
  std::vector<int32_t> index(64);
  const float one = 1, zero = 0;
  EXPECT_EQ(7, yew_x86_roi_pooling_forward(nullptr, &p, &one, &fd, data.data(), &rd, data.data(),
                                           &zero, &od, data.data(), data.data(), index.data()));
  EXPECT_EQ(7, yew_x86_roi_pooling_forward(nullptr, &p, nullptr, &fd, data.data(), &rd, data.data(),
                                           &zero, &od, data.data(), data.data(), index.data()));
  // A backward index outside the plane is refused before anything is accumulated.
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 2, 2, 1, 1, &od));
  std::vector<float> roi = {0, 0, 0, 2, 2}, grad(18, -1);
  // The plane has 9 cells, so 0 to 8 are valid and 9 is one past the end. The -1 marks an empty
  // bin and is allowed.
  std::vector<int32_t> bad = {0, 1, 9, -1};
  EXPECT_EQ(7, yew_x86_roi_pooling_backward(nullptr, &p, &one, &rd, roi.data(), &od, data.data(),
                                            &zero, &fd, grad.data(), data.data(), bad.data()));
  // Even with beta 0 the gradient keeps its old values, so the refusal comes before the buffer is
  // cleared.
  EXPECT_EQ(std::vector<float>(18, -1), grad);
  // 8 is the last cell, so the same buffer is now accepted with its -1 entry still in place.
  bad[2] = 8;
  EXPECT_EQ(0, yew_x86_roi_pooling_backward(nullptr, &p, &one, &rd, roi.data(), &od, data.data(),
                                            &zero, &fd, grad.data(), data.data(), bad.data()));
}

TEST(RoiPooling, RecordAndShape) {
  yew_x86_roi_pooling_param *p = nullptr, *q = nullptr;
  EXPECT_EQ(7, yew_x86_roi_pooling_param_create(nullptr));
  ASSERT_EQ(0, yew_x86_roi_pooling_param_create(&p));
  ASSERT_EQ(0, yew_x86_roi_pooling_param_create(&q));
  ASSERT_EQ(0, yew_x86_roi_pooling_param_set(p, 7, 6, 0.0625f));
  // A refused set must leave the record as it was. The values read back after the copy below are
  // those of the one successful call.
  EXPECT_EQ(7, yew_x86_roi_pooling_param_set(p, 7, 0, 0.5f));
  EXPECT_EQ(7, yew_x86_roi_pooling_param_set(p, 0, 6, 0.5f));
  EXPECT_EQ(7, yew_x86_roi_pooling_param_set(p, 7, 6, 0.0f));
  EXPECT_EQ(7, yew_x86_roi_pooling_param_set(p, 7, 6, -1.0f));
  // The source comes first, the destination second.
  ASSERT_EQ(0, yew_x86_roi_pooling_param_copy(p, q));
  uint64_t pw, ph;
  float scale;
  ASSERT_EQ(0, yew_x86_roi_pooling_param_get(q, &pw, &ph, &scale));
  EXPECT_EQ(7u, pw);
  EXPECT_EQ(6u, ph);
  EXPECT_EQ(0.0625f, scale);
  // The three output pointers are needed together: leaving out the height is an error.
  EXPECT_EQ(7, yew_x86_roi_pooling_param_get(q, &pw, nullptr, &scale));
  yew_x86_tensor_desc f, r, o, half_r;
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(91, 38, 50, 512, 1, &f));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_2d(91, 5, 300, &r));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(91, 7, 6, 512, 300, &o));
  int64_t ndims, dims[4];
  ASSERT_EQ(0, yew_x86_roi_pooling_output_shape(p, &f, &r, &ndims, dims));
  EXPECT_EQ(4, ndims);
  EXPECT_EQ((std::vector<int64_t>{7, 6, 512, 300}), std::vector<int64_t>(dims, dims + 4));
  EXPECT_EQ(0, yew_x86_roi_pooling_check(p, &f, &r, &o));  // half precision passes the check
  // Despite its name, half_r is a FLOAT32 descriptor. It is refused because the feature and the
  // output are half precision. The next check fails because the regions are given as a
  // four-dimensional tensor.
  ASSERT_EQ(0, yew_x86_tensor_desc_set_2d(kF32, 5, 300, &half_r));
  EXPECT_EQ(7, yew_x86_roi_pooling_check(p, &f, &half_r, &o));
  EXPECT_EQ(7, yew_x86_roi_pooling_check(p, &f, &f, &o));
  int64_t scratch = -1, index = -1;
  // If one size pointer is null, the call still returns 0 but leaves the other size untouched, so
  // callers must pass both to get a result.
  EXPECT_EQ(0, yew_x86_roi_pooling_workspace_size(nullptr, p, &f, &r, &o, &scratch, nullptr));
  EXPECT_EQ(-1, scratch);
  EXPECT_EQ(0, yew_x86_roi_pooling_workspace_size(nullptr, p, &f, &r, &o, &scratch, &index));
  // Two bytes per half-precision element: 972800 feature values and 6451200 outputs need 14848000
  // bytes. The index buffer below still takes four bytes per output.
  EXPECT_EQ(2 * (38 * 50 * 512 + 7 * 6 * 512 * 300), scratch);
  EXPECT_EQ(4 * 7 * 6 * 512 * 300, index);
  yew_x86_roi_pooling_param_destroy(p);
  yew_x86_roi_pooling_param_destroy(q);
}

TEST(PsRoiPooling, RecordAndShape) {
  yew_x86_psroi_pooling_param *p = nullptr, *q = nullptr;
  ASSERT_EQ(0, yew_x86_psroi_pooling_param_create(&p));
  ASSERT_EQ(0, yew_x86_psroi_pooling_param_create(&q));
  ASSERT_EQ(0, yew_x86_psroi_pooling_param_set(p, 21, 7, 7, 0.0625f, 2.0f));
  // The variant without a region scale resets that field to 1, so the 2 stored by the previous
  // call does not survive.
  ASSERT_EQ(0, yew_x86_psroi_pooling_param_set_without_roi_scale(p, 10, 3, 4, 0.5f));
  EXPECT_EQ(1.0f, p->roi_scale);
  EXPECT_EQ(7, yew_x86_psroi_pooling_param_set(p, 0, 7, 7, 0.0625f, 2.0f));
  EXPECT_EQ(7, yew_x86_psroi_pooling_param_set_without_roi_scale(p, 10, 3, 4, 0.0f));
  // The refused calls just above did not change the record: the output dimension is still 10 and
  // not 0.
  EXPECT_EQ(10u, p->output_dim);
  ASSERT_EQ(0, yew_x86_psroi_pooling_param_copy(p, q));
  uint64_t od, pw, ph;
  float s, rs;
  ASSERT_EQ(0, yew_x86_psroi_pooling_param_get(q, &od, &pw, &ph, &s, &rs));
  EXPECT_EQ(3u, pw);
  EXPECT_EQ(4u, ph);
  EXPECT_EQ(1.0f, rs);
  EXPECT_EQ(0, yew_x86_psroi_pooling_param_get_without_roi_scale(q, &od, &pw, &ph, &s));
  EXPECT_EQ(7, yew_x86_psroi_pooling_param_get(q, &od, &pw, &ph, &s, nullptr));
  yew_x86_tensor_desc f, r, o, o64;
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 20, 20, 160, 1, &f));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_2d(kF32, 5, 8, &r));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 3, 4, 10, 8, &o));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF64, 3, 4, 10, 8, &o64));
  int64_t ndims, dims[4];
  ASSERT_EQ(0, yew_x86_psroi_pooling_output_shape(p, &f, &r, &ndims, dims));
  // Pooled width and height, the output dimension from the record, then the region count. The 160
  // feature channels do not appear in the result.
  EXPECT_EQ((std::vector<int64_t>{3, 4, 10, 8}), std::vector<int64_t>(dims, dims + 4));
  EXPECT_EQ(0, yew_x86_psroi_pooling_check(p, &f, &r, &o));
  // The output must have the element type of the feature. The next check refuses a
  // four-dimensional tensor in place of the regions.
  EXPECT_EQ(7, yew_x86_psroi_pooling_check(p, &f, &r, &o64));
  EXPECT_EQ(7, yew_x86_psroi_pooling_check(p, &f, &o, &o));
  yew_x86_psroi_pooling_param_destroy(p);
  yew_x86_psroi_pooling_param_destroy(q);
}

// One heatmap plane with the expected triple. The reposition flag turns on the quarter-cell shift
// toward the larger neighbour.
struct HeatCase {
  const char *what;
  int64_t W, H;
  std::vector<float> plane;
  bool reposition;
  float x, y, value;  // with coord_w 64 and coord_h 48
};

TEST(Heatmap2Coord, HandFixtures) {
  // A cell index i maps to (i + 0.5) * coordinate size / plane size. Column 1 of 3 gives 1.5 * 64
  // / 3 = 32, and row 0 of 2 gives 0.5 * 48 / 2 = 12. With the shift, column 1.25 gives 1.75 * 64
  // / 3, about 37.33, and row 0.75 gives 20.
  const HeatCase cases[] = {
      {"tie: the first maximum in row-major order", 3, 2, {0, 4, 1, 4, 0, 0}, false,
       (1 + 0.5f) * 64 / 3, (0 + 0.5f) * 48 / 2, 4},
      {"all at or below -1000000: no maximum", 2, 2, {-1e6f, -2e6f, -1e6f, -INFINITY}, false,
       (-1e9f + 0.5f) * 64 / 2, (-1e9f + 0.5f) * 48 / 2, -1e6f},
      {"right neighbour larger: +0.25, above larger: -0.25", 3, 3, {0, 2, 0, 1, 9, 3, 0, 1, 0},
       true, (1.25f + 0.5f) * 64 / 3, (0.75f + 0.5f) * 48 / 3, 9},
      {"equal neighbours leave it", 3, 3, {0, 1, 0, 2, 9, 2, 0, 1, 0}, true,
       (1 + 0.5f) * 64 / 3, (1 + 0.5f) * 48 / 3, 9},
      {"border column and row are not refined", 3, 2, {9, 8, 0, 7, 0, 0}, true,
       0.5f * 64 / 3, 0.5f * 48 / 2, 9},
      {"1 x 1", 1, 1, {0.25f}, true, 0.5f * 64, 0.5f * 48, 0.25f},
  };
  yew_x86_heatmap2coord_param *p = nullptr;
  ASSERT_EQ(0, yew_x86_heatmap2coord_param_create(&p));
  for (const HeatCase &c : cases) {
    SCOPED_TRACE(c.what);
    // The height comes before the width here, unlike in the pooling records.
    ASSERT_EQ(0, yew_x86_heatmap2coord_param_set(p, 48, 64, c.reposition));
    yew_x86_tensor_desc h, o;
    ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, c.W, c.H, 1, 1, &h));
    int64_t dims[4], ndims;
    // This shape query takes the dimensions before their count, the reverse of the pooling
    // queries.
    ASSERT_EQ(0, yew_x86_heatmap2coord_output_shape(&h, dims, &ndims));
    EXPECT_EQ((std::vector<int64_t>{1, 1, 3, 1}), std::vector<int64_t>(dims, dims + 4));
    ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 1, 1, 3, 1, &o));
    ASSERT_EQ(0, yew_x86_heatmap2coord_check(&h, &o));
    std::vector<float> out(3, -7);
    ASSERT_EQ(0, yew_x86_heatmap2coord_forward(nullptr, &h, c.plane.data(), p, &o, out.data()));
    // The comparison is exact, so the expected expressions must keep their order of operations:
    // add 0.5, multiply, then divide. Another order could round differently in float.
    EXPECT_EQ((std::vector<float>{c.x, c.y, c.value}), out);
  }
  // Several maps: one triple each, in (item, channel) order.
  yew_x86_tensor_desc h, o, wrong;
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 2, 1, 2, 2, &h));
  // Two channels with three values each make 6 per item, and two items make 12 values.
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 1, 1, 6, 2, &o));
  // With coordinates 2 wide and 1 high, the same as the plane, x is the column plus 0.5 and y is
  // 0.5.
  ASSERT_EQ(0, yew_x86_heatmap2coord_param_set(p, 1, 2, false));
  const std::vector<float> maps = {1, 0, 0, 1, 3, 0, 0, 3};
  std::vector<float> out(12);
  ASSERT_EQ(0, yew_x86_heatmap2coord_forward(nullptr, &h, maps.data(), p, &o, out.data()));
  // The second plane, {0, 1}, has its maximum in column 1 and gives 1.5, 0.5, 1. The third plane
  // starts item 1 and has the value 3.
  EXPECT_EQ((std::vector<float>{0.5f, 0.5f, 1, 1.5f, 0.5f, 1, 0.5f, 0.5f, 3, 1.5f, 0.5f, 3}), out);
  // Refusals: an output that does not hold 3 x C triples per item, half precision, NULL.
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 1, 1, 5, 2, &wrong));
  EXPECT_EQ(7, yew_x86_heatmap2coord_check(&h, &wrong));
  EXPECT_EQ(7, yew_x86_heatmap2coord_forward(nullptr, &h, maps.data(), p, &wrong, out.data()));
  // The descriptor is reused as a half-precision input of the right shape, so the status is 1 for
  // the type and not 7.
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(91, 2, 1, 2, 2, &wrong));
  EXPECT_EQ(1, yew_x86_heatmap2coord_forward(nullptr, &wrong, maps.data(), p, &o, out.data()));
  EXPECT_EQ(7, yew_x86_heatmap2coord_forward(nullptr, &h, maps.data(), nullptr, &o, out.data()));
  int32_t ch, cw;
  bool re;
  ASSERT_EQ(0, yew_x86_heatmap2coord_param_get(p, &ch, &cw, &re));
  EXPECT_EQ(1, ch);
  EXPECT_EQ(2, cw);
  EXPECT_EQ(7, yew_x86_heatmap2coord_param_get(p, &ch, nullptr, &re));
  EXPECT_EQ(7, yew_x86_heatmap2coord_param_create(nullptr));
  yew_x86_heatmap2coord_param_destroy(p);
}

}  // namespace
