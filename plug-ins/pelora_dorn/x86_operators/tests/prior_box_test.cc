// PriorBox: the ratio list and its refusals (a refused setting leaves the record whole), boxes
// and variances of worked cells, clipping and the output checks; RpnProposal's shapes and checks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "yew_x86_detect.h"
#include "x86_test_support.h"

namespace {

using yew_x86_test::kF32;
using yew_x86_test::kF64;

// Ties one parameter record to the scope of a test: the constructor creates it and the destructor
// hands it back, also when an ASSERT leaves the test early. Pass it by reference, as generate
// does, because a copy would hold the same pointer and destroy the record a second time.
struct Prior {
  yew_x86_prior_box_param *p = nullptr;
  Prior() { EXPECT_EQ(0, yew_x86_prior_box_param_create(&p)); }
  ~Prior() { yew_x86_prior_box_param_destroy(p); }
  // Hands back the raw status instead of expecting 0, so the same helper serves accepted and
  // refused settings. An empty vector arrives as count 0, which the setter accepts for ratios and
  // for variances alike.
  int set(float min, float max, std::vector<float> ratios, std::vector<float> vars, bool flip,
          bool clip = false) {
    return yew_x86_prior_box_param_set(p, min, max, ratios.data(), ratios.size(), vars.data(),
                                       vars.size(), flip, clip);
  }
  // Copies the stored ratios out of the record, so a list taken before a later set stays valid for
  // comparison. It shows the list as expanded by the setter, with the leading 1 and any
  // reciprocals, not the one passed in.
  std::vector<float> list() const {
    return std::vector<float>(p->aspect_ratios, p->aspect_ratios + p->aspect_ratio_count);
  }
};

// Runs the forward on descriptors built from the sizes and returns its two rows: boxes first,
// variances second. Each row holds Wf * Hf * num_priors * 4 values, so 2 x 3 cells with 4 priors
// give 96. A non-zero row_extra makes both the descriptor and the buffer differ from that, which
// the refusal tests rely on. The prefill of -5 is a value none of the expected results has, so an
// unwritten element shows.
template <class T>
std::vector<T> generate(const Prior &prior, int64_t Wf, int64_t Hf, int64_t Wi, int64_t Hi,
                        int *status, int64_t row_extra = 0) {
  // The element size alone picks the type code, so instantiate this with float or double only; any
  // other size than 4 would be described as kF64.
  const int type = sizeof(T) == 4 ? kF32 : kF64;
  yew_x86_tensor_desc feature, image, out;
  EXPECT_EQ(0, yew_x86_tensor_desc_set_4d(type, Wf, Hf, 8, 1, &feature));
  EXPECT_EQ(0, yew_x86_tensor_desc_set_4d(type, Wi, Hi, 3, 1, &image));
  const int64_t row = Wf * Hf * int64_t(prior.p->num_priors) * 4 + row_extra;
  EXPECT_EQ(0, yew_x86_tensor_desc_set_3d(type, row, 2, 1, &out));
  std::vector<T> data(size_t(row * 2), T(-5));
  // One float stands in for both the feature map and the image. The boxes follow from the
  // descriptors' sizes, and a forward that read the data would run past this single value.
  const float placeholder = 0;
  *status = yew_x86_prior_box_forward(nullptr, prior.p, &placeholder, &feature, &image,
                                      &placeholder, &out, data.data());
  return data;
}

// The value the operator writes: formed in double, rounded once for the float output.
float f(double v) { return float(v); }

TEST(PriorBox, RatioListAndPriorCount) {
  Prior a;
  // With max 0 there is no extra box, so the priors are just the ratios 1, 2 and the flipped 1/2.
  ASSERT_EQ(0, a.set(30, 0, {2}, {}, true));
  EXPECT_EQ((std::vector<float>{1, 2, 0.5f}), a.list());
  EXPECT_EQ(3u, a.p->num_priors);
  // A max above min adds one box to the three ratio boxes, which makes 4.
  ASSERT_EQ(0, a.set(30, 60, {2}, {}, true));
  EXPECT_EQ(4u, a.p->num_priors);
  ASSERT_EQ(0, a.set(30, 30, {2, 3}, {}, false));  // max equal to min: no max box
  EXPECT_EQ((std::vector<float>{1, 2, 3}), a.list());
  EXPECT_EQ(3u, a.p->num_priors);
  // Even an empty ratio list keeps the leading 1; with the max box that makes 2 priors.
  ASSERT_EQ(0, a.set(30, 60, {}, {}, true));
  EXPECT_EQ(2u, a.p->num_priors);
}

// Each row is tried on a record that already holds a good setting. A refusal must change none of
// it, and the record must still work in the forward afterwards.
TEST(PriorBox, RefusedSettingsLeaveTheRecordWhole) {
  struct Row {
    const char *what;
    std::vector<float> ratios, vars;
    bool flip;
    int status;
  };
  // Repeats are judged on the expanded list: with flip, 2 and 0.5 bring in 0.5 and 2 again, while
  // without flip 1, 2, 0.5 are all distinct. The accepted variance counts seen in these tests are
  // 0, 1 and 4, and values must not be negative.
  const Row rows[] = {
      {"ratio 1 repeats the leading 1", {1}, {}, false, 7},
      {"2 and 0.5 with flip repeat a reciprocal", {2, 0.5f}, {}, true, 7},
      {"2 and 0.5 without flip", {2, 0.5f}, {}, false, 0},
      {"variance count 2", {2}, {0.1f, 0.2f}, true, 7},
      {"variance count 5", {2}, {0.1f, 0.1f, 0.2f, 0.2f, 0.3f}, true, 7},
      {"negative variance", {2}, {0.1f, -0.1f, 0.2f, 0.2f}, true, 7},
      {"four variances", {3}, {0.1f, 0.1f, 0.2f, 0.2f}, true, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Prior prior;
    // The starting setting differs from the tried one in min, max and, for the refused rows, the
    // ratio or variance list, so a partial update shows in one of the checks below.
    ASSERT_EQ(0, prior.set(30, 60, {2}, {0.1f}, true));
    const std::vector<float> before = prior.list();
    EXPECT_EQ(r.status, prior.set(20, 80, r.ratios, r.vars, r.flip));
    if (r.status) {
      // A list replaced without its prior count would make forward write past its output.
      EXPECT_EQ(before, prior.list());
      EXPECT_EQ(4u, prior.p->num_priors);
      EXPECT_EQ(30.0f, prior.p->min_size);
      EXPECT_EQ(1u, prior.p->variance_count);
      int status;
      // Running the forward shows that list and prior count still agree: 2 x 2 cells with 4 priors
      // need 64 values per row, which is what generate sizes from num_priors.
      generate<float>(prior, 2, 2, 100, 100, &status);
      EXPECT_EQ(0, status);
    }
  }
  // An empty variance list is not an error: the record gets a single default of 0.1.
  Prior zero;
  ASSERT_EQ(0, zero.set(30, 0, {}, {}, false));
  EXPECT_EQ(1u, zero.p->variance_count);
  EXPECT_EQ(0.1f, zero.p->variances[0]);
}

// Compares with exact equality, so the expected values must be formed with the same float and
// double steps as the operator's. Rearranging the arithmetic below can change the last bit and
// fail the test.
TEST(PriorBox, WorkedCells) {
  // Wf 2 x Hf 3 on a 300 x 300 image: steps 150 and 100, first centre (75, 50).
  Prior prior;
  ASSERT_EQ(0, prior.set(30, 60, {2}, {0.1f, 0.1f, 0.2f, 0.2f}, true));
  int status;
  const std::vector<float> out = generate<float>(prior, 2, 3, 300, 300, &status);
  ASSERT_EQ(0, status);
  // Half the side of the max box, sqrt(30 * 60) = 42.43, so about 21.21. The root is taken in
  // float and only then widened.
  const double m = double(sqrtf(1800.0f)) * 0.5;
  const float r2 = sqrtf(2.0f), rh = sqrtf(0.5f);
  // A ratio box takes its width from min_size times the root and its height from max_size over the
  // root. Ratio 2 gives 42.43 x 42.43 and ratio 0.5 gives 21.21 x 84.85; these are the halves.
  const double a2 = double(30.0f * r2) * 0.5, b2 = double(60.0f / r2) * 0.5;
  const double ah = double(30.0f * rh) * 0.5, bh = double(60.0f / rh) * 0.5;
  // A cell holds 16 values: the min square, the max square, then ratios 2 and 0.5, each as left,
  // top, right, bottom over the image size. The min square spans 75 - 15 = 60 to 90 across and 35
  // to 65 down.
  const std::vector<float> first_cell = {
      f(60 / 300.0),        f(35 / 300.0),        f(90 / 300.0),        f(65 / 300.0),
      f((75 - m) / 300),    f((50 - m) / 300),    f((75 + m) / 300),    f((50 + m) / 300),
      f((75 - a2) / 300),   f((50 - b2) / 300),   f((75 + a2) / 300),   f((50 + b2) / 300),
      f((75 - ah) / 300),   f((50 - bh) / 300),   f((75 + ah) / 300),   f((50 + bh) / 300)};
  EXPECT_EQ(first_cell, std::vector<float>(out.begin(), out.begin() + 16));
  EXPECT_FLOAT_EQ(0.2f, out[0]);
  // Second cell of the first row: centre (225, 50); last cell: centre (225, 250).
  EXPECT_EQ(f(210 / 300.0), out[16]);
  // Cells run along the width first, so the last of six starts at 5 * 16 = 80, and index 81 is its
  // top edge, 250 - 15 = 235.
  EXPECT_EQ(f(235 / 300.0), out[(2 * 3 - 1) * 16 + 1]);
  const size_t row = 2 * 3 * 4 * 4;
  // The variance row repeats the four values for each box: 0.1 for the first two coordinates, 0.2
  // for the other two.
  for (size_t i = 0; i < row; ++i) EXPECT_EQ((i % 4 < 2 ? 0.1f : 0.2f), out[row + i]) << i;

  // The double output keeps the values as formed.
  const std::vector<double> wide = generate<double>(prior, 2, 3, 300, 300, &status);
  ASSERT_EQ(0, status);
  EXPECT_EQ((75 - m) / 300, wide[4]);
  // Variances are kept as float, so the double output holds the widened 0.2f and not the double
  // 0.2.
  EXPECT_EQ(double(0.2f), wide[row + 2]);

  // Without max_size the ratio boxes have height 0: they take it from max_size.
  Prior flat;
  ASSERT_EQ(0, flat.set(30, 0, {2}, {}, true));
  const std::vector<float> thin = generate<float>(flat, 1, 1, 300, 300, &status);
  // Three priors in one cell give 12 values per row. With no max box the second box, at index 4,
  // is already the one of ratio 2, so 5 and 7 are its top and bottom.
  ASSERT_EQ(12u * 2, thin.size());
  EXPECT_EQ(thin[5], thin[7]);
  EXPECT_EQ(f(150 / 300.0), thin[5]);
  EXPECT_EQ(0.1f, thin[12]);  // one default variance fills the row
  EXPECT_EQ(0.1f, thin[23]);
}

TEST(PriorBox, ClipRaisesAndLowersIntoTheUnitRange) {
  Prior prior;
  // A 200 wide box centred at 50 on a 100 wide image runs from -50 to 150, that is -0.5 to 1.5
  // before clipping.
  ASSERT_EQ(0, prior.set(200, 0, {}, {}, false, true));
  int status;
  const std::vector<float> out = generate<float>(prior, 1, 1, 100, 100, &status);
  ASSERT_EQ(0, status);
  EXPECT_EQ((std::vector<float>{0, 0, 1, 1}), std::vector<float>(out.begin(), out.begin() + 4));
  // The forward reads the flag from the record at each call, so changing the field is enough to
  // compare the same boxes unclipped.
  prior.p->clip = 0;
  const std::vector<float> raw = generate<float>(prior, 1, 1, 100, 100, &status);
  EXPECT_EQ(-0.5f, raw[0]);
  EXPECT_EQ(1.5f, raw[2]);
}

TEST(PriorBox, ChecksAndRefusals) {
  Prior prior;
  ASSERT_EQ(0, prior.set(30, 60, {2}, {}, true));
  yew_x86_tensor_desc feature, image, out, past, half;
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 2, 3, 8, 1, &feature));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 300, 300, 3, 1, &image));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_3d(kF32, 2 * 3 * 4 * 4, 2, 1, &out));
  // One value longer than the 96 per row that 6 cells with 4 priors produce; the check wants the
  // exact size, not merely enough room.
  ASSERT_EQ(0, yew_x86_tensor_desc_set_3d(kF32, 2 * 3 * 4 * 4 + 1, 2, 1, &past));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(91, 2, 3, 8, 1, &half));
  EXPECT_EQ(0, yew_x86_prior_box_check(prior.p, &feature, &image, &out));
  EXPECT_EQ(7, yew_x86_prior_box_check(prior.p, &feature, &image, &past));
  EXPECT_EQ(7, yew_x86_prior_box_check(prior.p, &half, &image, &out));
  EXPECT_EQ(7, yew_x86_prior_box_check(nullptr, &feature, &image, &out));
  int64_t ndims = 0, dims[3] = {};
  EXPECT_EQ(0, yew_x86_prior_box_output_shape(prior.p, &feature, &image, &ndims, dims));
  EXPECT_EQ(3, ndims);
  EXPECT_EQ(96, dims[0]);
  EXPECT_EQ(2, dims[1]);
  // Both result pointers may be null, but a null feature descriptor is refused.
  EXPECT_EQ(0, yew_x86_prior_box_output_shape(prior.p, &feature, &image, nullptr, nullptr));
  EXPECT_EQ(7, yew_x86_prior_box_output_shape(prior.p, nullptr, &image, &ndims, dims));
  // Any non-null address passes as the context here. Unlike the forward, which generate calls with
  // a null context, check_args insists on one.
  const int ctx = 0;
  EXPECT_EQ(0, yew_x86_prior_box_check_args(&ctx, prior.p, &feature, &image, &out));
  EXPECT_EQ(7, yew_x86_prior_box_check_args(nullptr, prior.p, &feature, &image, &out));

  // The forward refuses an output that does not hold what it would write.
  int status;
  // Sizes off by one box either way, 100 and 92 instead of 96, are refused; the short one would
  // otherwise be overrun.
  generate<float>(prior, 2, 3, 300, 300, &status, 4);
  EXPECT_EQ(7, status);
  generate<float>(prior, 2, 3, 300, 300, &status, -4);
  EXPECT_EQ(7, status);
  std::vector<uint16_t> h(96 * 2);
  ASSERT_EQ(0, yew_x86_tensor_desc_set_3d(91, 96, 2, 1, &past));
  // The shapes agree here, so the type is what is left to object to, and the forward answers 1
  // where the check answered 7.
  EXPECT_EQ(1, yew_x86_prior_box_forward(nullptr, prior.p, h.data(), &half, &image, h.data(), &past,
                                         h.data()));
  Prior empty;  // created but never set: no lists
  EXPECT_EQ(7, yew_x86_prior_box_check(empty.p, &feature, &image, &out));
}

TEST(PriorBox, GetAndCopy) {
  Prior prior, other;
  ASSERT_EQ(0, prior.set(30, 60, {2, 3}, {0.1f, 0.1f, 0.2f, 0.2f}, true, true));
  float ratios[4] = {}, vars[4] = {}, min, max;
  uint64_t nr = 0, nv = 0;
  bool flip, clip;
  ASSERT_EQ(0, yew_x86_prior_box_param_get(prior.p, &min, &max, ratios, &nr, vars, &nv, &flip, &clip));
  // The getter returns the ratios as they were given, 2 and 3, not the five entries of the
  // expanded list, so room for the caller's own count is enough.
  EXPECT_EQ(2u, nr);
  EXPECT_EQ(2.0f, ratios[0]);
  EXPECT_EQ(3.0f, ratios[1]);
  EXPECT_EQ(4u, nv);
  EXPECT_EQ(0.2f, vars[3]);
  EXPECT_TRUE(flip && clip);
  EXPECT_EQ(7, yew_x86_prior_box_param_get(prior.p, nullptr, nullptr, ratios, nullptr, nullptr,
                                           nullptr, nullptr, nullptr));
  // The target first gets a shorter list and a single variance, so the copy has to replace its
  // lists and their counts.
  ASSERT_EQ(0, other.set(10, 0, {}, {}, false));
  ASSERT_EQ(0, yew_x86_prior_box_param_copy(prior.p, other.p));
  EXPECT_EQ(prior.list(), other.list());
  EXPECT_EQ(prior.p->num_priors, other.p->num_priors);
  EXPECT_EQ(4u, other.p->variance_count);
  EXPECT_EQ(7, yew_x86_prior_box_param_copy(nullptr, other.p));
  EXPECT_EQ(7, yew_x86_prior_box_param_create(nullptr));
  // Destroying null succeeds here, while the proposal record's destroy below answers 7 for it.
  EXPECT_EQ(0, yew_x86_prior_box_param_destroy(nullptr));
}

// Covers shapes and argument checks only; no proposal is computed.
TEST(RpnProposal, ShapesAndChecks) {
  yew_x86_rpn_proposal_param *p = nullptr;
  ASSERT_EQ(0, yew_x86_rpn_proposal_param_create(&p));
  ASSERT_EQ(0, yew_x86_rpn_proposal_param_set(p, 6000, 300, 16.0f, 0.7f));
  yew_x86_tensor_desc scores, deltas, info, proposals, flat;
  // Nine anchors per position give 18 score channels, two each, and 36 delta channels, four each.
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 38, 50, 18, 1, &scores));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 38, 50, 36, 1, &deltas));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_2d(kF32, 3, 1, &info));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 1, 1, 6, 300, &proposals));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_3d(kF32, 38, 50, 18, &flat));
  struct Row {
    const char *what;
    int64_t post, ratios, scales;
    std::vector<int64_t> proposal, anchor;
  };
  // The proposal shape ends in the post count and the anchor shape's second entry is ratios times
  // scales, so 3 x 5 gives 15.
  const Row rows[] = {
      {"300 proposals, 3 x 3 anchors", 300, 3, 3, {1, 1, 6, 300}, {4, 9, 1, 1}},
      {"one proposal, one anchor", 1, 1, 1, {1, 1, 6, 1}, {4, 1, 1, 1}},
      {"2000 proposals, 3 x 5 anchors", 2000, 3, 5, {1, 1, 6, 2000}, {4, 15, 1, 1}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(0, yew_x86_rpn_proposal_param_set(p, 6000, int32_t(r.post), 16.0f, 0.7f));
    int64_t ndims = 0, pd[4] = {}, ad[4] = {};
    ASSERT_EQ(0, yew_x86_rpn_proposal_output_shape(&scores, p, r.ratios, r.scales, &ndims, pd, ad));
    EXPECT_EQ(4, ndims);
    EXPECT_EQ(r.proposal, std::vector<int64_t>(pd, pd + 4));
    EXPECT_EQ(r.anchor, std::vector<int64_t>(ad, ad + 4));
  }
  // The -1 fill tells dims left alone from dims written.
  int64_t ndims = 0, pd[4] = {-1, -1, -1, -1};
  EXPECT_EQ(0, yew_x86_rpn_proposal_output_shape(&scores, p, 3, 3, &ndims, pd, nullptr));
  EXPECT_EQ(-1, pd[0]);  // one dims pointer alone: no dims written
  EXPECT_EQ(7, yew_x86_rpn_proposal_output_shape(&flat, p, 3, 3, &ndims, pd, pd));
  EXPECT_EQ(7, yew_x86_rpn_proposal_output_shape(&scores, nullptr, 3, 3, &ndims, pd, pd));

  EXPECT_EQ(0, yew_x86_rpn_proposal_check(p, &scores, &deltas, &info, &proposals));
  EXPECT_EQ(7, yew_x86_rpn_proposal_check(p, &flat, &deltas, &info, &proposals));
  EXPECT_EQ(7, yew_x86_rpn_proposal_check(p, &scores, &deltas, nullptr, &proposals));
  yew_x86_tensor_desc other;
  // Same shape as the accepted proposals, so only the element type can cause the refusal.
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF64, 1, 1, 6, 300, &other));
  EXPECT_EQ(7, yew_x86_rpn_proposal_check(p, &scores, &deltas, &info, &other));
  EXPECT_EQ(7, yew_x86_rpn_proposal_param_set(nullptr, 1, 1, 1, 1));
  EXPECT_EQ(0, yew_x86_rpn_proposal_param_destroy(p));
  EXPECT_EQ(7, yew_x86_rpn_proposal_param_destroy(nullptr));
}

}  // namespace
