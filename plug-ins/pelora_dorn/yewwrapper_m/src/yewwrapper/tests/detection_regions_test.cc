// Region pooling, alignment, landmark boxes, point transforms and heat-map peaks through the x86
// backend: torchvision's roi_pool and ps_roi_pool as references, hand fixtures at borders,
// corners and outside the map (the sampling steps are fixed, so the values are exact), and the
// refusals of regions and settings that would read out of bounds.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "detection_test_support.h"
#include "python_reference.h"

namespace yewwrapper_test {
namespace {

// A plane of v = 10 y + x: bilinear sampling reproduces it exactly.
std::vector<float> rampPlanes(int planes, int h, int w) {
  // The planes hold identical numbers, stored plane by plane and row by row. With fewer than ten
  // columns the value names its cell, so 24 can only be row 2, column 4, and an expected value in
  // the hand cases can be read back as a position.
  std::vector<float> v;
  for (int p = 0; p < planes; ++p)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) v.push_back(float(10 * y + x));
  return v;
}

// A fixed seed repeats the same data on each run of a given standard library. The range includes
// negative numbers, so a maximum search that started from 0 would give wrong results in bins
// without a positive value.
std::vector<float> seeded(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float &x : v) x = d(rng);
  return v;
}

// ---------------------------------------------------------------------------------------------
// Against torchvision

const char *kPoolReference = R"PY(
import torch, torchvision
n, c, h, w, r, ph, pw, scale, kind = inputs[0]
shape = (int(n), int(c), int(h), int(w))
x = torch.tensor(inputs[1].reshape(shape))
rois = torch.tensor(inputs[2].reshape(int(r), 5))
op = torchvision.ops.roi_pool
if kind == 1:
    # Position-sensitive regions end one past x2 and y2 here; torchvision ends them at x2, y2.
    op = torchvision.ops.ps_roi_pool
    rois[:, 3:5] += 1
outputs.append(op(x, rois, (int(ph), int(pw)), float(scale)).numpy())
)PY";

struct PoolCase {
  const char *label;
  int n, c, h, w;
  std::vector<float> rois;  // rows of batch, x1, y1, x2, y2
  // Pooled height comes before pooled width here and in the list passed to the Python script,
  // while the layer settings name the width first.
  int ph, pw;
  float scale;
};

TEST(RegionPooling, MaxPoolingMatchesTorchvision) {
  // The first case mixes an ordinary region, a fractional one, a single point and one that leaves
  // the map on every side: scaled by 0.5, its corners run from (-2, -1.5) to (10, 15) on a map 9
  // wide and 7 high. The regions alternate between images, so the batch index matters as well.
  const std::vector<PoolCase> cases = {
      {"two images, scale 0.5, odd map", 2, 3, 7, 9,
       {0, 0, 0, 8, 6, 1, 2.4f, 1.6f, 10.2f, 9.8f, 1, 5, 3, 5, 3, 0, -4, -3, 20, 30}, 2, 3, 0.5f},
      {"region past the map, pooled 3 x 3", 1, 2, 5, 6, {0, 3, 2, 40, 30, 0, 0, 0, 0, 0}, 3, 3, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    const int R = int(c.rois.size() / 5);
    LayerNetRun run;
    // The settings are built as text, and std::to_string writes a float with six decimals. Scales
    // such as 0.5 survive that unchanged; one with more decimals would reach the layer rounded and
    // differ from the scale given to the reference.
    ASSERT_EQ(loadNet(run, input("f", c.n, c.c, c.h, c.w) + input("r", R, 5, 1, 1) +
                               layer("ROIPooling", {"f", "r"}, {"o"},
                                     "roi_pooling_param { pooled_w: " + std::to_string(c.pw) +
                                         " pooled_h: " + std::to_string(c.ph) +
                                         " spatial_scale: " + std::to_string(c.scale) + " }")),
              Stage::Ready);
    const std::vector<float> f = seeded(size_t(c.n * c.c * c.h * c.w), 3);
    run.setInput("f", f);
    run.setInput("r", c.rois);
    ASSERT_TRUE(run.forward());
    // The script unpacks the first list by position, so its order must stay n, c, h, w, regions,
    // pooled height, pooled width, scale, kind. Kind 0 selects roi_pool.
    const auto ref = yew_x86_test::pythonReference(
        kPoolReference, {{double(c.n), double(c.c), double(c.h), double(c.w), double(R),
                          double(c.ph), double(c.pw), double(c.scale), 0},
                         yew_x86_test::Values(f.begin(), f.end()),
                         yew_x86_test::Values(c.rois.begin(), c.rois.end())});
    ASSERT_EQ(ref.size(), 1u);
    const std::vector<float> got = run.read("o");
    ASSERT_EQ(got.size(), ref[0].size());
    // A maximum is a copy of one input value, so the results should agree to within float
    // rounding. The averaging test needs a tolerance of 1e-5 instead, because its sums may be
    // rounded differently.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], float(ref[0][i])) << i;
  }
}

TEST(RegionPooling, PositionSensitiveAverageMatchesTorchvision) {
  const std::vector<PoolCase> cases = {
      // torchvision places its bins by other rules (it rounds the scaled corners, and its
      // regions end at x2, y2): only a region on whole bins from the map corner agrees. The
      // bin rules themselves are checked on hand values below.
      {"group 2, two outputs, scale 1", 1, 8, 6, 7, {0, 0, 0, 5, 4}, 2, 2, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    const int R = int(c.rois.size() / 5);
    // Eight channels over 2 x 2 bins leave two outputs. The division must come out even, and since
    // pw alone is passed as group_size, ph has to equal pw in every case here.
    const int outDim = c.c / (c.ph * c.pw);
    LayerNetRun run;
    ASSERT_EQ(loadNet(run, input("f", c.n, c.c, c.h, c.w) + input("r", R, 5, 1, 1) +
                               layer("PSROIPooling", {"f", "r"}, {"o"},
                                     "psroi_pooling_param { output_dim: " +
                                         std::to_string(outDim) + " group_size: " +
                                         std::to_string(c.pw) + " spatial_scale: " +
                                         std::to_string(c.scale) + " }")),
              Stage::Ready);
    const std::vector<float> f = seeded(size_t(c.n * c.c * c.h * c.w), 5);
    run.setInput("f", f);
    run.setInput("r", c.rois);
    ASSERT_TRUE(run.forward());
    // Kind 1 selects ps_roi_pool and adds one to x2 and y2, so the region from (0, 0) to (5, 4)
    // covers six columns and five rows for torchvision too.
    const auto ref = yew_x86_test::pythonReference(
        kPoolReference, {{double(c.n), double(c.c), double(c.h), double(c.w), double(R),
                          double(c.ph), double(c.pw), double(c.scale), 1},
                         yew_x86_test::Values(f.begin(), f.end()),
                         yew_x86_test::Values(c.rois.begin(), c.rois.end())});
    ASSERT_EQ(ref.size(), 1u);
    const std::vector<float> got = run.read("o");
    ASSERT_EQ(got.size(), ref[0].size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], ref[0][i], 1e-5) << i;
  }
}

// ---------------------------------------------------------------------------------------------
// Hand fixtures with exact values

struct HandCase {
  // A case is a complete network whose checked top must be called "o", the inputs to set by name,
  // and the exact values expected in that top.
  const char *label;
  std::string net;
  std::vector<std::pair<std::string, std::vector<float>>> inputs;
  std::vector<float> want;
};

void runHandCases(const std::vector<HandCase> &cases) {
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    LayerNetRun run;
    // A fatal assertion returns from this helper alone: the remaining cases are skipped, but the
    // calling test goes on with whatever follows the call.
    ASSERT_EQ(loadNet(run, c.net), Stage::Ready);
    for (const auto &in : c.inputs) run.setInput(in.first, in.second);
    ASSERT_TRUE(run.forward());
    // The vectors are compared exactly, in size and in value. That works because the fixtures lead
    // to results that float represents exactly, such as 5.5 or 251.5, and a new fixture has to
    // keep to that.
    EXPECT_EQ(run.read("o"), c.want);
  }
}

std::string regionNet(const std::string &type, int n, int c, int h, int w, int R, int values,
                      const std::string &settings) {
  // The regions form the batch dimension of "r", with four or five values as channels. Five values
  // begin with the image index; four leave it out.
  return input("f", n, c, h, w) + input("r", R, values, 1, 1) +
         layer(type, {"f", "r"}, {"o"}, settings);
}

TEST(RegionAlign, GridEdgesCornersAndClampedReads) {
  // One row [1, 2, 3, 8, 7]: the bins of an integer region share their boundary column.
  const std::vector<float> row = {1, 2, 3, 8, 7};
  // The map is one row of five columns, so the results depend on x alone. In the first case the
  // bins take the maximum of 1, 2, 3 and of 3, 8, 7, both reading column 2. In the second, the end
  // at 2.5 lies halfway between 3 and 8 and gives 5.5. The coordinates near 1e20 do not fit any
  // built-in integer index, so they have to be bounded while still floats.
  auto net = [](int pw) {
    return regionNet("ROIAlign", 1, 1, 1, 5, 1, 5,
                     "roi_align_param { pooled_w: " + std::to_string(pw) + " pooled_h: 1 }");
  };
  runHandCases({
      {"integer region: columns 0..2 and 2..4", net(2), {{"f", row}, {"r", {0, 0, 0, 4, 0}}}, {3, 8}},
      {"fractional ends interpolate", net(1), {{"f", row}, {"r", {0, 0.5f, 0, 2.5f, 0}}}, {5.5f}},
      {"left of the map repeats column 0", net(1), {{"f", row}, {"r", {0, -10, 0, -6, 0}}}, {1}},
      {"far right repeats the last column", net(2), {{"f", row}, {"r", {0, 1e20f, 0, 3e20f, 0}}}, {7, 7}},
  });
}

TEST(RegionPooling, PositionSensitiveBins) {
  // Four channels serve one output with 2 x 2 bins, so a map of n images has 4 * n planes, which
  // is the count that the ramps helper fills.
  auto net = [](int n, int h, int w, int R, float scale, float roiScale) {
    return regionNet("PSROIPooling", n, 4, h, w, R, 5,
                     "psroi_pooling_param { output_dim: 1 group_size: 2 spatial_scale: " +
                         std::to_string(scale) + " roi_scale: " + std::to_string(roiScale) + " }");
  };
  auto ramps = [](int n, int h, int w) {
    std::vector<float> v;
    // The value encodes row, column and image: 1251.5 is image 1, mean row 2.5, mean column 1.5.
    // The four channels of an image are equal, so these cases pin down the bin positions, while
    // the random planes of the torchvision comparison also tell channels apart.
    for (int p = 0; p < 4 * n; ++p)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) v.push_back(float(100 * y + x + 1000 * (p / 4)));
    return v;
  };
  // In the first case the two-column bins have mean columns 1.5 and 3.5 and the two-row bins mean
  // rows 2.5 and 4.5, hence 251.5 to 453.5. At half scale the ends are (9 + 1) * 0.5 = 5 and (11 +
  // 1) * 0.5 = 6, the same cells as before, read from the second image.
  runHandCases({
      // Columns 1..4 and rows 2..5: bins of two, each cell reading its own channel.
      {"bins end one past x2 and y2", net(1, 6, 7, 1, 1, 1),
       {{"f", ramps(1, 6, 7)}, {"r", {0, 1, 2, 4, 5}}}, {251.5f, 253.5f, 451.5f, 453.5f}},
      {"second image, half scale", net(2, 6, 7, 1, 0.5f, 1),
       {{"f", ramps(2, 6, 7)}, {"r", {1, 2, 4, 9, 11}}}, {1251.5f, 1253.5f, 1451.5f, 1453.5f}},
      // Centre 2.5, half side 1.25: columns and rows 1..4.
      {"roi_scale 0.5 halves the region about its centre", net(1, 6, 7, 1, 1, 0.5f),
       {{"f", ramps(1, 6, 7)}, {"r", {0, 0, 0, 5, 5}}}, {151.5f, 153.5f, 351.5f, 353.5f}},
      {"zero-area bins outside the map give 0", net(1, 6, 7, 1, 1, 1),
       {{"f", ramps(1, 6, 7)}, {"r", {0, 30, 30, 40, 40}}}, {0, 0, 0, 0}},
  });
}

TEST(RegionAlign, PositionSensitiveSamples) {
  auto net = [](int samples, int outDim) {
    return regionNet("PSROIAlignPooling", 1, outDim, 5, 5, 1, 5,
                     "psroi_align_pooling_param { spatial_scale: 1 output_dim: " +
                         std::to_string(outDim) + " group_size: 1 sample_num: " +
                         std::to_string(samples) + " }");
  };
  // The expected 22 is the ramp at row 2, column 2, the middle of a region that runs from 0 to one
  // past 3. On a linear ramp, samples placed evenly about that point average to the same number,
  // so one sample and four agree. With no samples the result must be 0 and not a division by zero.
  const std::vector<float> region = {0, 0, 0, 3, 3};
  runHandCases({
      {"one sample at the bin centre", net(1, 1), {{"f", rampPlanes(1, 5, 5)}, {"r", region}}, {22}},
      {"four samples average to the centre", net(2, 1), {{"f", rampPlanes(1, 5, 5)}, {"r", region}}, {22}},
      {"no samples write zeros", net(0, 2), {{"f", rampPlanes(2, 5, 5)}, {"r", region}}, {0, 0}},
  });
}

TEST(RegionAlign, BilinearPoolingMaximumAndAverage) {
  const std::vector<float> ramp = rampPlanes(1, 6, 6);
  // The four results 11, 13, 31 and 33 are the ramp at rows and columns 1 and 3, the centres of
  // bins two cells wide.
  auto maxNet = [](int values) {
    return regionNet("ROIAlignPooling", 1, 1, 6, 6, 1, values,
                     "roi_align_pooling_param { pooled_w: 2 pooled_h: 2 sample_num: 1 }");
  };
  // The same n sets the number of images and of regions, because regions with four values carry no
  // batch index and are paired with the images by position.
  auto podNet = [](int n, int values, int pooled) {
    const std::string p = std::to_string(pooled);
    return regionNet("ROIAlignPoolingPod", n, 1, 4, 4, n, values,
                     "roi_align_pooling_pod_param { pooled_w: " + p + " pooled_h: " + p +
                         " sample_num: 1 }");
  };
  // Each image is filled with its own constant, 1, 2 or 3, so the output shows directly which
  // image a region was read from.
  std::vector<float> items;
  for (int b = 0; b < 3; ++b) items.insert(items.end(), 16, float(b + 1));
  runHandCases({
      {"one sample per bin, offset from the clamped start", maxNet(5),
       {{"f", ramp}, {"r", {0, 0, 0, 3, 3}}}, {11, 13, 31, 33}},
      {"bins wholly outside the map give 0", maxNet(5), {{"f", ramp}, {"r", {0, 50, 50, 60, 60}}},
       {0, 0, 0, 0}},
      {"average: region (0, 0, 2, 2) samples (1, 1)", podNet(1, 5, 1),
       {{"f", rampPlanes(1, 4, 4)}, {"r", {0, 0, 0, 2, 2}}}, {11}},
      {"four values per region: region r reads item r", podNet(3, 4, 1),
       {{"f", items}, {"r", {0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2}}}, {1, 2, 3}},
  });
}

TEST(RegionAlign, MaskPoolingHalvesAndMasks) {
  std::vector<float> peak(36, 1.0f);
  // The single high cell lies at row 2, column 2, the centre of the region used below; the other
  // cells are 1. If the mask covers the centre, the maximum drops from 100 to 1.
  peak[2 * 6 + 2] = 100;
  auto net = [](int half, float mask) {
    return regionNet("ROIMaskPooling", 1, 1, 6, 6, 1, 5,
                     "roi_mask_pooling_param { pooled_w: 1 pooled_h: 1 half_part: " +
                         std::to_string(half) + " mask_scale: " + std::to_string(mask) + " }");
  };
  const std::vector<float> region = {0, 0, 0, 3, 3};
  // The ramp maximum is found at the last row and column the window reaches, so the results give
  // its limits: 44 for the whole window, 42 when x stops at the centre column 2, and 24 when y
  // stops at the centre row 2.
  runHandCases({
      {"whole window", net(0, 0), {{"f", rampPlanes(1, 6, 6)}, {"r", region}}, {44}},
      {"left half keeps x up to the centre", net(1, 0), {{"f", rampPlanes(1, 6, 6)}, {"r", region}},
       {42}},
      {"upper half keeps y up to the centre", net(3, 0), {{"f", rampPlanes(1, 6, 6)}, {"r", region}},
       {24}},
      {"no mask keeps the central peak", net(0, 0), {{"f", peak}, {"r", region}}, {100}},
      {"a mask blanks the centre", net(0, 0.5f), {{"f", peak}, {"r", region}}, {1}},
  });
}

TEST(RegionPoints, TransformsLandmarkBoxesAndHeatMaps) {
  // Both layer types take the same two inputs and the same pooled size. The rectangle used below
  // is 100 wide and 200 high, so one pooled step is 10 in x and 20 in y: (5, 5) maps to (150,
  // 200), and the inverse transform leads back.
  auto transform = [](const char *type, const char *section) {
    return input("f", 1, 2, 1, 1) + input("r", 1, 4, 1, 1) +
           layer(type, {"f", "r"}, {"o"},
                 std::string(section) + " { roi_pooled_h: 10 roi_pooled_w: 10 }");
  };
  // One item is 106 points stored as x, y pairs, 212 values in all. The second item stays zero, so
  // its expected box is empty and shows that the batch index is still written.
  std::vector<float> marks(2 * 212, 0.0f);
  auto at = [&](int b, int point, float x, float y) {
    marks[size_t(b * 212 + 2 * point)] = x;
    marks[size_t(b * 212 + 2 * point + 1)] = y;
  };
  // Item 0: mouth 20 x 10 around (20, 45); first eye 20 x 10 around (-10, 5).
  at(0, 84, 10, 0);
  at(0, 90, 30, 0);
  at(0, 87, 0, 40);
  at(0, 93, 0, 50);
  at(0, 33, -20, 0);
  at(0, 52, -10, 0);
  at(0, 55, 10, 0);
  at(0, 73, 0, 10);
  // The layer needs its three tops even though the shared runner reads just the first. The height
  // limit is left at its default of 256, so the cut at 32 can only come from max_width.
  const std::string align = input("f", 2, 212, 1, 1) +
                            layer("AlignmentToRoi", {"f"}, {"o", "eye1", "eye2"},
                                  "alignment_to_roi_param { max_width: 32 }");
  // Two maps of 4 rows by 5 columns, addressed as row * 5 + column, the second starting at index
  // 20. Its equal peaks are at (row 1, column 1) and (row 3, column 0), so the later one would win
  // if the search accepted ties.
  std::vector<float> maps(2 * 4 * 5, 0.0f);
  maps[2 * 5 + 3] = 9;                  // map 0: single peak at column 3, row 2
  maps[20 + 1 * 5 + 1] = 4;             // map 1: two equal peaks, the first wins
  maps[20 + 3 * 5 + 0] = 4;
  // These values lie below -1e6, where the maximum search starts. No cell exceeds it, so the
  // expected score is -1e6 itself, reported at the centre of the first cell.
  std::vector<float> floor(2 * 4 * 5, -2e6f);
  const std::string heat = input("f", 1, 2, 4, 5) +
                           layer("HeatMap2Coord", {"f"}, {"o"},
                                 "heatmap_param { coord_h: 4 coord_w: 5 }");
  // The mouth box is a square of half side 15 about (20, 45), which is 1.5 times the longer side
  // of 20. It spans 5 to 35 in x, cut to 32, and 30 to 60 in y. Peak positions are cell centres,
  // so column 3, row 2 is reported as 3.5, 2.5.
  runHandCases({
      {"pooled frame into the image", transform("ROITransform", "roi_transform_param"),
       {{"f", {5, 5}}, {"r", {100, 100, 200, 300}}}, {150, 200}},
      {"image into the pooled frame", transform("MainTransform", "main_transform_param"),
       {{"f", {150, 200}}, {"r", {100, 100, 200, 300}}}, {5, 5}},
      {"mouth boxes clipped to max_width, batch index first", align, {{"f", marks}},
       {0, 5, 30, 32, 60, 1, 0, 0, 0, 0}},
      {"peaks: first maximum in row-major order", heat, {{"f", maps}}, {3.5f, 2.5f, 9, 1.5f, 1.5f, 4}},
      {"nothing above the search floor: the first cell", heat, {{"f", floor}},
       {0.5f, 0.5f, -1e6f, 0.5f, 0.5f, -1e6f}},
  });
  LayerNetRun run;
  ASSERT_EQ(loadNet(run, align), Stage::Ready);
  run.setInput("f", marks);
  ASSERT_TRUE(run.forward());
  // The eye box has a half side of 12 about (-10, 5), so it runs from -22 to 2 in x and from -7 to
  // 17 in y. Negative corners are raised to 0, which leaves 0, 0, 2, 17 after the batch index.
  EXPECT_EQ(run.read("eye1"), std::vector<float>({0, 0, 0, 2, 17, 1, 0, 0, 0, 0}));
}

// ---------------------------------------------------------------------------------------------
// Refusals

struct RefusalCase {
  const char *label;
  std::string net;
  Stage stage;  // where the network stops; Ready: its forward fails with status 7
  // Left empty for networks that stop before they are ready, since no forward pass is run for
  // them.
  std::vector<std::pair<std::string, std::vector<float>>> inputs;
};

TEST(RegionRefusals, ShortRegionsForeignBatchesAndBadSettings) {
  const std::string roiPool = "roi_pooling_param { pooled_w: 2 pooled_h: 2 }";
  const std::string psAlign =
      "psroi_align_pooling_param { spatial_scale: 1 output_dim: 2 group_size: 2 }";
  // A map of two images has the valid indices 0 and 1, so 2 is the first one past the end. Reading
  // it would go beyond the map's data.
  const std::vector<float> outside = {2, 0, 0, 1, 1};  // batch 2 of a two-image map
  const std::vector<float> lastImage = {1.9f, 0, 0, 1, 1};
  const std::vector<float> negative = {-1, 0, 0, 1, 1};
  // Builds a case that loads normally and fails in the forward pass, because the batch index is
  // input data and not known while loading. The map is a constant 0.5, as its values play no part.
  // The layer type doubles as the label.
  auto forward = [&](const char *type, const std::string &settings, int c,
                     const std::vector<float> &region) {
    return RefusalCase{type, regionNet(type, 2, c, 4, 4, 1, 5, settings), Stage::Ready,
                       {{"f", std::vector<float>(size_t(2 * c * 16), 0.5f)}, {"r", region}}};
  };
  // The position-sensitive layers need output_dim * group_size squared channels, here 2 * 4 = 8.
  // Pooling is refused with 7, while the aligned variant is refused with 9 as well. In the last
  // case three regions without a batch index face two images, so the third has no image to read.
  std::vector<RefusalCase> cases = {
      {"ROIPooling, four values per region", regionNet("ROIPooling", 1, 1, 4, 4, 1, 4, roiPool),
       Stage::Load, {}},
      {"ROIAlign, four values", regionNet("ROIAlign", 1, 1, 4, 4, 1, 4, "roi_align_param { pooled_w: 1 pooled_h: 1 }"),
       Stage::Load, {}},
      {"ROIAlignPooling, four values", regionNet("ROIAlignPooling", 1, 1, 4, 4, 1, 4, "roi_align_pooling_param { pooled_w: 1 pooled_h: 1 }"),
       Stage::Load, {}},
      {"PSROIPooling, too few channels", regionNet("PSROIPooling", 1, 7, 4, 4, 1, 5, "psroi_pooling_param { output_dim: 2 group_size: 2 spatial_scale: 1 }"),
       Stage::Load, {}},
      {"PSROIAlignPooling, channel mismatch", regionNet("PSROIAlignPooling", 1, 9, 4, 4, 1, 5, psAlign),
       Stage::Load, {}},
      {"ROIPooling without its regions", input("f", 1, 1, 4, 4) + layer("ROIPooling", {"f"}, {"o"}, roiPool),
       Stage::Load, {}},
      {"AlignmentToRoi, 211 values per item", input("f", 1, 211, 1, 1) + layer("AlignmentToRoi", {"f"}, {"a", "b", "c"}, ""),
       Stage::Load, {}},
      {"AlignmentToRoi, two tops", input("f", 1, 212, 1, 1) + layer("AlignmentToRoi", {"f"}, {"a", "b"}, ""),
       Stage::Load, {}},
      {"ROITransform, three values per rect", input("f", 1, 2, 1, 1) + input("r", 1, 3, 1, 1) + layer("ROITransform", {"f", "r"}, {"o"}, ""),
       Stage::Load, {}},
      {"PriorBox, five aspect ratios", input("f", 1, 1, 2, 2) + input("i", 1, 3, 8, 8) + layer("PriorBox", {"f", "i"}, {"o"}, "prior_box_param { min_size: 2 aspect_ratio: 2 aspect_ratio: 3 aspect_ratio: 4 aspect_ratio: 5 aspect_ratio: 6 }"),
       Stage::Load, {}},
      {"PriorBox, five variances", input("f", 1, 1, 2, 2) + input("i", 1, 3, 8, 8) + layer("PriorBox", {"f", "i"}, {"o"}, "prior_box_param { min_size: 2 variance: 0.1 variance: 0.1 variance: 0.1 variance: 0.1 variance: 0.1 }"),
       Stage::Load, {}},
      {"PoolingSpecific, requested width 0", input("f", 1, 1, 7, 7) + layer("PoolingSpecific", {"f"}, {"o"}, "pooling_specific_param { pool: MAX spe_w: 0 spe_h: 3 }"),
       Stage::Load, {}},
      {"PoolingSpecific computes nothing here", input("f", 1, 1, 7, 7) + layer("PoolingSpecific", {"f"}, {"o"}, "pooling_specific_param { pool: MAX spe_w: 3 spe_h: 3 }"),
       Stage::Reshape, {}},
      forward("ROIPooling", roiPool, 1, outside),
      forward("ROIAlign", "roi_align_param { pooled_w: 1 pooled_h: 1 }", 1, negative),
      forward("PSROIPooling", "psroi_pooling_param { output_dim: 2 group_size: 2 spatial_scale: 1 }", 8, outside),
      forward("PSROIAlignPooling", psAlign, 8, outside),
      forward("ROIAlignPooling", "roi_align_pooling_param { pooled_w: 1 pooled_h: 1 }", 1, outside),
      forward("ROIMaskPooling", "roi_mask_pooling_param { pooled_w: 1 pooled_h: 1 }", 1, outside),
      forward("ROIAlignPoolingPod", "roi_align_pooling_pod_param { pooled_w: 1 pooled_h: 1 }", 1, outside),
      {"Pod, four values: more regions than images", regionNet("ROIAlignPoolingPod", 2, 1, 4, 4, 3, 4, "roi_align_pooling_pod_param { pooled_w: 1 pooled_h: 1 }"),
       Stage::Ready, {{"r", std::vector<float>(12, 1.0f)}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    LayerNetRun run;
    ASSERT_EQ(loadNet(run, c.net), c.stage);
    if (c.stage != Stage::Ready) continue;
    for (const auto &in : c.inputs) run.setInput(in.first, in.second);
    // The status starts at 0, so the 7 checked below must have been written by the failed forward
    // pass.
    int32_t status = 0;
    EXPECT_FALSE(run.forward(&status));
    EXPECT_EQ(status, 7);
  }
  // The last index that truncates into range is accepted.
  LayerNetRun run;
  ASSERT_EQ(loadNet(run, regionNet("ROIAlign", 2, 1, 4, 4, 1, 5, "roi_align_param { pooled_w: 1 pooled_h: 1 }")),
            Stage::Ready);
  run.setInput("f", std::vector<float>(32, 0.5f));
  run.setInput("r", lastImage);
  EXPECT_TRUE(run.forward());
}

TEST(RegionRefusals, MessagesThatOnlyReport) {
  struct Case {
    const char *label;
    std::string net;
    const char *message;
  };
  // These inputs have more values than the layer uses: a sixth value per region, or a ninth
  // channel where eight are needed. They are reported but accepted. The messages are matched
  // character for character, spelling and line end included, so rewording one in the library means
  // changing it here.
  const std::vector<Case> cases = {
      {"ROIAlignPooling with six values",
       regionNet("ROIAlignPooling", 1, 1, 4, 4, 1, 6, "roi_align_pooling_param { pooled_w: 1 pooled_h: 1 }"),
       "The channels of roi must be 5, but actually it is 6.\n"},
      {"Pod with six values",
       regionNet("ROIAlignPoolingPod", 1, 1, 4, 4, 1, 6, "roi_align_pooling_pod_param { pooled_w: 1 pooled_h: 1 }"),
       "When channels = 4, the roi data only have x1, y1, x2, y2, without batch_index.\n"},
      {"PSROIPooling with more channels than cells",
       regionNet("PSROIPooling", 1, 9, 4, 4, 1, 5, "psroi_pooling_param { output_dim: 2 group_size: 2 spatial_scale: 1 }"),
       "The psroi_pooling's input channel is 9, but outptu_dim * pooled_height * pooled_width is 8.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    LayerNetRun run;
    // Capturing has to begin before the load, which is where the message is written, and must be
    // ended before the next case starts another capture. For that reason the stage is stored and
    // checked afterwards, with no assertion in between that could return early.
    testing::internal::CaptureStderr();
    const Stage stage = loadNet(run, c.net);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stage, Stage::Ready);
    // A substring search is used so that other lines on stderr do not matter; on failure the whole
    // captured text is printed.
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace yewwrapper_test
