// Default boxes, detection decoding and region proposals through the x86 backend, against the
// formulas they follow (PriorBox), hand cases (DetectionOutput, suppression at the threshold)
// and a numpy model with torchvision's suppression (proposals).
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "detection_test_support.h"
#include "parameters/rpnproposal_base_param.h"
#include "x86_arm/parameters/rpnproposal_clamped_x86_arm_param.h"
#include "python_reference.h"

namespace yewwrapper_test {
namespace {

// ---------------------------------------------------------------------------------------------
// PriorBox

struct PriorCase {
  const char *label;
  // Feature map width and height, then image width and height, in pixels. Width comes first here,
  // while input() takes height before width.
  int fw, fh, iw, ih;
  // A maxSize of 0 leaves max_size out of the settings. The reference then gives the ratio boxes a
  // height of 0, because their height is derived from the max size.
  float minSize, maxSize;
  std::vector<float> ratios;
  bool flip, clip;
  std::vector<float> variances;
};

// The default boxes, cell by cell. The ratio boxes take their height from the max size, as the
// operator library defines them.
std::vector<float> priorReference(const PriorCase &c) {
  // The leading 1 stands for the min-size square, which is written separately; the loop over the
  // ratios skips it. Ratio 2 with flip gives {1, 2, 0.5}, hence two ratio boxes.
  std::vector<float> ratios = {1.0f};
  for (float r : c.ratios) {
    ratios.push_back(r);
    if (c.flip) ratios.push_back(1.0f / r);
  }
  std::vector<float> boxes;
  // The division is done in float because the image need not be a multiple of the map: 64 pixels
  // over 3 cells is a step of 21.33.
  const float stepW = float(c.iw) / float(c.fw), stepH = float(c.ih) / float(c.fh);
  // Takes a centre and a size in pixels and appends the corners as fractions of the image, x1, y1,
  // x2, y2. Clipping comes after the division, so its limits are 0 and 1 rather than pixel bounds.
  auto put = [&](float cx, float cy, float w, float h) {
    float v[4] = {(cx - w / 2) / c.iw, (cy - h / 2) / c.ih, (cx + w / 2) / c.iw,
                  (cy + h / 2) / c.ih};
    for (float &x : v)
      if (c.clip) x = std::min(std::max(x, 0.0f), 1.0f);
    boxes.insert(boxes.end(), v, v + 4);
  };
  // Rows are the outer loop and columns the inner one. The comparison with the layer goes index by
  // index, so this order and the order of boxes within a cell are part of what is tested.
  for (int i = 0; i < c.fh; ++i)
    for (int j = 0; j < c.fw; ++j) {
      // The centre lies in the middle of the cell: with a step of 30, cell 0 is centred at 15 and
      // cell 1 at 45.
      const float cx = (j + 0.5f) * stepW, cy = (i + 0.5f) * stepH;
      put(cx, cy, c.minSize, c.minSize);
      // The extra square needs a max strictly above the min. For 30 and 60 its side is sqrt(1800)
      // = 42.43; for 8 and 8 there is no such box.
      if (c.maxSize > c.minSize) {
        const float s = std::sqrt(c.minSize * c.maxSize);
        put(cx, cy, s, s);
      }
      for (float r : ratios) {
        if (std::fabs(r - 1.0f) < 1e-6f) continue;
        // With min 30 and max 60, ratio 2 gives 30 x 1.414 = 42.43 wide and 60 / 1.414 = 42.43
        // high, while ratio 0.5 gives 21.21 by 84.85.
        put(cx, cy, c.minSize * std::sqrt(r), c.maxSize / std::sqrt(r));
      }
    }
  // The count is taken before the loop, which appends to the same vector; testing against
  // boxes.size() there would not terminate.
  const size_t n = boxes.size();
  // The second half holds one variance per coordinate. A single value is repeated for all four
  // coordinates and an empty list means 0.1; otherwise four values are needed, as the index runs
  // over i % 4.
  std::vector<float> vars = c.variances.empty() ? std::vector<float>{0.1f} : c.variances;
  for (size_t i = 0; i < n; ++i) boxes.push_back(vars.size() == 1 ? vars[0] : vars[i % 4]);
  return boxes;
}

// Writes the case as layer settings. Max size and variances are left out when unset, so those
// cases also exercise the layer's own defaults against the reference.
std::string priorSettings(const PriorCase &c) {
  std::string s = "prior_box_param { min_size: " + std::to_string(c.minSize);
  if (c.maxSize > 0) s += " max_size: " + std::to_string(c.maxSize);
  for (float r : c.ratios) s += " aspect_ratio: " + std::to_string(r);
  for (float v : c.variances) s += " variance: " + std::to_string(v);
  s += std::string(" flip: ") + (c.flip ? "true" : "false");
  s += std::string(" clip: ") + (c.clip ? "true" : "false");
  return s + " }";
}

TEST(PriorBox, BoxesAndVariancesFollowTheFormula) {
  const std::vector<PriorCase> cases = {
      {"min, max, ratio 2 with flip, clipped", 10, 10, 300, 300, 30, 60, {2}, true, true, {}},
      {"odd map, no max, two ratios, no flip", 3, 5, 64, 48, 20, 0, {2, 3}, false, true,
       {0.1f, 0.1f, 0.2f, 0.2f}},
      {"unclipped boxes leave the image", 2, 2, 32, 32, 40, 50, {0.5f}, true, false, {0.2f}},
      {"max not above min adds no box", 1, 1, 16, 16, 8, 8, {}, true, true, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    LayerNetRun run;
    // The layer needs just the sizes of the map and the image, so neither input is given values
    // before the forward pass.
    const std::string net = input("f", 1, 2, c.fh, c.fw) + input("img", 1, 3, c.ih, c.iw) +
                            layer("PriorBox", {"f", "img"}, {"p"}, priorSettings(c));
    ASSERT_EQ(loadNet(run, net), Stage::Ready);
    const std::vector<float> want = priorReference(c);
    const Dims4 d = run.dims("p");
    // The top has two rows, boxes above variances, and its width is four times the number of
    // boxes, which is half of the reference's flat length.
    EXPECT_EQ(d.w, int64_t(want.size() / 2));
    EXPECT_EQ(d.h, 2);
    ASSERT_TRUE(run.forward());
    const std::vector<float> got = run.read("p");
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-6) << i;
  }
}

TEST(PriorBox, WorkedShapes) {
  // 30/60 with ratio 2 and flip: 4 priors per cell; 19 x 19 with four priors: 5776 values.
  LayerNetRun run;
  // Flip is not set, yet four priors per cell are expected: min, max, ratio 2 and ratio 1/2. The
  // check therefore also fixes flip as on by default. 10 x 10 cells x 4 priors x 4 coordinates
  // makes 1600.
  ASSERT_EQ(loadNet(run, input("f", 1, 1, 10, 10) + input("img", 1, 3, 300, 300) +
                             layer("PriorBox", {"f", "img"}, {"p"},
                                   "prior_box_param { min_size: 30 max_size: 60 aspect_ratio: 2 }")),
            Stage::Ready);
  EXPECT_EQ(run.dims("p").w, 1600);
  // Loads a second network into the same run, so the shape must come from the new map and not from
  // the first load.
  ASSERT_EQ(loadNet(run, input("f", 1, 1, 19, 19) + input("img", 1, 3, 300, 300) +
                             layer("PriorBox", {"f", "img"}, {"p"},
                                   "prior_box_param { min_size: 30 max_size: 60 aspect_ratio: 2 }")),
            Stage::Ready);
  EXPECT_EQ(run.dims("p").w, 19 * 19 * 4 * 4);
}

// ---------------------------------------------------------------------------------------------
// DetectionOutput

const char *kDetectSettings =
    "detection_output_param { num_classes: 2 background_label_id: 0 keep_top_k: 10 "
    "confidence_threshold: 0.1 nms_param { nms_threshold: 0.45 top_k: 10 } }";

// Sized for three priors and two classes: 3 x 4 = 12 offsets, 3 x 2 = 6 scores, and a prior input
// of two rows of 12, boxes first and variances second.
std::string detectNet(const char *settings) {
  return input("loc", 1, 12, 1, 1) + input("conf", 1, 6, 1, 1) + input("pri", 1, 1, 2, 12) +
         layer("DetectionOutput", {"loc", "conf", "pri"}, {"det"}, settings);
}

TEST(DetectionOutput, SuppressesOverlapsKeepsTiesAndMarksTheUnusedRows) {
  LayerNetRun run;
  ASSERT_EQ(loadNet(run, detectNet(kDetectSettings)), Stage::Ready);
  EXPECT_EQ(run.dims("det").w, 7);
  // The planned height is 64 rows although keep_top_k is 10; a row holds the image index, label,
  // score and four corners.
  EXPECT_EQ(run.dims("det").h, 64);
  // Box 1 overlaps box 0 (IoU 0.82); boxes 0 and 2 are apart and share their score.
  const std::vector<float> boxes = {0.1f, 0.1f, 0.3f, 0.3f, 0.12f, 0.1f, 0.32f, 0.3f,
                                    0.6f, 0.6f, 0.9f, 0.9f};
  // Box 1 is box 0 moved by 0.02: the intersection is 0.18 x 0.2 = 0.036 and the union 0.044, far
  // above the 0.45 threshold. One variance quad per box follows the boxes.
  std::vector<float> priors = boxes;
  for (int i = 0; i < 3; ++i) priors.insert(priors.end(), {0.1f, 0.1f, 0.2f, 0.2f});
  run.setInput("loc", std::vector<float>(12, 0.0f));  // decoded boxes are the priors
  // Pairs of background and class 1 scores, one pair per prior. Class 1 scores 0.8, 0.7 and 0.8,
  // so box 1 ranks below box 0 and is the one suppressed.
  run.setInput("conf", {0.1f, 0.8f, 0.2f, 0.7f, 0.2f, 0.8f});
  run.setInput("pri", priors);
  ASSERT_TRUE(run.forward());
  const std::vector<float> det = run.read("det");
  // A set makes the comparison independent of which of the two tied boxes is written first.
  // Sorting places both sets in the same order, since the rows first differ at x1, 0.1 against
  // 0.6.
  std::set<std::vector<float>> rows;
  for (int r = 0; r < 2; ++r) rows.insert(std::vector<float>(det.begin() + r * 7, det.begin() + r * 7 + 7));
  const std::set<std::vector<float>> want = {{0, 1, 0.8f, 0.1f, 0.1f, 0.3f, 0.3f},
                                             {0, 1, 0.8f, 0.6f, 0.6f, 0.9f, 0.9f}};
  ASSERT_EQ(rows.size(), 2u);
  for (auto a = rows.begin(), b = want.begin(); a != rows.end(); ++a, ++b)
    for (size_t i = 0; i < 7; ++i) EXPECT_NEAR((*a)[i], (*b)[i], 1e-5) << i;
  // Two detections of 7 values fill indices 0 to 13; what follows, up to the end of the 64 rows,
  // must hold -1.
  for (size_t i = 14; i < det.size(); ++i) ASSERT_EQ(det[i], -1.0f) << i;
}

TEST(DetectionOutput, SettingsTheDecoderRefusesFailTheReshape) {
  const std::vector<std::pair<const char *, const char *>> cases = {
      {"confidence threshold left at 0",
       "detection_output_param { num_classes: 2 keep_top_k: 10 nms_param { top_k: 10 } }"},
      {"only num_classes: top_k 0", "detection_output_param { num_classes: 2 }"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first);
    LayerNetRun run;
    // The settings get through loading and are turned down at the reshape, so the exact stage is
    // checked and not just the failure.
    EXPECT_EQ(loadNet(run, detectNet(c.second)), Stage::Reshape);
  }
}

// ---------------------------------------------------------------------------------------------
// RpnProposal

TEST(RpnProposal, AnchorsOfTheDefaultSettings) {
  // Three ratios times three scales give nine anchors. The ratio is the outer loop: entries 0 to 2
  // are ratio 0.5 at scales 4, 8 and 16, and entry 3 starts ratio 1. Anchor ids and delta channels
  // depend on this order.
  const auto rounded = hpc::yewwrapper::generateAnchors({4, 8, 16}, {0.5f, 1, 2}, 16);
  ASSERT_EQ(rounded.size(), 9u);
  const float want[4][4] = {{-38, -16, 54, 32}, {-84, -40, 100, 56}, {-176, -88, 192, 104},
                            {-24, -24, 40, 40}};
  for (int i = 0; i < 4; ++i) {
    const auto &a = rounded[size_t(i)];
    EXPECT_EQ(std::vector<float>({a.x1, a.y1, a.x2, a.y2}),
              std::vector<float>(want[i], want[i] + 4))
        << i;
  }
  // The unrounded first anchor lies half a pixel inside the rounded one on all four sides: -38
  // becomes -37.5 and 54 becomes 53.5.
  const auto unrounded = hpc::yewwrapper::generateAnchorsUnrounded({4, 8, 16}, {0.5f, 1, 2}, 16);
  const auto &u = unrounded[0];
  EXPECT_EQ(std::vector<float>({u.x1, u.y1, u.x2, u.y2}),
            std::vector<float>({-37.5f, -15.5f, 53.5f, 31.5f}));
  // The centre uses the inclusive width, 54 + 38 + 1 = 93, which puts it at 8.5 and not at the
  // midpoint 8.
  EXPECT_FLOAT_EQ(rounded[0].centerX(), -38 + 93 * 0.5f);
}

// Scores take 2 x A channels, the A background ones first, and deltas 4 x A. The info input holds
// image height, width and scale. The extra text is pasted into the parameter block, so its braces
// must balance; a tops value other than 2 or 3 gives the single top "rois".
std::string proposalNet(const std::string &type, int A, int H, int W, const std::string &extra,
                        int tops = 1) {
  std::vector<std::string> t = {"rois"};
  if (tops == 3) t = {"rois", "sc", "ids"};
  if (tops == 2) t = {"rois", "sc"};
  return input("s", 1, 2 * A, H, W) + input("d", 1, 4 * A, H, W) + input("info", 1, 3, 1, 1) +
         layer(type, {"s", "d", "info"}, t, "rpn_proposal_param { " + extra + " }");
}

TEST(RpnProposal, ShapesAndLimitsAtLoad) {
  struct Case {
    const char *label;
    std::string net;
    Stage stage;
    int64_t planned;
  };
  // The limits are refused while loading, before shapes matter. The anchor mismatch shows up at
  // the reshape: eight anchors bring 16 score channels, while the default settings generate nine
  // anchors, which take 18.
  const std::vector<Case> cases = {
      {"defaults: nine anchors, 300 proposals", proposalNet("RpnProposal", 9, 2, 2, ""),
       Stage::Ready, 300},
      {"test limit 100", proposalNet("RpnProposal", 9, 2, 2, "test_desc_param { rpn_post_nms_top_n: 100 }"),
       Stage::Ready, 100},
      {"limit 1: exact fit of the smallest", proposalNet("RpnProposal", 9, 2, 2, "test_desc_param { rpn_post_nms_top_n: 1 }"),
       Stage::Ready, 1},
      {"limit 0 refused", proposalNet("RpnProposal", 9, 2, 2, "test_desc_param { rpn_post_nms_top_n: 0 }"),
       Stage::Load, 0},
      {"negative limit refused", proposalNet("RpnProposal_Clamped", 9, 2, 2, "test_desc_param { rpn_post_nms_top_n: -5 }"),
       Stage::Load, 0},
      {"clamped with two tops", proposalNet("RpnProposal_Clamped", 9, 2, 2, "", 2), Stage::Load, 0},
      {"scores for fewer anchors than generated", proposalNet("RpnProposal", 8, 2, 2, ""),
       Stage::Reshape, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    LayerNetRun run;
    ASSERT_EQ(loadNet(run, c.net), c.stage);
    if (c.stage != Stage::Ready) continue;
    // Before a run the proposal count is unknown, so N is planned at the limit. The 6 channels are
    // the image index, four corners and the score.
    const Dims4 d = run.dims("rois");
    EXPECT_EQ(std::vector<int64_t>({d.w, d.h, d.c, d.n}),
              std::vector<int64_t>({1, 1, 6, c.planned}));
  }
}

// Inclusive-area IoU of the two boxes that zero deltas give for one 33-wide anchor at cells 0
// and 1 of a 16-stride map, clipped at the image's left and top: (0, 0, 25, 25) and
// (8, 0, 41, 25).
float adjacentIoU() { return 468.0f / (676.0f + 884.0f - 468.0f); }

TEST(RpnProposal, OverlapExactlyAtTheThresholdDoesNotSuppress) {
  // Nine significant digits are enough for a float to survive the trip through text, so the parsed
  // threshold equals the computed overlap bit for bit. That matters here, because the two cases
  // differ by a single float step.
  char exact[32], below[32];
  snprintf(exact, sizeof exact, "%.9g", adjacentIoU());
  snprintf(below, sizeof below, "%.9g", std::nextafter(adjacentIoU(), 0.0f));
  struct Case {
    const char *label;
    const char *thresh;
    size_t kept;
  };
  // The overlap is 468 / 1092 = 0.4286. At exactly that threshold both boxes stay, so suppression
  // takes a strictly greater overlap; one step lower the second box goes.
  for (const Case &c : {Case{"at the threshold", exact, 2}, Case{"one step below", below, 1}}) {
    SCOPED_TRACE(c.label);
    LayerNetRun run;
    const std::string extra = std::string("anchor_scales: 2 anchor_ratios: 1 test_desc_param { "
                                          "rpn_min_size: 1 rpn_nms_thresh: ") +
                              c.thresh + " }";
    ASSERT_EQ(loadNet(run, proposalNet("RpnProposal", 1, 1, 2, extra)), Stage::Ready);
    run.setInput("s", {0.0f, 0.0f, 0.9f, 0.8f});
    run.setInput("d", std::vector<float>(8, 0.0f));
    run.setInput("info", {100, 100, 1});
    ASSERT_TRUE(run.forward());
    const std::vector<float> rois = run.read("rois");
    // After the run N is the number of proposals kept, not the planned 300, so the size of the
    // data gives the count.
    ASSERT_EQ(rois.size(), 6 * c.kept);
    // The anchor (-8, -8, 24, 24) counts as 33 wide with its centre at 8.5, so zero deltas decode
    // it to -8 .. 25, and clipping moves the left and top edges to 0.
    EXPECT_EQ(std::vector<float>(rois.begin(), rois.begin() + 6),
              std::vector<float>({0, 0, 0, 25, 25, 0.9f}));
    if (c.kept == 2) {
      EXPECT_EQ(std::vector<float>(rois.begin() + 6, rois.end()),
                std::vector<float>({0, 8, 0, 41, 25, 0.8f}));
    }
  }
}

TEST(RpnProposal, EqualScoresRankTheLaterCandidateFirst) {
  LayerNetRun run;
  // The threshold of 0.3 is below the boxes' overlap of 0.4286, so one of the two is certain to
  // go, and the survivor shows which was ranked first.
  ASSERT_EQ(loadNet(run, proposalNet("RpnProposal", 1, 1, 2,
                                     "anchor_scales: 2 anchor_ratios: 1 test_desc_param { "
                                     "rpn_min_size: 1 rpn_nms_thresh: 0.3 }")),
            Stage::Ready);
  run.setInput("s", {0.0f, 0.0f, 0.5f, 0.5f});
  run.setInput("d", std::vector<float>(8, 0.0f));
  run.setInput("info", {100, 100, 1});
  ASSERT_TRUE(run.forward());
  // The second cell's box wins the tie and suppresses the first.
  EXPECT_EQ(run.read("rois"), std::vector<float>({0, 8, 0, 41, 25, 0.5f}));
}

TEST(RpnProposal, LogitThresholdWithoutSoftmax) {
  struct Case {
    const char *label;
    const char *score;
    std::vector<float> s;  // background 0, 1, then foreground 0, 1
    int64_t proposals;     // -1: nothing written, the top keeps its planned shape
  };
  // Without softmax the score turns into a limit on foreground minus background, ln(score / (1 -
  // score)). For 0.75 that is ln 3 = 1.0986, so a gap of 1.0 fails and 1.2 passes; for 0.5 a gap
  // of 0 passes and -0.2 fails. At 0 and 1 the logarithm has no finite value.
  const std::vector<Case> cases = {
      {"score 0.5: threshold 0, equal logits pass", "0.5", {0.2f, 0.3f, 0.2f, 0.1f}, 1},
      {"score 0.75: a logit gap of ln 3 is needed", "0.75", {0, 0, 1.0f, 1.2f}, 1},
      {"score 1 is refused at run time", "1", {0, 0, 1, 1}, -1},
      {"score 0 is refused at run time", "0", {0, 0, 1, 1}, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    LayerNetRun run;
    // A suppression threshold of 0.99 keeps both boxes if both pass, so the proposal count depends
    // on the score test alone.
    ASSERT_EQ(loadNet(run, proposalNet("RpnProposal", 1, 1, 2,
                                       std::string("withOutSoftmax: true score: ") + c.score +
                                           " anchor_scales: 2 anchor_ratios: 1 test_desc_param "
                                           "{ rpn_min_size: 1 rpn_nms_thresh: 0.99 }")),
              Stage::Ready);
    run.setInput("s", c.s);
    run.setInput("d", std::vector<float>(8, 0.0f));
    run.setInput("info", {100, 100, 1});
    testing::internal::CaptureStderr();
    // The forward pass reports success even for the refused scores. The refusal shows in the
    // message and in the top, which stays at its planned 300.
    ASSERT_TRUE(run.forward());
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.proposals < 0) {
      EXPECT_NE(err.find("RPN without softmax NOT SUPPORTED score equal 0 or 1.\n"),
                std::string::npos);
      EXPECT_EQ(run.dims("rois").n, 300);
    } else {
      EXPECT_EQ(run.dims("rois").n, c.proposals);
    }
  }
}

// The proposal steps in numpy, with torchvision's suppression on boxes widened by one so that
// its areas are the inclusive ones.
const char *kProposalReference = R"PY(
import torch, torchvision
A, H, W, stride, pre, post, min_size, thresh = [int(v) for v in inputs[0][:7]] + [float(inputs[0][7])]
anchors = inputs[1].reshape(A, 4)
scores = inputs[2].reshape(2 * A, H, W)
deltas = inputs[3].reshape(4 * A, H, W)
im_h, im_w, scale = inputs[4]
boxes, cand = [], []
for y in range(H):
    for x in range(W):
        for k in range(A):
            fg = scores[A + k, y, x]
            if not fg > 0.0:
                continue
            a = anchors[k] + stride * np.array([x, y, x, y])
            w, h = a[2] - a[0] + 1, a[3] - a[1] + 1
            dx, dy, dw, dh = deltas[4 * k:4 * k + 4, y, x]
            cx, cy = a[0] + 0.5 * w + dx * w, a[1] + 0.5 * h + dy * h
            pw, ph = np.exp(dw) * w, np.exp(dh) * h
            b = np.array([cx - 0.5 * pw, cy - 0.5 * ph, cx + 0.5 * pw, cy + 0.5 * ph])
            b[[0, 2]] = np.clip(b[[0, 2]], 0, int(im_w + 1e-4) - 1)
            b[[1, 3]] = np.clip(b[[1, 3]], 0, int(im_h + 1e-4) - 1)
            if b[2] - b[0] + 1 >= min_size * scale - 1e-4 and b[3] - b[1] + 1 >= min_size * scale - 1e-4:
                boxes.append(b)
                cand.append(fg)
boxes, cand = np.array(boxes), np.array(cand)
order = np.argsort(-cand, kind="stable")[:pre]
b = torch.tensor(boxes[order])
wide = b.clone()
wide[:, 2:] += 1
keep = torchvision.ops.nms(wide, torch.tensor(cand[order]), thresh).numpy()[:post]
rows = np.zeros((len(keep), 6))
rows[:, 1:5] = boxes[order][keep]
rows[:, 5] = cand[order][keep]
outputs.append(rows)
)PY";

TEST(RpnProposal, ProposalsMatchTheNumpyModel) {
  // 3 anchors on 3 x 5 cells give 45 candidates at most. A pre limit of 25 and a post limit of 12
  // are meant to bite both before and after suppression.
  const int A = 3, H = 3, W = 5, stride = 16, pre = 25, post = 12, minSize = 8;
  const float thresh = 0.6f;
  // The fixed seed makes the draws repeatable. Scores are drawn before deltas from the same
  // generator, so swapping the two loops changes both inputs.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f), small(-0.3f, 0.3f);
  // Distinct scores, some of them at or below the threshold 0.
  std::vector<float> scores(size_t(2 * A * H * W));
  for (size_t i = 0; i < scores.size(); ++i) scores[i] = float(i % 7) * 0.01f + uni(rng) - 0.15f;
  std::vector<float> deltas(size_t(4 * A * H * W));
  for (float &v : deltas) v = small(rng);
  // The image is 70 high and 90 wide. Its scale of 1.5 multiplies the minimum size, so boxes under
  // 8 x 1.5 = 12 pixels on either side are dropped.
  const std::vector<float> info = {70, 90, 1.5f};
  LayerNetRun run;
  char extra[256];
  snprintf(extra, sizeof extra,
           "feat_stride: %d anchor_scales: 3 anchor_ratios: 1 anchor_ratios: 2 anchor_ratios: 0.5 "
           "test_desc_param { rpn_pre_nms_top_n: %d rpn_post_nms_top_n: %d rpn_min_size: %d "
           "rpn_nms_thresh: %g }",
           stride, pre, post, minSize, thresh);
  ASSERT_EQ(loadNet(run, proposalNet("RpnProposal", A, H, W, extra)), Stage::Ready);
  run.setInput("s", scores);
  run.setInput("d", deltas);
  run.setInput("info", info);
  ASSERT_TRUE(run.forward());
  const std::vector<float> got = run.read("rois");
  // Scale and ratios must repeat the layer's settings in the same order, 1, 2, 0.5, because the
  // model pairs anchor k with score channel A + k and delta channels 4k to 4k + 3.
  const auto anchors = hpc::yewwrapper::generateAnchors({3}, {1, 2, 0.5f}, stride);
  yew_x86_test::Values anchorValues;
  for (const auto &a : anchors) anchorValues.insert(anchorValues.end(), {a.x1, a.y1, a.x2, a.y2});
  // The script reads its inputs by position: eight settings, anchors, scores, deltas, image info.
  // The first seven settings are cut to integers and the eighth is the threshold.
  const auto ref = yew_x86_test::pythonReference(
      kProposalReference,
      {{double(A), double(H), double(W), double(stride), double(pre), double(post),
        double(minSize), double(thresh)},
       anchorValues,
       yew_x86_test::Values(scores.begin(), scores.end()),
       yew_x86_test::Values(deltas.begin(), deltas.end()),
       yew_x86_test::Values(info.begin(), info.end())});
  ASSERT_EQ(ref.size(), 1u);
  ASSERT_EQ(got.size(), ref[0].size());
  // Requires more than three proposals, so the two sides cannot agree merely by both being empty
  // or nearly so.
  ASSERT_GT(got.size(), 6u * 3);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], ref[0][i], 2e-3) << i;
}

TEST(RpnProposal, ClampedVariantWritesScoresAndAnchorIds) {
  LayerNetRun run;
  // The three tops are boxes, scores and anchor ids. The 0.99 threshold keeps suppression out of
  // the way, so both cells stay.
  ASSERT_EQ(loadNet(run, proposalNet("RpnProposal_Clamped", 1, 1, 2,
                                     "anchor_scales: 2 anchor_ratios: 1 bbox_reg_xy_limit: 0.1 "
                                     "test_desc_param { rpn_min_size: 1 rpn_nms_thresh: 0.99 }",
                                     3)),
            Stage::Ready);
  EXPECT_EQ(run.dims("sc").n, 300);
  run.setInput("s", {0.0f, 0.0f, 0.9f, 0.8f});
  // Cell 0: dx 1 is clamped to 0.1, the width factor exp(10) to the upper ratio 5.
  run.setInput("d", {1.0f, 0.0f, 0.0f, 0.0f, 10.0f, 0.0f, 0.0f, 0.0f});
  // A 1000 x 1000 image leaves the right and bottom edges unclipped, so the widened box keeps its
  // full extent of 91.7.
  run.setInput("info", {1000, 1000, 1});
  ASSERT_TRUE(run.forward());
  const std::vector<float> rois = run.read("rois");
  // This variant writes five values per proposal, the image index and the corners, with the score
  // in a top of its own; two proposals make 10.
  ASSERT_EQ(rois.size(), 10u);
  // Unrounded anchor (-7.5, -7.5, 23.5, 23.5): w = 32, centre 8.5 + 0.1 x 32, width 160,
  // clipped on the left and top; the second cell's box is its anchor decoded unchanged.
  const std::vector<float> want = {0, 0, 0, 91.7f, 24.5f, 0, 8.5f, 0, 40.5f, 24.5f};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(rois[i], want[i], 1e-4) << i;
  EXPECT_EQ(run.read("sc"), std::vector<float>({0.9f, 0.8f}));
  // Both ids are 0 although the boxes come from different cells: the id counts anchors within a
  // cell, and there is one here.
  EXPECT_EQ(run.read("ids"), std::vector<float>({0.0f, 0.0f}));
}

// ---------------------------------------------------------------------------------------------
// The two parts of a network split at the proposals.

TEST(RpnProposal, PoolingPartFollowsTheProposalCountBetweenRuns) {
  // The limit of 4 sets the planned batch of "rois" and lies below the map's 2 x 3 = 6 cells. The
  // spatial scale 0.0625 is 1 / 16, the default stride, which maps the 64 x 96 image onto the 4 x
  // 6 feature map.
  const std::string net =
      input("f", 1, 2, 4, 6) +
      proposalNet("RpnProposal", 1, 2, 3,
                  "anchor_scales: 1 anchor_ratios: 1 test_desc_param { rpn_post_nms_top_n: 4 "
                  "rpn_min_size: 1 rpn_nms_thresh: 0.9 }") +
      layer("ROIPooling", {"f", "rois"}, {"pooled"},
            "roi_pooling_param { pooled_w: 1 pooled_h: 1 spatial_scale: 0.0625 }");
  LayerNetRun run;
  ASSERT_EQ(loadNet(run, net), Stage::Ready);
  // A feature map of ones makes the pooled value 1 whatever the box, so the test depends on counts
  // and not on box positions.
  run.setInput("f", std::vector<float>(48, 1.0f));
  run.setInput("d", std::vector<float>(24, 0.0f));
  run.setInput("info", {64, 96, 1});
  // Runs with 6 passing cells (cut to 4), 2, none, then 5 (cut to 4) again.
  const std::vector<std::vector<float>> foregrounds = {
      {1, 1, 1, 1, 1, 1}, {0, 1, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0}, {1, 1, 0, 1, 1, 1}};
  const std::vector<int64_t> counts = {4, 2, 0, 4};
  // The same run is kept through all four inputs, so the pooling part has to shrink, go to zero
  // and grow again without a new load.
  for (size_t i = 0; i < foregrounds.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<float> s(6, 0.0f);
    s.insert(s.end(), foregrounds[i].begin(), foregrounds[i].end());
    // Entries 0 to 5 are background. The foreground ones become 0.56 to 0.61, all different so
    // that ranking is free of ties, while a 0 stays 0 and fails the strict test against the
    // threshold.
    for (size_t k = 6; k < s.size(); ++k) s[k] = s[k] * (0.5f + 0.01f * float(k));
    run.setInput("s", s);
    ASSERT_TRUE(run.forward());
    EXPECT_EQ(run.dims("rois").n, counts[i]);
    EXPECT_EQ(run.dims("pooled").n, counts[i]);
    // With no proposals there are no values to read, so that run checks the dimensions alone.
    // Otherwise a proposal has two channels of 1 x 1.
    if (counts[i]) {
      EXPECT_EQ(run.read("pooled"), std::vector<float>(size_t(2 * counts[i]), 1.0f));
    }
  }
}

// A two-stage network: a convolution trunk, proposals from its score and delta branches, the
// trunk pooled in every proposal and a fully connected head. The engine runs it as two parts
// split at the proposals; the reference is the trunk in torch, the proposal model above and
// torchvision's roi_pool.
const char *kTwoStageTrunk = R"PY(
import torch
C, IC, H, W, A = [int(v) for v in inputs[5][:5]]
img = torch.tensor(inputs[6].reshape(1, IC, H, W))
w = inputs[7]
def take(n, shape):
    global w
    t, w = torch.tensor(w[:n].reshape(shape)), w[n:]
    return t
f = torch.nn.functional.conv2d(img, take(C * IC * 9, (C, IC, 3, 3)), take(C, (C,)), padding=1)
s = torch.nn.functional.conv2d(f, take(2 * A * C, (2 * A, C, 1, 1)), take(2 * A, (2 * A,)))
d = torch.nn.functional.conv2d(f, take(4 * A * C, (4 * A, C, 1, 1)), take(4 * A, (4 * A,)))
head = (take(3 * C * 4, (3, C * 4)), take(3, (3,)))
inputs[2], inputs[3] = s.numpy().ravel(), d.numpy().ravel()
)PY";

// Runs last, as it uses names left by the earlier fragments: f, C and head from the trunk and rows
// from the proposal model. It drops the score column, since roi_pool takes the image index and
// four corners, and appends the head's result as the second output.
const char *kTwoStageHead = R"PY(
import torchvision
r = torch.tensor(rows[:, :5])
pooled = torchvision.ops.roi_pool(f, r, (2, 2), 0.25)
outputs.append((pooled.reshape(len(rows), C * 4) @ head[0].T + head[1]).numpy())
)PY";

TEST(RpnProposal, TwoStageNetworkMatchesTheReferenceAsTheProposalCountChanges) {
  const int C = 4, IC = 2, H = 6, W = 8, A = 2, stride = 4, pre = 60, post = 40, minSize = 2;
  const float thresh = 0.5f;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  // Successive calls continue one random sequence, so adding or reordering a call changes the
  // blobs and the image that come after it.
  auto values = [&](size_t n, float scale) {
    std::vector<float> v(n);
    for (float &x : v) x = scale * uni(rng);
    return v;
  };
  // Two entries share a name, weights first and then bias. The order f, s, d, ip has to match the
  // take() calls in the trunk script, which cut one flat array into pieces by size alone.
  const std::vector<std::pair<std::string, std::vector<float>>> blobs = {
      {"l_f", values(size_t(C * IC * 9), 0.5f)}, {"l_f", values(C, 0.1f)},
      {"l_s", values(size_t(2 * A * C), 0.6f)}, {"l_s", values(2 * A, 0.2f)},
      {"l_d", values(size_t(4 * A * C), 0.1f)}, {"l_d", values(4 * A, 0.05f)},
      {"l_ip", values(size_t(3 * C * 4), 0.3f)}, {"l_ip", values(3, 0.1f)}};
  char proposal[320];
  snprintf(proposal, sizeof proposal,
           "rpn_proposal_param { feat_stride: %d anchor_scales: 2 anchor_scales: 4 "
           "anchor_ratios: 1 test_desc_param { rpn_pre_nms_top_n: %d rpn_post_nms_top_n: %d "
           "rpn_min_size: %d rpn_nms_thresh: %g } }",
           stride, pre, post, minSize, thresh);
  // The output counts 4 and 8 are 2 x A and 4 x A written as literals, and 0.25 is 1 / stride, so
  // a change to A or stride above must be repeated in this text and, for the stride, in the head
  // script.
  const std::string text =
      input("img", 1, IC, H, W) + input("info", 1, 3, 1, 1) +
      layer("Convolution", {"img"}, {"f"},
            "convolution_param { num_output: 4 kernel_size: 3 pad: 1 }") +
      layer("Convolution", {"f"}, {"s"}, "convolution_param { num_output: 4 kernel_size: 1 }") +
      layer("Convolution", {"f"}, {"d"}, "convolution_param { num_output: 8 kernel_size: 1 }") +
      layer("RpnProposal", {"s", "d", "info"}, {"rois"}, proposal) +
      layer("ROIPooling", {"f", "rois"}, {"pooled"},
            "roi_pooling_param { pooled_w: 2 pooled_h: 2 spatial_scale: 0.25 }") +
      layer("InnerProduct", {"pooled"}, {"ip"}, "inner_product_param { num_output: 3 }");
  caffe::NetParameter net;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &net));
  yew_x86_test::Values weights;
  // The same values go to the engine as blobs and to the script as one array, so both sides
  // compute with identical weights.
  for (const auto &b : blobs) {
    addBlob(net, b.first, b.second);
    weights.insert(weights.end(), b.second.begin(), b.second.end());
  }
  LayerNetRun run;
  ASSERT_TRUE(run.load(net));
  const std::vector<float> info = {float(H * stride), float(W * stride), 1.0f};
  run.setInput("info", info);
  // Scales 2 and 4 with one ratio give the two anchors that A stands for.
  const auto anchors = hpc::yewwrapper::generateAnchors({2, 4}, {1}, stride);
  yew_x86_test::Values anchorValues;
  for (const auto &a : anchors) anchorValues.insert(anchorValues.end(), {a.x1, a.y1, a.x2, a.y2});
  const std::vector<float> base = values(size_t(IC * H * W), 1.0f);
  std::vector<size_t> counts;
  // Shifting the image moves the foreground scores: the proposal count falls and rises.
  for (float shift : {0.0f, -1.0f, 1.0f, -2.0f}) {
    SCOPED_TRACE(shift);
    std::vector<float> img = base;
    for (float &v : img) v += shift;
    run.setInput("img", img);
    ASSERT_TRUE(run.forward());
    // Inputs 2 and 3 are passed empty: the trunk fills them with the scores and deltas it
    // computes, and the proposal model, next in the joined script, reads them there. Inputs 5 to 7
    // are the sizes, the image and the weights.
    const auto ref = yew_x86_test::pythonReference(
        std::string(kTwoStageTrunk) + kProposalReference + kTwoStageHead,
        {{double(A), double(H), double(W), double(stride), double(pre), double(post),
          double(minSize), double(thresh)},
         anchorValues, {}, {}, yew_x86_test::Values(info.begin(), info.end()),
         {double(C), double(IC), double(H), double(W), double(A)},
         yew_x86_test::Values(img.begin(), img.end()), weights});
    ASSERT_EQ(ref.size(), 2u);
    const std::vector<float> rois = run.read("rois");
    ASSERT_EQ(rois.size(), ref[0].size());
    for (size_t i = 0; i < rois.size(); ++i) EXPECT_NEAR(rois[i], ref[0][i], 2e-3) << i;
    counts.push_back(rois.size() / 6);
    // The count is recorded before this skip, so a run without proposals still takes part in the
    // comparison below while its empty head output is not read.
    if (counts.back() == 0) continue;
    const std::vector<float> ip = run.read("ip");
    ASSERT_EQ(ip.size(), ref[1].size());
    for (size_t i = 0; i < ip.size(); ++i) EXPECT_NEAR(ip[i], ref[1][i], 1e-4) << i;
  }
  // The second part was reshaped to fewer proposals, then to more, all below the cut-off.
  ASSERT_EQ(counts.size(), 4u);
  EXPECT_LT(counts[1], counts[0]);
  EXPECT_GT(counts[2], counts[1]);
  // Staying under the post limit shows that the risen count comes from the scores and suppression
  // and was not cut to 40.
  EXPECT_LT(counts[2], size_t(post));
}

}  // namespace
}  // namespace yewwrapper_test
