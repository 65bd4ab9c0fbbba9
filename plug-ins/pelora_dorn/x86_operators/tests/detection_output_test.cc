// DetectionOutput: decoding and suppression against a numpy decode and torchvision's nms, boxes
// exactly at the IoU threshold, the keep_top_k cut, the 64-row output and the size refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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
// Fill value for output buffers. It is exact in both float and double, and no expected row can
// hold it: image and label indices start at 0, corners are clipped to [0, 1] and the scores used
// here are not negative. A -77 found after a call therefore means the element was not written.
constexpr double kUntouched = -77;

// Field order matters, since the tests fill this by position and run() hands the fields to the
// param setter in the same order. A top_k or keep_top_k of -1 means no limit, and a background of
// -1 yields no detections at all.
struct Settings {
  uint64_t K;
  int64_t background;
  float nms;
  int64_t top_k, keep_top_k;
  float confidence;
};

// One input set, stored in double and narrowed by run() to the element type under test. loc holds
// N x P x 4 offsets and conf N x P x K scores, image after image, while the priors are shared by
// the N images.
struct Scene {
  int64_t N, P;
  std::vector<double> loc, conf, priors;  // priors: P boxes, then P variance quadruples
};

// What one forward call left behind. rows holds the whole output buffer and not just the first
// count rows, so tests can also check the part that should stay unwritten.
struct Result {
  int status;
  int64_t count;
  std::vector<double> rows;  // 64 x 7
};

// Runs one forward call with freshly built parameters, descriptors and buffers. The type code is
// separate from T so that a test can announce an element type that has no C++ buffer type here,
// and the two extras make the inner dimension of loc or conf deviate from what P and K require.
template <class T>
Result run(const Settings &s, const Scene &scene, int type = sizeof(T) == 4 ? kF32 : kF64,
           int64_t loc_extra = 0, int64_t conf_extra = 0) {
  yew_x86_detection_output_param *p = nullptr;
  EXPECT_EQ(0, yew_x86_detection_output_param_create(&p));
  EXPECT_EQ(0, yew_x86_detection_output_param_set(p, s.K, s.background, s.nms, s.top_k,
                                                  s.keep_top_k, s.confidence));
  yew_x86_tensor_desc loc, conf, priors, out;
  const int64_t K = int64_t(s.K);
  // Dimensions are given innermost first: P x 4 values per image, then N images. The output below
  // likewise has 7 values per row and 64 rows, which leaves dims[2] at 1 before the call.
  EXPECT_EQ(0, yew_x86_tensor_desc_set_4d(type, scene.P * 4 + loc_extra, scene.N, 1, 1, &loc));
  EXPECT_EQ(0, yew_x86_tensor_desc_set_4d(type, scene.P * K + conf_extra, scene.N, 1, 1, &conf));
  EXPECT_EQ(0, yew_x86_tensor_desc_set_2d(type, scene.P * 4, 2, &priors));
  EXPECT_EQ(0, yew_x86_tensor_desc_set_4d(type, 7, 64, 1, 1, &out));
  std::vector<T> l(scene.loc.begin(), scene.loc.end()), c(scene.conf.begin(), scene.conf.end());
  std::vector<T> pr(scene.priors.begin(), scene.priors.end()), o(64 * 7, T(kUntouched));
  // Buffers follow the descriptors, extras included, so a kernel that trusted a wrong descriptor
  // would still stay inside the vector. With P 10, N 2 and loc_extra 1 the 80 offsets grow to 82,
  // padded with zeros; with -1 they shrink to 78.
  l.resize(size_t((scene.P * 4 + loc_extra) * scene.N));
  c.resize(size_t((scene.P * K + conf_extra) * scene.N));
  const int ctx = 0;
  Result r;
  r.status = yew_x86_detection_output_forward(&ctx, p, &loc, l.data(), &conf, c.data(), &priors,
                                              pr.data(), &out, o.data());
  // The operator reports its row count through the output descriptor's dims[2]. After a refused
  // call this still reads 1, the value set above, so count has meaning only when status is 0.
  r.count = out.dims[2];
  r.rows.assign(o.begin(), o.end());
  yew_x86_detection_output_param_destroy(p);
  return r;
}

// Builds a scene with priors 0.05 to 0.35 wide and high around centres in [0, 1]. Corners may fall
// outside the unit square, for example a centre at 0 with width 0.3 starts at -0.15, which gives
// the final clipping something to do.
Scene randomScene(std::mt19937 &rng, int64_t N, int64_t P, int64_t K) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f), offset(-1.0f, 1.0f);
  Scene s{N, P, {}, {}, {}};
  for (int64_t i = 0; i < P; ++i) {
    // Separate declarators are evaluated left to right, so the draws always come in the same order
    // and a given seed yields the same boxes.
    const float cx = u(rng), cy = u(rng), w = 0.05f + 0.3f * u(rng), h = 0.05f + 0.3f * u(rng);
    s.priors.insert(s.priors.end(), {cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2});
  }
  // The variances come after all P boxes, not interleaved with them. Since the offsets lie in [-1,
  // 1], 0.1 moves a centre by at most a tenth of the prior's size, and 0.2 scales width and height
  // by exp(-0.2) to exp(0.2), about 0.82 to 1.22.
  for (int64_t i = 0; i < P; ++i) s.priors.insert(s.priors.end(), {0.1, 0.1, 0.2, 0.2});
  for (int64_t i = 0; i < N * P * 4; ++i) s.loc.push_back(offset(rng));
  // Distinct scores: no ties for the unstable keep_top_k sort to order freely.
  for (int64_t i = 0; i < N * P * K; ++i) s.conf.push_back(u(rng));
  return s;
}

// numpy decode (float32, halvings and corners through float64 as the operator forms them),
// torchvision nms per class, the keep_top_k cut, then the 64 clipped rows and the total.
const char kReference[] = R"(
import torch, torchvision
f32 = np.float32
def detect(loc, conf, priors, N, P, K, bg, nms, top_k, keep_top_k, thr):
    pb = priors[:P * 4].astype(f32).reshape(P, 4)
    var = priors[P * 4:].astype(f32).reshape(P, 4)
    rows = []
    for i in range(N):
        l = loc[i * P * 4:(i + 1) * P * 4].astype(f32).reshape(P, 4)
        c = conf[i * P * K:(i + 1) * P * K].astype(f32).reshape(P, K)
        pw = pb[:, 2] - pb[:, 0]
        ph = pb[:, 3] - pb[:, 1]
        pcx = ((pb[:, 0] + pb[:, 2]).astype(np.float64) * 0.5).astype(f32)
        pcy = ((pb[:, 1] + pb[:, 3]).astype(np.float64) * 0.5).astype(f32)
        cx = pcx + (var[:, 0] * l[:, 0]) * pw
        cy = pcy + (var[:, 1] * l[:, 1]) * ph
        w = np.exp(var[:, 2] * l[:, 2]) * pw
        h = np.exp(var[:, 3] * l[:, 3]) * ph
        hw = w.astype(np.float64) * 0.5
        hh = h.astype(np.float64) * 0.5
        boxes = np.stack([cx - hw, cy - hh, cx + hw, cy + hh], 1).astype(f32)
        kept = {}
        if bg != -1:
            for k in range(K):
                if k == bg:
                    continue
                s = c[:, k]
                idx = np.nonzero(s > thr)[0]
                idx = idx[np.argsort(-s[idx], kind='stable')]
                if top_k >= 0:
                    idx = idx[:top_k]
                keep = torchvision.ops.nms(torch.from_numpy(boxes[idx]), torch.from_numpy(s[idx]), float(nms))
                kept[k] = [int(j) for j in idx[keep.numpy()]]
        total = sum(len(v) for v in kept.values())
        if keep_top_k >= 0 and total > keep_top_k:
            cand = sorted([(-c[j, k], k, j) for k in kept for j in kept[k]])[:keep_top_k]
            kept = {}
            for _, k, j in cand:
                kept.setdefault(k, []).append(j)
        for k in sorted(kept):
            for j in kept[k]:
                b = np.clip(boxes[j], None, 1)
                b = np.where(b > 0, b, 0)
                rows.append([i, k, c[j, k]] + list(b))
    return rows
)";

// Collects all cases into one Python program, runs that once, then compares the operator in float
// and in double with its results. The reference appends two outputs per case, the uncut total and
// the first 64 rows flattened, so case i owns want[2 * i] and want[2 * i + 1].
TEST(DetectionOutput, AgainstNumpyDecodeAndTorchvisionNms) {
  struct Case {
    const char *what;
    int64_t N, P, K;
    Settings s;
  };
  // K is given twice per case and both must agree: the scene is generated from the first, while
  // run() sizes descriptors and buffers from the one in Settings.
  const Case cases[] = {
      {"keep all, background 0", 2, 60, 4, {4, 0, 0.45f, -1, -1, 0.3f}},
      {"top_k 8, keep_top_k 5", 3, 50, 3, {3, 0, 0.3f, 8, 5, 0.2f}},
      {"keep_top_k 0 keeps nothing", 1, 20, 3, {3, 0, 0.5f, -1, 0, 0.2f}},
      {"background 2, tight suppression", 2, 40, 3, {3, 2, 0.1f, -1, 20, 0.5f}},
      {"background -1: no image decodes", 2, 10, 3, {3, -1, 0.5f, -1, -1, 0.1f}},
      {"many detections: the 64 rows fill", 2, 80, 3, {3, 0, 0.9f, -1, -1, 0.05f}},
  };
  // One generator feeds the cases in turn, so inserting or resizing a case changes the scenes of
  // those after it.
  std::mt19937 rng(114);
  std::vector<Scene> scenes;
  std::vector<Values> inputs;
  std::string program = kReference;
  for (const Case &c : cases) {
    scenes.push_back(randomScene(rng, c.N, c.P, c.K));
    // Taken before the three pushes, so it indexes this case's offsets, with scores at k + 1 and
    // priors at k + 2. Case 2 reads inputs 6, 7 and 8.
    const size_t k = inputs.size();
    inputs.push_back(scenes.back().loc);
    inputs.push_back(scenes.back().conf);
    inputs.push_back(scenes.back().priors);
    // The confidence threshold is wrapped in f32 so that the reference compares single with single
    // precision. A double threshold could put a score that lies right at the limit on the other
    // side.
    program += "r = detect(inputs[" + std::to_string(k) + "], inputs[" + std::to_string(k + 1) +
               "], inputs[" + std::to_string(k + 2) + "], " + std::to_string(c.N) + ", " +
               std::to_string(c.P) + ", " + std::to_string(c.K) + ", " +
               std::to_string(c.s.background) + ", " + pyFloat(c.s.nms) + ", " +
               std::to_string(c.s.top_k) + ", " + std::to_string(c.s.keep_top_k) + ", f32(" +
               pyFloat(c.s.confidence) + "))\n"
               "outputs.append([len(r)])\noutputs.append(np.array(r[:64]).ravel())\n";
  }
  const std::vector<Values> want = pythonReference(program, inputs);
  ASSERT_EQ(2 * std::size(cases), want.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const Values &rows = want[2 * i + 1];
    const int64_t total = int64_t(want[2 * i][0]);
    for (int precision = 0; precision < 2; ++precision) {
      const Result r = precision ? run<double>(cases[i].s, scenes[i]) : run<float>(cases[i].s, scenes[i]);
      ASSERT_EQ(0, r.status);
      // The count is that of the rows written, at most the 64 the output holds.
      EXPECT_EQ(std::min<int64_t>(total, 64), r.count);
      // Must hold before the loop below, which indexes both row arrays by the reference's size.
      // The reference is already cut to 64 rows, so both sides are min(total, 64) x 7 long.
      ASSERT_EQ(size_t(r.count) * 7, rows.size());
      for (size_t j = 0; j < rows.size(); ++j) {
        // Image, label and score are passed through without arithmetic and must match exactly. The
        // corners go through exp, where library implementations may differ in the last bits, hence
        // the tolerance.
        if (j % 7 < 3) {
          EXPECT_EQ(float(rows[j]), float(r.rows[j])) << "row " << j / 7 << " value " << j % 7;
        } else {
          EXPECT_NEAR(rows[j], r.rows[j], 1e-6) << "row " << j / 7 << " value " << j % 7;
        }
      }
      for (size_t j = rows.size(); j < r.rows.size(); ++j) ASSERT_EQ(kUntouched, r.rows[j]);
    }
    // Double data is decoded and selected in single precision: the same rows, widened.
    const Result single = run<float>(cases[i].s, scenes[i]);
    const Result wide = run<double>(cases[i].s, scenes[i]);
    // Runs over all 64 rows, so the corners must agree without a tolerance and the unwritten tail
    // must end at the same row in both precisions.
    for (size_t j = 0; j < single.rows.size(); ++j)
      ASSERT_EQ(single.rows[j], wide.rows[j]) << "row " << j / 7 << " value " << j % 7;
    // Guards the reference itself: with background -1 it skips the class loop, so the expected
    // total must be 0 and not merely equal to whatever the operator gives.
    if (cases[i].s.background == -1) {
      EXPECT_EQ(0, total);
    }
    // Makes sure the scene really overflows the output, otherwise the 64-row cut would go
    // untested. The check is selected by the "64" in the case's text, so that text has to keep it.
    if (std::string(cases[i].what).find("64") != std::string::npos) {
      EXPECT_GT(total, 64);
    }
  }
}

// Boxes as their own priors: zero offsets decode to the prior box itself.
Scene fixedBoxes(const std::vector<std::vector<double>> &boxes, const std::vector<double> &scores) {
  Scene s{1, int64_t(boxes.size()), {}, {}, {}};
  for (const auto &b : boxes) s.priors.insert(s.priors.end(), b.begin(), b.end());
  for (size_t i = 0; i < boxes.size(); ++i) s.priors.insert(s.priors.end(), {0.1, 0.1, 0.2, 0.2});
  // With zero offsets the centre does not move and exp(0) is 1, so the decoded corners equal the
  // prior's up to rounding. Corners that are binary fractions, such as 0.25, come back exactly.
  s.loc.assign(boxes.size() * 4, 0.0);
  // Two scores per prior, 0 for class 0 and the given one for class 1. Callers therefore pass K 2
  // and background 0, and every detection carries label 1.
  for (double v : scores) s.conf.insert(s.conf.end(), {0.0, v});
  return s;
}

TEST(DetectionOutput, BoxesAtTheIouThreshold) {
  // The overlap is 0.25 x 0.5 = 0.125 and the union 0.25 + 0.25 - 0.125 = 0.375, so the IoU is
  // 1/3. All coordinates are binary fractions, so decoding introduces no rounding that would shift
  // the IoU.
  const yew_x86_detection_box a{0.0f, 0.0f, 0.5f, 0.5f}, b{0.25f, 0.0f, 0.75f, 0.5f};
  const float iou = yew_x86_detection_iou(&a, &b);
  EXPECT_FLOAT_EQ(1.0f / 3.0f, iou);
  const Scene scene = fixedBoxes({{0, 0, 0.5, 0.5}, {0.25, 0, 0.75, 0.5}}, {0.9, 0.8});
  struct Row {
    const char *what;
    float nms;
    int64_t count;
  };
  // The threshold is the IoU as the library computes it, not a literal 1/3, so the first row tests
  // true equality. One float step lower is enough to flip the result, which pins suppression to a
  // strict greater-than.
  const Row rows[] = {
      {"exact fit: IoU equal to the threshold is kept", iou, 2},
      {"one past: threshold just below the IoU suppresses", std::nextafter(iou, 0.0f), 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    const Result got = run<float>({2, 0, r.nms, -1, -1, 0.1f}, scene);
    ASSERT_EQ(0, got.status);
    ASSERT_EQ(r.count, got.count);
    // The score is 0.9 rounded to float and then widened, which differs from the double 0.9. Exact
    // comparison works because these corners decode without rounding.
    const std::vector<double> first = {0, 1, double(0.9f), 0, 0, 0.5, 0.5};
    EXPECT_EQ(first, std::vector<double>(got.rows.begin(), got.rows.begin() + 7));
    if (r.count == 2) {
      EXPECT_EQ(0.25, got.rows[7 + 3]);
    }
  }
  // Identical boxes: IoU 1, the second goes for any threshold below 1; an inverted box has area
  // 0; disjoint boxes have IoU 0.
  EXPECT_EQ(1.0f, yew_x86_detection_iou(&a, &a));
  const yew_x86_detection_box inverted{0.5f, 0.5f, 0.0f, 0.0f}, far{0.8f, 0.8f, 0.9f, 0.9f};
  EXPECT_EQ(0.0f, yew_x86_detection_iou(&a, &inverted));
  EXPECT_EQ(0.0f, yew_x86_detection_iou(&a, &far));
}

TEST(DetectionOutput, SelectionRules) {
  // Equal scores: the lower prior index first; a score equal to the threshold is no candidate.
  const Scene ties = fixedBoxes({{0, 0, 0.2, 0.2}, {0.5, 0.5, 0.7, 0.7}, {0.3, 0, 0.4, 0.1}},
                                {0.6, 0.6, 0.25});
  // 0.25 is exact in float, so the third box's score truly equals the threshold and is dropped.
  // The two boxes at 0.6 do not overlap, so suppression plays no part in their order.
  const Result t = run<float>({2, 0, 0.5f, -1, -1, 0.25f}, ties);
  ASSERT_EQ(2, t.count);
  EXPECT_NEAR(0.0, t.rows[3], 1e-7);  // prior 0 first
  EXPECT_NEAR(0.5, t.rows[7 + 3], 1e-7);

  // Corners are clipped to [0, 1]: 1.3 to 1, -0.2 to 0, NaN to 0.
  Scene wide = fixedBoxes({{-0.2, 0.1, 1.3, 0.9}}, {0.9});
  Result w = run<double>({2, 0, 0.5f, -1, -1, 0.1f}, wide);
  ASSERT_EQ(1, w.count);
  const double clipped[7] = {0, 1, double(0.9f), 0, 0.1, 1, 0.9};
  for (int j = 0; j < 7; ++j) EXPECT_NEAR(clipped[j], w.rows[size_t(j)], 1e-6) << j;
  // A NaN in the x offset spoils the centre x and with it both x corners, columns 3 and 5. The
  // score is valid, so the detection is still reported, with those corners written as 0.
  wide.loc = {NAN, 0, 0, 0};
  w = run<float>({2, 0, 0.5f, -1, -1, 0.1f}, wide);
  ASSERT_EQ(1, w.count);
  EXPECT_EQ(0.0, w.rows[3]);
  EXPECT_EQ(0.0, w.rows[5]);

  // keep_top_k 2 with three detections in each of two images: four rows, by image then label.
  Scene two = fixedBoxes({{0, 0, 0.1, 0.1}, {0.3, 0.3, 0.4, 0.4}, {0.6, 0.6, 0.7, 0.7}},
                         {0.5, 0.7, 0.6});
  two.N = 2;
  two.loc.insert(two.loc.end(), two.loc.begin(), two.loc.end());
  // Scores of the second image as pairs of background and class 1. With keep_top_k 2 it loses its
  // 0.2, while the first image loses its 0.5.
  two.conf.insert(two.conf.end(), {0, 0.9, 0, 0.2, 0, 0.8});
  // The limit applies to each image on its own: 2 of 3 detections survive twice, giving 4 rows. A
  // limit over the whole batch would leave only 2.
  const Result k = run<float>({2, 0, 0.5f, -1, 2, 0.1f}, two);
  ASSERT_EQ(4, k.count);
  const double want[4][3] = {{0, 1, 0.7}, {0, 1, 0.6}, {1, 1, 0.9}, {1, 1, 0.8}};
  for (int r = 0; r < 4; ++r)
    for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(float(want[r][j]), float(k.rows[size_t(r * 7 + j)]));
  EXPECT_EQ(kUntouched, k.rows[4 * 7]);

  // The count left in the output's dims[2] by one run does not stand in the way of the next.
  {
    yew_x86_detection_output_param p{};
    yew_x86_detection_output_param_set(&p, 2, 0, 0.5f, -1, -1, 0.1f);
    yew_x86_tensor_desc loc, conf, priors, out;
    ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 12, 2, 1, 1, &loc));
    ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 6, 2, 1, 1, &conf));
    ASSERT_EQ(0, yew_x86_tensor_desc_set_3d(kF32, 12, 2, 1, &priors));
    ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 7, 64, 1, 1, &out));
    const std::vector<float> l(two.loc.begin(), two.loc.end()), c(two.conf.begin(), two.conf.end());
    const std::vector<float> pr(two.priors.begin(), two.priors.end());
    std::vector<float> o(64 * 7);
    // The descriptor is deliberately not rebuilt between the passes, so the second call receives
    // dims[2] = 6 from the first. Three separate boxes in two images, all above 0.1 and with no
    // limit, give 6 both times.
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(0, yew_x86_detection_output_forward(nullptr, &p, &loc, l.data(), &conf, c.data(),
                                                    &priors, pr.data(), &out, o.data()));
      EXPECT_EQ(6, out.dims[2]);
    }
  }

  // Nothing above the threshold: count 0 and the rows keep their former content.
  const Result none = run<float>({2, 0, 0.5f, -1, -1, 0.95f}, two);
  EXPECT_EQ(0, none.count);
  EXPECT_EQ(std::vector<double>(64 * 7, kUntouched), none.rows);
}

TEST(DetectionOutput, CheckTable) {
  yew_x86_tensor_desc loc, conf, priors, out, three_rows, eight_wide;
  // Sizes for 10 priors and 3 classes: 40 offsets, 30 scores, and priors as one row of 40 box
  // values plus one row of 40 variances.
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 40, 1, 1, 1, &loc));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 30, 1, 1, 1, &conf));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_2d(kF32, 40, 2, &priors));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 7, 64, 1, 1, &out));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_2d(kF32, 40, 3, &three_rows));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 8, 64, 1, 1, &eight_wide));
  const Settings good{3, 0, 0.45f, 100, 50, 0.01f};
  struct Row {
    const char *what;
    Settings s;
    const yew_x86_tensor_desc *priors, *out;
    int status;
  };
  // Each refused row departs from the valid one in a single respect, so a failure points at one
  // rule. The parameter rules belong to this check alone: forward is expected to accept keep_top_k
  // 0 and return no rows.
  const Row rows[] = {
      {"valid", good, &priors, &out, 0},
      {"top_k and keep_top_k -1 pass", {3, 0, 0.45f, -1, -1, 0.01f}, &priors, &out, 0},
      {"num_classes 0", {0, 0, 0.45f, 100, 50, 0.01f}, &priors, &out, 7},
      {"top_k 0", {3, 0, 0.45f, 0, 50, 0.01f}, &priors, &out, 7},
      {"keep_top_k 0", {3, 0, 0.45f, 100, 0, 0.01f}, &priors, &out, 7},
      {"nms threshold 0", {3, 0, 0.0f, 100, 50, 0.01f}, &priors, &out, 7},
      {"confidence threshold 0", {3, 0, 0.45f, 100, 50, 0.0f}, &priors, &out, 7},
      {"priors with 3 rows", good, &three_rows, &out, 7},
      {"output rows of 8", good, &priors, &eight_wide, 7},
      {"NULL output", good, &priors, nullptr, 7},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    yew_x86_detection_output_param p{};
    ASSERT_EQ(0, yew_x86_detection_output_param_set(&p, r.s.K, r.s.background, r.s.nms, r.s.top_k,
                                                    r.s.keep_top_k, r.s.confidence));
    EXPECT_EQ(r.status, yew_x86_detection_output_check(&p, &loc, &conf, r.priors, r.out));
  }
  EXPECT_EQ(7, yew_x86_detection_output_check(nullptr, &loc, &conf, &priors, &out));
  const int ctx = 0;
  yew_x86_detection_output_param p{};
  // A zeroed record has num_classes 0, which the full check refuses, yet it passes here. This
  // entry therefore does not judge parameter values, but it does refuse a null descriptor.
  EXPECT_EQ(0, yew_x86_detection_output_check_args(&ctx, &p, &loc, &conf, &priors, &out));
  EXPECT_EQ(7, yew_x86_detection_output_check_args(&ctx, &p, &loc, nullptr, &priors, &out));
}

TEST(DetectionOutput, RecordLifeCycle) {
  EXPECT_EQ(7, yew_x86_detection_output_param_create(nullptr));
  yew_x86_detection_output_param *p = nullptr, *q = nullptr;
  ASSERT_EQ(0, yew_x86_detection_output_param_create(&p));
  EXPECT_EQ(0u, p->num_classes);
  EXPECT_EQ(0, yew_x86_detection_output_param_set(p, 21, 0, 0.45f, 400, 200, 0.01f));
  ASSERT_EQ(0, yew_x86_detection_output_param_create(&q));
  // Copy fills a record that already exists, so p and q stay separate allocations and each is
  // destroyed below.
  EXPECT_EQ(0, yew_x86_detection_output_param_copy(p, q));
  uint64_t K;
  int64_t keep;
  // Null result pointers are skipped, which lets a caller fetch just the fields it wants. A null
  // record is an error in set, get and copy, whereas destroying null succeeds.
  EXPECT_EQ(0, yew_x86_detection_output_param_get(q, &K, nullptr, nullptr, nullptr, &keep, nullptr));
  EXPECT_EQ(21u, K);
  EXPECT_EQ(200, keep);
  EXPECT_EQ(7, yew_x86_detection_output_param_set(nullptr, 1, 0, 1, 1, 1, 1));
  EXPECT_EQ(7, yew_x86_detection_output_param_get(nullptr, &K, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(7, yew_x86_detection_output_param_copy(p, nullptr));
  EXPECT_EQ(0, yew_x86_detection_output_param_destroy(p));
  EXPECT_EQ(0, yew_x86_detection_output_param_destroy(q));
  EXPECT_EQ(0, yew_x86_detection_output_param_destroy(nullptr));
}

TEST(DetectionOutput, ForwardRefusals) {
  std::mt19937 rng(7);
  const Scene scene = randomScene(rng, 2, 10, 3);
  const Settings s{3, 0, 0.45f, -1, -1, 0.1f};
  struct Row {
    const char *what;
    int type;
    int64_t loc_extra, conf_extra;
    int status;
  };
  // With 10 priors and 3 classes the inner sizes must be exactly 40 and 30. Being one off in
  // either direction gives status 9, and an element type the operator does not handle gives 1.
  const Row rows[] = {
      {"exact fit", kF32, 0, 0, 0},
      {"locations one past P x 4", kF32, 1, 0, 9},
      {"locations one short", kF32, -1, 0, 9},
      {"confidences one past P x K", kF64, 0, 1, 9},
      {"confidences one short", kF32, 0, -1, 9},
      {"half precision", 91, 0, 0, 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // The C++ type must match the announced one for kF64, or the buffers would hold half the bytes
    // the descriptor promises. Type 91 goes through the float version.
    const Result got = r.type == kF64 ? run<double>(s, scene, r.type, r.loc_extra, r.conf_extra)
                                      : run<float>(s, scene, r.type, r.loc_extra, r.conf_extra);
    EXPECT_EQ(r.status, got.status);
    // A refusal has to come before any output: no element changes and dims[2] keeps the 1 it was
    // created with.
    if (r.status) {
      EXPECT_EQ(std::vector<double>(64 * 7, kUntouched), got.rows);
      EXPECT_EQ(1, got.count);
    }
  }
  // Mixed element types would read doubles from a float buffer.
  yew_x86_detection_output_param p{};
  yew_x86_detection_output_param_set(&p, 3, 0, 0.45f, -1, -1, 0.1f);
  yew_x86_tensor_desc loc, conf, priors, out;
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF64, 40, 2, 1, 1, &loc));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 30, 2, 1, 1, &conf));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_2d(kF32, 40, 2, &priors));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(kF32, 7, 64, 1, 1, &out));
  std::vector<float> data(64 * 7 * 2);
  EXPECT_EQ(7, yew_x86_detection_output_forward(nullptr, &p, &loc, data.data(), &conf, data.data(),
                                                &priors, data.data(), &out, data.data()));
  // The score descriptor stands in for the locations, and its 30 values would not fit 10 priors.
  // The expected status is still 7 and not 9, so the null output pointer is caught before sizes
  // are compared.
  EXPECT_EQ(7, yew_x86_detection_output_forward(nullptr, &p, &conf, data.data(), &conf, data.data(),
                                                &priors, data.data(), &out, nullptr));
}

}  // namespace
