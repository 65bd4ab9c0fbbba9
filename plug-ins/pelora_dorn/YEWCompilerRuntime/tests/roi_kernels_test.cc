// The ROI, detection and warp entries against the ordered references of reference/ (bit for bit,
// NaN for NaN), over tables of the edge cases, with every buffer ending at a guard page; against
// the operator library's ROI pooling and detection output (same bits) and, where the
// definitions agree, torchvision and torch (through the shared reference helper).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "python_reference.h"
#include "reference/roi_reference.h"
#include "x86_test_support.h"
#include "yew/neuron/runtime/x86/generated/roi.h"
#include "yew/neuron/runtime/x86/generated/warp.h"
#include "yew_x86.h"
#include "yew_x86_detect.h"

namespace {

namespace x86 = yew::neuron::runtime::x86;
using roi_ref::Floats;
using roi_ref::Map;
using yew_x86_test::GuardedBuffer;
using yew_x86_test::pyFloat;
using yew_x86_test::pythonReference;
using yew_x86_test::sameValue;
using Values = std::vector<double>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Data at the end of a guarded page run: a read or write past it faults.
struct Guarded {
  explicit Guarded(const Floats &v, float fill = 0.0f) : g(v.empty() ? 1 : v.size()) {
    for (size_t i = 0; i < g.size(); ++i) g[i] = v.empty() ? fill : v[i];
  }
  explicit Guarded(size_t n, float fill) : g(n ? n : 1) {
    for (size_t i = 0; i < g.size(); ++i) g[i] = fill;
  }
  float *data() { return g.data(); }
  Floats values(size_t n) const { return Floats(g.data(), g.data() + n); }
  GuardedBuffer<float> g;
};

void expectSame(const Floats &want, const Floats &got) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_TRUE(sameValue(want[i], got[i])) << i << ": want " << want[i] << " got " << got[i];
}

Floats randomMap(const Map &m, unsigned seed) {
  return yew_x86_test::randomFloats(size_t(m.N * m.C * m.H * m.W), seed, -4.0f, 4.0f);
}

Floats pyValues(const Values &v) { return Floats(v.begin(), v.end()); }
Values doubles(const Floats &v) { return Values(v.begin(), v.end()); }

// ---- ROI max pooling --------------------------------------------------------------------------

Floats roiPool(const Map &m, const Floats &f, const Floats &rois, int32_t L, int32_t PH,
               int32_t PW, float s) {
  const int32_t R = int32_t(rois.size()) / L, N = int32_t(m.N), C = int32_t(m.C);
  const int32_t H = int32_t(m.H), W = int32_t(m.W), count = R * C * PH * PW;
  Guarded in(f), r(rois), out(size_t(count), -77.0f), ws(size_t(count), -77.0f);
  const float alpha = 1.0f, beta = 0.0f;
  x86::roipooling_fp32_nchw(&R, &N, &count, &L, &W, &H, &C, &PW, &PH, &s, &alpha, in.data(),
                            r.data(), &beta, out.data(), ws.data());
  return out.values(size_t(count));
}

struct RoiCase {
  const char *what;
  Map m;
  int32_t L, PH, PW;
  float scale;
  Floats rois;
};

TEST(RoiPoolingEntry, EdgeRowsMatchTheOrderedReference) {
  const RoiCase cases[] = {
      {"corners at .5 round away from zero", {1, 2, 8, 9}, 5, 2, 3, 1.0f, {0, 2.5f, -2.5f, 6.5f, 5.5f}},
      {"corners rounding to one point", {1, 1, 6, 6}, 5, 2, 2, 1.0f, {0, 3.2f, 3.1f, 2.9f, 3.3f}},
      {"x2 left of x1 gives one cell", {1, 1, 6, 6}, 5, 3, 2, 1.0f, {0, 4, 1, 1, 5}},
      {"entirely right of the map: empty bins 0", {1, 2, 5, 5}, 5, 2, 2, 1.0f, {0, 7, 0, 9, 4}},
      {"pooled 1 x 1 is the region's maximum", {2, 3, 7, 6}, 5, 1, 1, 0.5f, {1, 1, 2, 9, 11}},
      {"records of 6 values", {2, 2, 6, 7}, 6, 2, 2, 1.0f, {1, 0, 0, 5, 5, 99, 0, 1, 1, 3, 4, -99}},
      {"bins narrower than a cell", {1, 1, 5, 5}, 5, 4, 4, 1.0f, {0, 1, 1, 2, 2}},
      {"batch N, -1 and NaN give zero blocks", {2, 2, 4, 4}, 5, 2, 2, 1.0f,
       {2, 0, 0, 3, 3, -1, 0, 0, 3, 3, kNaN, 0, 0, 3, 3, 1.9f, 0, 0, 3, 3}},
  };
  unsigned seed = 1;
  for (const RoiCase &c : cases) {
    SCOPED_TRACE(c.what);
    const Floats f = randomMap(c.m, seed++);
    expectSame(roi_ref::roiPool(c.m, f, c.rois, c.L, c.PH, c.PW, c.scale),
               roiPool(c.m, f, c.rois, c.L, c.PH, c.PW, c.scale));
  }
  // A bin whose cells are all NaN keeps the lowest float; the out-of-range image reads nothing.
  const Map m{1, 1, 2, 2};
  const Floats nan(4, kNaN);
  const Floats got = roiPool(m, nan, {0, 0, 0, 1, 1, 1, 0, 0, 1, 1}, 5, 1, 1, 1.0f);
  EXPECT_EQ(-FLT_MAX, got[0]);
  EXPECT_EQ(0.0f, got[1]);
  // Half-way rounding by hand: 2.5 -> 3 and -2.5 -> -3, so the region starts at column 3.
  const Map line{1, 1, 1, 6};
  const Floats ramp = {0, 1, 2, 30, 4, 5};
  EXPECT_EQ(30.0f, roiPool(line, ramp, {0, 2.5f, 0, 3.4f, 0}, 5, 1, 1, 1.0f)[0]);
  EXPECT_EQ(2.0f, roiPool(line, ramp, {0, -2.5f, 0, 2.4f, 0}, 5, 1, 1, 1.0f)[0]);
}

// The library's operator on the same data: the bin loop is one piece of code, so every bit agrees
// (pooled values without -0.0, which the runtime's + 0.0 would turn).
TEST(RoiPoolingEntry, BitEqualToTheOperatorLibrary) {
  const Map m{2, 5, 13, 11};
  Floats f = randomMap(m, 7);
  for (float &v : f) v = v == 0.0f ? 0.5f : v;
  const Floats rois = {0, 1.5f, 2.5f, 20, 18, 1, -3, 4, 9.5f, 30, 1, 7, 7, 7, 7, 0, 2, 3, 1, 0};
  const int32_t PH = 3, PW = 4;
  const float scale = 0.5f;
  const Floats got = roiPool(m, f, rois, 5, PH, PW, scale);
  yew_x86_roi_pooling_param p{uint64_t(PW), uint64_t(PH), scale};
  yew_x86_tensor_desc fd, rd, od;
  const int64_t R = int64_t(rois.size() / 5);
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(yew_x86_test::kF32, m.W, m.H, m.C, m.N, &fd));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_2d(yew_x86_test::kF32, 5, R, &rd));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(yew_x86_test::kF32, PW, PH, m.C, R, &od));
  Floats out(got.size()), scratch(f.size() + got.size());
  std::vector<int32_t> index(got.size());
  const float alpha = 1.0f, beta = 0.0f;
  ASSERT_EQ(0, yew_x86_roi_pooling_forward(nullptr, &p, &alpha, &fd, f.data(), &rd, rois.data(),
                                           &beta, &od, out.data(), scratch.data(), index.data()));
  expectSame(out, got);
}

// torchvision's roi_pool has the same +1 extents and rounding; away from .5 corners it agrees.
TEST(RoiPoolingEntry, MatchesTorchvisionOffHalfCorners) {
  const Map m{2, 3, 9, 12};
  const Floats f = randomMap(m, 9);
  const Floats rois = {0, 1.2f, 0.7f, 8.9f, 6.1f, 1, 3, 2, 11.3f, 8.2f, 1, -2, -1, 3, 3};
  const std::string program =
      "import torch, torchvision\n"
      "x = torch.from_numpy(inputs[0].astype(np.float32).reshape(2, 3, 9, 12))\n"
      "r = torch.from_numpy(inputs[1].astype(np.float32).reshape(-1, 5))\n"
      "outputs.append(torchvision.ops.roi_pool(x, r, (3, 2), 0.75).numpy())\n";
  const std::vector<Values> want = pythonReference(program, {doubles(f), doubles(rois)});
  ASSERT_EQ(1u, want.size());
  expectSame(pyValues(want[0]), roiPool(m, f, rois, 5, 3, 2, 0.75f));
}

// ---- Position-sensitive ROI pooling -----------------------------------------------------------

Floats psRoiPool(const Map &m, const Floats &f, const Floats &rois, int32_t L, int32_t D,
                 int32_t G, float t, float s) {
  const int32_t R = int32_t(rois.size()) / L, N = int32_t(m.N), C = int32_t(m.C);
  const int32_t H = int32_t(m.H), W = int32_t(m.W);
  Guarded in(f), r(rois), out(size_t(R * D * G * G), -77.0f);
  const int64_t bytes = x86::psroipooling_fp32_nchw_workspace_bytes(&G, &G);
  std::vector<uint8_t> ws(static_cast<size_t>(bytes));
  x86::psroipooling_fp32_nchw(&N, &C, &H, &W, in.data(), out.data(), r.data(), ws.data(), &D, &R,
                              &L, &G, &G, &t, &s);
  return out.values(size_t(R * D * G * G));
}

TEST(PsRoiPoolingEntry, EdgeRowsMatchTheOrderedReference) {
  struct Case {
    const char *what;
    float spatial, roi_scale;
    Floats rois;
  } cases[] = {
      {"plain", 0.5f, 1.0f, {0, 2, 3, 17, 15, 1, 0, 0, 9, 9}},
      {"roi_scale 2 doubles about the centre", 0.5f, 2.0f, {1, 6, 6, 10, 12}},
      {"half-way corners round away from zero", 1.0f, 1.0f, {0, 2.5f, 1.5f, 6.5f, 4.5f}},
      {"x2 left of x1: the 0.1 width", 1.0f, 1.0f, {0, 6, 2, 3, 7}},
      {"a tiny spatial scale", 0.001f, 1.0f, {0, 2, 2, 7, 7}},
      {"bad images give zero blocks", 1.0f, 1.0f, {2, 0, 0, 3, 3, -1, 0, 0, 3, 3, kNaN, 0, 0, 3, 3}},
  };
  const Map m{2, 2 * 3 * 3, 10, 11};
  const Floats f = randomMap(m, 11);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    expectSame(roi_ref::psRoiPool(m, f, c.rois, 5, 2, 3, c.spatial, c.roi_scale),
               psRoiPool(m, f, c.rois, 5, 2, 3, c.spatial, c.roi_scale));
  }
  EXPECT_EQ(1176, [] {
    const int32_t g = 7;
    return x86::psroipooling_fp32_nchw_workspace_bytes(&g, &g);
  }());
}

TEST(PsRoiPoolingEntry, MatchesTorchvisionWithinTolerance) {
  const Map m{1, 2 * 2 * 2, 8, 9};
  const Floats f = randomMap(m, 13);
  // torchvision's extents have no +1 cell: its far corners are given one cell further (and
  // kept inside the map, where its clamping of the far corner differs).
  const Floats rois = {0, 1, 1, 6, 5, 0, 0, 0, 3, 4, 0, 2, 3, 5, 6, 0, 4, 2, 7, 5};
  const std::string program =
      "import torch, torchvision\n"
      "x = torch.from_numpy(inputs[0].astype(np.float32).reshape(1, 8, 8, 9))\n"
      "r = inputs[1].astype(np.float32).reshape(-1, 5)\n"
      "r[:, 3:] += 1\n"
      "r = torch.from_numpy(r)\n"
      "outputs.append(torchvision.ops.ps_roi_pool(x, r, 2, 1.0).numpy())\n";
  const std::vector<Values> want = pythonReference(program, {doubles(f), doubles(rois)});
  ASSERT_EQ(1u, want.size());
  const Floats got = psRoiPool(m, f, rois, 5, 2, 2, 1.0f, 1.0f);
  ASSERT_EQ(want[0].size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(want[0][i], got[i], 1e-5) << i;
}

// ---- ROI align with the exact bin maximum -----------------------------------------------------

Floats roiAlign(const Map &m, const Floats &f, const Floats &rois, int32_t L, int32_t PH,
                int32_t PW, float s) {
  const int32_t R = int32_t(rois.size()) / L;
  const size_t n = size_t(R * m.C * PH * PW);
  Guarded in(f), r(rois), out(n, -77.0f);
  x86::roialign_fp32_nchw(in.data(), r.data(), R, int32_t(m.N), int32_t(m.C), int32_t(m.H),
                          int32_t(m.W), int32_t(n), s, PH, PW, out.data(), nullptr, nullptr, L);
  return out.values(n);
}

TEST(RoiAlignEntry, EdgeRowsMatchTheOrderedReference) {
  const RoiCase cases[] = {
      {"bin edges on the grid", {1, 2, 5, 5}, 5, 2, 2, 1.0f, {0, 0, 0, 4, 4}},
      {"a bin narrower than a cell", {1, 2, 6, 6}, 5, 1, 1, 1.0f, {0, 2.3f, 1, 2.7f, 4}},
      {"fractional bins", {2, 3, 9, 7}, 5, 3, 2, 0.5f, {1, 1.3f, 2.2f, 11.1f, 15.7f}},
      {"partly outside: border cells repeat", {1, 1, 5, 6}, 5, 2, 2, 1.0f, {0, -3.5f, -2.2f, 7.7f, 8.1f}},
      {"zero width on a cell", {1, 1, 5, 5}, 5, 2, 2, 1.0f, {0, 2, 1, 2, 4}},
      {"zero width between cells", {1, 1, 5, 5}, 5, 2, 2, 1.0f, {0, 2.5f, 1, 2.5f, 4}},
      {"a map wider than high", {1, 1, 3, 8}, 5, 2, 3, 1.0f, {0, 0.5f, 0.25f, 7.5f, 2}},
      {"bad images give zero blocks", {2, 1, 4, 4}, 5, 1, 1, 1.0f, {2, 0, 0, 3, 3, kNaN, 0, 0, 3, 3}},
  };
  unsigned seed = 21;
  for (const RoiCase &c : cases) {
    SCOPED_TRACE(c.what);
    const Floats f = randomMap(c.m, seed++);
    expectSame(roi_ref::roiAlignExact(c.m, f, c.rois, c.L, c.PH, c.PW, c.scale),
               roiAlign(c.m, f, c.rois, c.L, c.PH, c.PW, c.scale));
  }
  // Bins on the grid: the maximum of the closed integer rectangle, shared borders included.
  const Map m{1, 1, 5, 5};
  Floats f(25);
  for (size_t i = 0; i < f.size(); ++i) f[i] = float(i);
  EXPECT_EQ(Floats({12, 14, 22, 24}), roiAlign(m, f, {0, 0, 0, 4, 4}, 5, 2, 2, 1.0f));
  // A region of 6e9 cells a side costs no more than the map and gives the map's maximum.
  EXPECT_EQ(Floats({24}), roiAlign(m, f, {0, -3e9f, -3e9f, 3e9f, 3e9f}, 5, 1, 1, 1.0f));
  // An all-NaN plane: nothing beats the start, so 0.
  EXPECT_EQ(Floats({0, 0, 0, 0}), roiAlign(m, Floats(25, kNaN), {0, 0.5f, 0.5f, 3.5f, 3.5f}, 5, 2, 2, 1.0f));
}

// ---- ROI align pooling and its pod form -------------------------------------------------------

using AlignEntry = void (*)(const float *, const int32_t *, const int32_t *, const int32_t *,
                            const int32_t *, const float *, const int32_t *, const int32_t *,
                            const int32_t *, const int32_t *, const int32_t *, const float *,
                            float *, float *);

// Runs a max (workspace) or pod entry on nchw, or on n16chw packed around it with the padding
// lanes from the given values; returns the dense result (and, blocked, the padding lanes).
Floats alignPooling(bool blocked, bool pod, const Map &m, const Floats &f, const Floats &rois,
                    int32_t L, int32_t PH, int32_t PW, float s, int32_t n, Floats *padLanes = nullptr) {
  const int32_t R = int32_t(rois.size()) / L, N = int32_t(m.N), C = int32_t(m.C);
  const int32_t H = int32_t(m.H), W = int32_t(m.W);
  const Map outMap{R, m.C, PH, PW};
  const Floats pad = yew_x86_test::randomFloats(97, 5);
  Floats in = blocked ? roi_ref::pack16(m, f, pad) : f;
  Floats rec = rois;
  if (blocked) {  // records 16 x ceil(L / 16) apart
    const int32_t stride = (L + 15) / 16 * 16;
    rec.assign(size_t(R * stride), -55.0f);
    for (int32_t r = 0; r < R; ++r)
      for (int32_t k = 0; k < L; ++k) rec[size_t(r * stride + k)] = rois[size_t(r * L + k)];
  }
  const size_t outCount = size_t(R * (blocked ? (C + 15) / 16 * 16 : C) * PH * PW);
  Guarded gi(in), gr(rec), out(outCount, -77.0f);
  const int64_t bytes = x86::roialignpooling_fp32_nchw_workspace_bytes(&PH, &PW);
  Guarded ws(size_t(bytes / 4), -66.0f);
  if (pod)
    (blocked ? x86::roialignpoolingpod_fp32_n16chw : x86::roialignpoolingpod_fp32_nchw)(
        gi.data(), &N, &C, &H, &W, gr.data(), &R, &L, &n, &PH, &PW, &s, out.data());
  else
    (blocked ? x86::roialignpooling_fp32_n16chw : x86::roialignpooling_fp32_nchw)(
        gi.data(), &N, &C, &H, &W, gr.data(), &R, &L, &n, &PH, &PW, &s, ws.data(), out.data());
  const Floats got = out.values(outCount);
  if (!blocked) return got;
  if (padLanes) {
    const Map wide{R, (C + 15) / 16 * 16, PH, PW};
    const Floats all = roi_ref::unpack16(wide, got);
    padLanes->assign(all.begin() + 0, all.end());
  }
  return roi_ref::unpack16(outMap, got);
}

struct AlignCase {
  const char *what;
  Map m;
  int32_t L, PH, PW;
  float scale;
  int32_t n;
  Floats rois;
};

const AlignCase kAlignCases[] = {
    {"sample_num 0", {1, 3, 6, 6}, 5, 2, 2, 1.0f, 0, {0, 0, 0, 5, 5}},
    {"sample_num 1", {1, 3, 7, 6}, 5, 2, 3, 1.0f, 1, {0, 0.5f, 1, 4.5f, 5.5f}},
    {"sample_num 2 over 20 channels", {2, 20, 9, 8}, 5, 3, 3, 0.5f, 2,
     {1, 1, 2, 13, 15, 0, -4, -2, 6, 9}},
    {"beyond the bottom of the map", {1, 2, 5, 5}, 5, 2, 2, 1.0f, 2, {0, 0, 9, 4, 12}},
    {"records of 6 values", {2, 17, 6, 7}, 6, 2, 2, 1.0f, 3, {1, 0, 0, 5, 4, 9, 0, 1, 1, 6, 5, 9}},
    {"bad images give zero blocks", {2, 4, 4, 4}, 5, 1, 2, 1.0f, 2,
     {2, 0, 0, 3, 3, -1, 0, 0, 3, 3, kNaN, 0, 0, 3, 3}},
};

TEST(RoiAlignPoolingEntry, EdgeRowsMatchTheOrderedReferenceInBothLayouts) {
  unsigned seed = 31;
  for (const AlignCase &c : kAlignCases) {
    SCOPED_TRACE(c.what);
    const Floats f = randomMap(c.m, seed++);
    for (bool blocked : {false, true}) {
      SCOPED_TRACE(blocked ? "n16chw" : "nchw");
      expectSame(roi_ref::alignPoolingMax(c.m, f, c.rois, c.L, c.PH, c.PW, c.scale, c.n, blocked),
                 alignPooling(blocked, false, c.m, f, c.rois, c.L, c.PH, c.PW, c.scale, c.n));
    }
  }
  const int32_t seven = 7;
  EXPECT_EQ(128, x86::roialignpooling_fp32_nchw_workspace_bytes(&seven, &seven));
  EXPECT_EQ(128, x86::roialignpooling_fp32_n16chw_workspace_bytes(&seven, &seven));
  // sample_num 1: the one sample at the bin centre.
  const Map m{1, 1, 4, 4};
  Floats f(16);
  for (size_t i = 0; i < f.size(); ++i) f[i] = float(i);
  EXPECT_EQ(Floats({5.0f + 0.5f + 0.5f * 4}),  // (1.5, 1.5) of a 0..3 bin (+1 extent, 3 high)
            alignPooling(false, false, m, f, {0, 0, 0, 2, 2}, 5, 1, 1, 1.0f, 1));
}

TEST(RoiAlignPoolingEntry, BlockedPaddingLanesComeFromTheInputsPadding) {
  const AlignCase &c = kAlignCases[2];  // 20 channels
  const Floats f = randomMap(c.m, 41);
  Floats lanes;
  alignPooling(true, false, c.m, f, c.rois, c.L, c.PH, c.PW, c.scale, c.n, &lanes);
  // Channels 20..31 hold values from the padding lanes (not zeros, not the -77 start).
  const int64_t plane = c.PH * c.PW;
  int nonzero = 0;
  for (int64_t k = 20 * plane; k < 32 * plane; ++k) {
    EXPECT_NE(-77.0f, lanes[size_t(k)]);
    nonzero += lanes[size_t(k)] != 0.0f;
  }
  EXPECT_GT(nonzero, 0);
}

TEST(RoiAlignPoolingPodEntry, EdgeRowsMatchTheOrderedReferenceInBothLayouts) {
  const AlignCase cases[] = {
      {"sample_num 0: bins of 2.5 x 1.2 take 3 x 2 samples", {1, 2, 8, 8}, 5, 2, 5, 1.0f, 0,
       {0, 1, 1, 7, 6}},
      {"a sample at y = -0.5 clamps, at -1.5 drops", {1, 2, 6, 6}, 5, 2, 1, 1.0f, 1,
       {0, 1, -3, 3, 1}},
      {"4-value records read image r", {2, 3, 5, 6}, 4, 2, 2, 1.0f, 2, {0, 0, 4, 4, 1, 1, 5, 3}},
      {"4-value records past N give zero blocks", {1, 3, 5, 6}, 4, 2, 2, 1.0f, 2,
       {0, 0, 4, 4, 1, 1, 5, 3}},
      {"sample_num 2 over 20 channels", {2, 20, 9, 8}, 5, 3, 3, 0.5f, 2,
       {1, 1, 2, 13, 15, 0, -4, -2, 6, 9}},
      {"bad images give zero blocks", {2, 4, 4, 4}, 5, 1, 2, 1.0f, 2,
       {2, 0, 0, 3, 3, -1, 0, 0, 3, 3, kNaN, 0, 0, 3, 3}},
  };
  unsigned seed = 51;
  for (const AlignCase &c : cases) {
    SCOPED_TRACE(c.what);
    const Floats f = randomMap(c.m, seed++);
    for (bool blocked : {false, true}) {
      SCOPED_TRACE(blocked ? "n16chw" : "nchw");
      expectSame(roi_ref::alignPoolingPod(c.m, f, c.rois, c.L, c.PH, c.PW, c.scale, c.n),
                 alignPooling(blocked, true, c.m, f, c.rois, c.L, c.PH, c.PW, c.scale, c.n));
    }
  }
  // The 3 x 2 grid by hand on a constant map: the average of six samples of 1 is 1 (6 * 1/6).
  const Map one{1, 1, 8, 8};
  const Floats ones(64, 1.0f);
  const Floats got = alignPooling(false, true, one, ones, {0, 1, 1, 7, 6}, 5, 2, 5, 1.0f, 0);
  for (float v : got) EXPECT_NEAR(1.0f, v, 1e-6f);
  // The dropped sample at y = -1.5 still divides: half the samples of a map of ones.
  const Floats half = alignPooling(false, true, Map{1, 1, 4, 4}, Floats(16, 1.0f),
                                   {0, 0, -2, 2, 0}, 5, 1, 1, 1.0f, 2);
  EXPECT_NEAR(0.5f, half[0], 1e-6f);
}

// torchvision's roi_align (aligned=False, a sampling ratio) is the pod form's average.
TEST(RoiAlignPoolingPodEntry, MatchesTorchvisionRoiAlignWithinTolerance) {
  const Map m{2, 3, 10, 12};
  const Floats f = randomMap(m, 61);
  const Floats rois = {0, 1.3f, 2.2f, 17.1f, 13.7f, 1, -3, -2, 9, 8, 1, 20, 3, 26, 30};
  const std::string program =
      "import torch, torchvision\n"
      "x = torch.from_numpy(inputs[0].astype(np.float32).reshape(2, 3, 10, 12))\n"
      "r = torch.from_numpy(inputs[1].astype(np.float32).reshape(-1, 5))\n"
      "outputs.append(torchvision.ops.roi_align(x, r, (3, 4), 0.625, 2, aligned=False).numpy())\n";
  const std::vector<Values> want = pythonReference(program, {doubles(f), doubles(rois)});
  ASSERT_EQ(1u, want.size());
  const Floats got = alignPooling(false, true, m, f, rois, 5, 3, 4, 0.625f, 2);
  ASSERT_EQ(want[0].size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(want[0][i], got[i], 1e-5) << i;
}

// ---- Point transforms and alignment to ROIs ---------------------------------------------------

TEST(RoiTransformEntry, MapsPointsIntoAndOutOfEachRowsRoi) {
  // Pooled width 7 over x1 = 10, x2 = 24: 0, 3.5 and 7 map to 10, 17 and 24; C = 5 leaves the
  // fifth value of each row as it was.
  const Floats points = {0, 0, 3.5f, 7, 99, 7, 3.5f, 0, 1, 98};
  const Floats rois = {10, 20, 24, 34, 0, 0, 14, 7};
  Guarded in(points), r(rois), out(points.size(), -5.0f);
  x86::roitransform_fp32_nchw(in.data(), r.data(), 2, 5, 7, 7, out.data());
  EXPECT_EQ(Floats({10, 20, 17, 34, -5, 14, 3.5f, 0, 1, -5}), out.values(points.size()));
  Guarded back(points.size(), -5.0f);
  x86::maintransform_fp32_nchw(out.data(), r.data(), 2, 5, 7, 7, back.data());
  EXPECT_EQ(Floats({0, 0, 3.5f, 7, -5, 7, 3.5f, 0, 1, -5}), back.values(points.size()));
  // n16chw: rows of 16 and ROI records 16 apart; the padding lanes are not written.
  Floats rows(32, 1.0f), boxes(32, -9.0f);
  rows[0] = 7, rows[1] = 0, rows[16] = 3.5f, rows[17] = 7;
  boxes[0] = 10, boxes[1] = 20, boxes[2] = 24, boxes[3] = 34;
  boxes[16] = 0, boxes[17] = 0, boxes[18] = 14, boxes[19] = 7;
  Guarded bin(rows), bbox(boxes), bout(32, -5.0f);
  x86::roitransform_fp32_n16chw(bin.data(), bbox.data(), 2, 3, 7, 7, bout.data());
  const Floats got = bout.values(32);
  EXPECT_EQ(24.0f, got[0]);
  EXPECT_EQ(20.0f, got[1]);
  EXPECT_EQ(-5.0f, got[2]);  // C = 3: the third value is not a pair
  EXPECT_EQ(7.0f, got[16]);
  EXPECT_EQ(7.0f, got[17]);
  for (int k = 3; k < 16; ++k) EXPECT_EQ(-5.0f, got[size_t(k)]);
  // And back into the ROIs' grids on the same blocked rows.
  Guarded bback(32, -5.0f);
  x86::maintransform_fp32_n16chw(bout.data(), bbox.data(), 2, 3, 7, 7, bback.data());
  const Floats round = bback.values(32);
  EXPECT_EQ(Floats({7, 0, -5}), Floats(round.begin(), round.begin() + 3));
  EXPECT_EQ(Floats({3.5f, 7, -5}), Floats(round.begin() + 16, round.begin() + 19));
}

// The 106 points of one face: the mouth 84..93, the eyes 33..42, 52..61 and 73, 76.
Floats face(float base) {
  Floats p(212, base);
  return p;
}

Floats alignRows(const Floats &points, int32_t N, float mouth, float eye, int32_t right,
                 int32_t bottom) {
  Guarded in(points);
  Guarded o0(size_t(N) * 5, -1), o1(size_t(N) * 5, -1), o2(size_t(N) * 5, -1);
  float *outs[3] = {o0.data(), o1.data(), o2.data()};
  x86::alignment_to_roi_fp32(N, in.data(), 212, outs, 5, 3, mouth, eye, right, bottom);
  Floats all = o0.values(size_t(N) * 5);
  for (float v : o1.values(size_t(N) * 5)) all.push_back(v);
  for (float v : o2.values(size_t(N) * 5)) all.push_back(v);
  return all;
}

TEST(AlignmentToRoiEntry, RowsOfThe106PointTable) {
  // All points at (100, 100): m = 0, size 0, {i, 100, 100, 100, 100} on each output.
  EXPECT_EQ(Floats({0, 100, 100, 100, 100, 0, 100, 100, 100, 100, 0, 100, 100, 100, 100}),
            alignRows(face(100), 1, 1.0f, 1.0f, 256, 256));
  // A mouth from x 84 = 2 to x 90 = 12 and y 87 = 4 to y 93 = 8: m = 10, size 15, centre (7, 6):
  // X1 = -0.5 -> 0, Y1 = -1.5 -> 0, x2 = 14.5 -> 14, y2 = 13.5 -> 13 (from the unclamped corner).
  Floats p = face(50);
  p[2 * 84] = 2, p[2 * 90] = 12, p[2 * 87 + 1] = 4, p[2 * 93 + 1] = 8;
  // The first eye takes the smaller x on both sides: left min(33, 52), right min(37, 55).
  p[2 * 33] = 30, p[2 * 52] = 20, p[2 * 37] = 60, p[2 * 55] = 40, p[2 * 35 + 1] = 10,
  p[2 * 73 + 1] = 20;
  // The second eye past the bound of 256 on the right: x2 stays 256; 255.9 would truncate.
  p[2 * 38] = 250, p[2 * 58] = 251, p[2 * 42] = 270, p[2 * 61] = 280, p[2 * 40 + 1] = 100,
  p[2 * 76 + 1] = 110;
  const Floats got = alignRows(p, 1, 1.0f, 1.0f, 256, 256);
  EXPECT_EQ(Floats({0, 0, 0, 14, 13}), Floats(got.begin(), got.begin() + 5));
  // Eye 1: L = 20, R = 40, m = 20, size = float(20 * 1.2) = 24, centre (30, 15): 18, 3, 42, 27.
  EXPECT_EQ(Floats({0, 18, 3, 42, 27}), Floats(got.begin() + 5, got.begin() + 10));
  // Eye 2: L = 250, R = 270, m = 20, size 24, centre (260, 105): 248, 93, min(256, 272), 117.
  EXPECT_EQ(Floats({0, 248, 93, 256, 117}), Floats(got.begin() + 10, got.end()));
  // Truncation toward zero: a right edge at 255.9 gives 255.
  Floats q = face(0);
  q[2 * 84] = 250.9f, q[2 * 90] = 255.9f, q[2 * 87 + 1] = 100, q[2 * 93 + 1] = 100;
  const Floats t = alignRows(q, 1, 0.0f, 1.0f, 256, 256);  // scale 0: size 0 at the centre
  EXPECT_EQ(253.0f, t[1]);
  EXPECT_EQ(253.0f, t[3]);
}

// ---- Detection output -------------------------------------------------------------------------

struct Scene {
  int32_t N, P;
  Floats loc, conf, priors;
};

// P priors on a grid in the unit square with variances 0.1 / 0.2, offsets and scores random.
Scene scene(int32_t N, int32_t P, int32_t K, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f), o(-1.0f, 1.0f);
  Scene s{N, P, {}, {}, {}};
  for (int32_t p = 0; p < P; ++p) {
    const float cx = u(rng), cy = u(rng), w = 0.1f + 0.4f * u(rng), h = 0.1f + 0.4f * u(rng);
    s.priors.insert(s.priors.end(), {cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2});
  }
  for (int32_t p = 0; p < P; ++p) s.priors.insert(s.priors.end(), {0.1f, 0.1f, 0.2f, 0.2f});
  for (int64_t i = 0; i < int64_t(N) * P * 4; ++i) s.loc.push_back(o(rng));
  // Scores on a coarse grid, so equal scores and ties at the threshold occur.
  for (int64_t i = 0; i < int64_t(N) * P * K; ++i) s.conf.push_back(float(int(u(rng) * 20)) / 20.0f);
  return s;
}

Floats detect(const roi_ref::Detection &d, const Scene &s, int32_t *count, int32_t capacity = 64) {
  Guarded loc(s.loc), conf(s.conf), pri(s.priors), out(size_t(capacity) * 7, -77.0f);
  *count = -5;
  x86::detection_output_fp32(d.K, d.background, d.nms, d.top_k, d.keep_top_k, d.confidence, s.N,
                             s.P, 1, loc.data(), conf.data(), pri.data(), capacity, out.data(),
                             count);
  return out.values(size_t(*count > 0 ? *count : 0) * 7);
}

TEST(DetectionOutputEntry, EdgeRowsMatchTheOrderedReference) {
  struct Case {
    const char *what;
    roi_ref::Detection d;
    int32_t N, P;
  } cases[] = {
      {"plain", {4, 0, 0.45f, 10, 20, 0.3f}, 1, 40},
      {"top_k and keep_top_k -1: no limit", {4, 0, 0.45f, -1, -1, 0.3f}, 1, 40},
      {"top_k 0: nothing", {4, 0, 0.45f, 0, -1, 0.3f}, 1, 40},
      {"keep_top_k 0: nothing", {4, 0, 0.45f, -1, 0, 0.3f}, 1, 40},
      {"background -1: nothing decoded", {4, -1, 0.45f, -1, -1, 0.3f}, 1, 40},
      {"background outside the classes skips none", {3, 7, 0.45f, -1, -1, 0.3f}, 1, 30},
      {"nms below 0: one per class", {4, 0, -0.5f, -1, -1, 0.2f}, 1, 40},
      {"two images", {5, 0, 0.5f, 8, 12, 0.25f}, 2, 50},
      {"100 retained, room for 64", {6, 0, 1.0f, -1, -1, 0.0f}, 1, 40},
      {"keep_top_k cut with ties", {6, 0, 0.6f, -1, 17, 0.2f}, 2, 60},
  };
  unsigned seed = 71;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const Scene s = scene(c.N, c.P, c.d.K, seed++);
    int32_t want = 0, got = 0;
    const Floats ref = roi_ref::detect(c.d, s.N, s.P, s.loc, s.conf, s.priors, 64, &want);
    expectSame(ref, detect(c.d, s, &got));
    EXPECT_EQ(want, got);
    EXPECT_LE(got, 64);
  }
}

TEST(DetectionOutputEntry, ThresholdsOverlapsAndClipping) {
  // Two identical priors and a third disjoint one in one class; offsets zero.
  Scene s{1, 3, Floats(12, 0.0f), {}, {0.1f, 0.1f, 0.5f, 0.5f, 0.1f, 0.1f, 0.5f, 0.5f,
                                       -0.2f, 0.6f, 0.3f, 1.4f}};
  for (int p = 0; p < 3; ++p) s.priors.insert(s.priors.end(), {0.1f, 0.1f, 0.2f, 0.2f});
  // Class 1 scores: 0.5 (equal to the threshold: no candidate), 0.9, 0.9.
  s.conf = {0, 0.5f, 0, 0.9f, 0, 0.9f};
  int32_t count = 0;
  Floats rows = detect({2, 0, 0.3f, -1, -1, 0.5f}, s, &count);
  ASSERT_EQ(2, count);
  EXPECT_EQ(1.0f, rows[7 * 0 + 3 - 2]);  // label 1
  EXPECT_EQ(0.0f, rows[7 * 1 + 3]);      // the third box clipped at 0 on the left
  EXPECT_EQ(1.0f, rows[7 * 1 + 6]);      // and at 1 below
  // Identical boxes overlap by 1.0: the second is suppressed below a threshold of 1.0.
  s.conf = {0, 0.9f, 0, 0.9f, 0, 0.0f};
  rows = detect({2, 0, 0.99f, -1, -1, 0.5f}, s, &count);
  EXPECT_EQ(1, count);
  rows = detect({2, 0, 1.0f, -1, -1, 0.5f}, s, &count);  // overlap 1.0 equals the threshold
  EXPECT_EQ(2, count);
  // Suppression uses the unclipped boxes: (-0.5, 0, 0.5, 1) and (-0.5, 0, 0, 1) overlap by 0.5,
  // while clipped the second has no area and would overlap by 0.
  Scene out{1, 2, Floats(8, 0.0f), {0, 0.5f, 0, 1, 0.0f, 0.0f, 0.0f, 0.0f},
            {-0.5f, 0.0f, 0.5f, 1.0f, -0.5f, 0.0f, 0.0f, 1.0f}};
  for (int p = 0; p < 2; ++p) out.priors.insert(out.priors.end(), {0.1f, 0.1f, 0.2f, 0.2f});
  out.conf = {0, 0.9f, 0, 0.8f};
  rows = detect({2, 0, 0.6f, -1, -1, 0.1f}, out, &count);
  EXPECT_EQ(2, count);
  rows = detect({2, 0, 0.4f, -1, -1, 0.1f}, out, &count);
  EXPECT_EQ(1, count);
}

// The library's operator over the same scene gives the same rows and count: one implementation.
TEST(DetectionOutputEntry, BitEqualToTheOperatorLibrary) {
  const roi_ref::Detection d{5, 0, 0.45f, 30, 40, 0.3f};
  const Scene s = scene(2, 80, d.K, 81);
  int32_t count = 0;
  const Floats got = detect(d, s, &count);
  yew_x86_detection_output_param *p = nullptr;
  ASSERT_EQ(0, yew_x86_detection_output_param_create(&p));
  ASSERT_EQ(0, yew_x86_detection_output_param_set(p, uint64_t(d.K), d.background, d.nms, d.top_k,
                                                  d.keep_top_k, d.confidence));
  yew_x86_tensor_desc loc, conf, pri, out;
  const int t = yew_x86_test::kF32;
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(t, s.P * 4, s.N, 1, 1, &loc));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(t, s.P * d.K, s.N, 1, 1, &conf));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_2d(t, s.P * 4, 2, &pri));
  ASSERT_EQ(0, yew_x86_tensor_desc_set_4d(t, 7, 64, 1, 1, &out));
  Floats rows(64 * 7, -77.0f);
  const int ctx = 0;
  ASSERT_EQ(0, yew_x86_detection_output_forward(&ctx, p, &loc, s.loc.data(), &conf, s.conf.data(),
                                                &pri, s.priors.data(), &out, rows.data()));
  yew_x86_detection_output_param_destroy(p);
  EXPECT_EQ(int64_t(count), out.dims[2]);
  rows.resize(size_t(count) * 7);
  expectSame(rows, got);
}

// Per class, before any top_k or keep_top_k cut, the kept set is torchvision's nms of the
// candidates (the threshold and the IoU agree; ties are absent from these scores).
TEST(DetectionOutputEntry, KeptSetsPerClassAreTorchvisionNms) {
  const int32_t K = 3, P = 60;
  Scene s = scene(1, P, K, 91);
  std::mt19937 rng(3);
  for (float &c : s.conf) c = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
  int32_t count = 0;
  const Floats rows = detect({K, 0, 0.4f, -1, -1, 0.2f}, s, &count, 200);
  // Decoded boxes through the reference's rows are clipped; give torchvision the same decode.
  const std::string program =
      "import torch, torchvision\n"
      "loc = inputs[0].astype(np.float32).reshape(-1, 4)\n"
      "pri = inputs[1].astype(np.float32).reshape(2, -1, 4)\n"
      "conf = inputs[2].astype(np.float32).reshape(-1, 3)\n"
      "p, v = pri[0], pri[1]\n"
      "pw = p[:, 2] - p[:, 0]; ph = p[:, 3] - p[:, 1]\n"
      "pcx = (p[:, 0] + p[:, 2]) * np.float32(0.5); pcy = (p[:, 1] + p[:, 3]) * np.float32(0.5)\n"
      "cx = (v[:, 0] * loc[:, 0]) * pw + pcx; cy = (v[:, 1] * loc[:, 1]) * ph + pcy\n"
      "w = np.exp(v[:, 2] * loc[:, 2]) * pw; h = np.exp(v[:, 3] * loc[:, 3]) * ph\n"
      "boxes = np.stack([cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2], 1)\n"
      "for c in (1, 2):\n"
      "    idx = np.nonzero(conf[:, c] > np.float32(0.2))[0]\n"
      "    keep = torchvision.ops.nms(torch.from_numpy(boxes[idx]), torch.from_numpy(conf[idx, c]), 0.4)\n"
      "    outputs.append(np.sort(idx[keep.numpy()]).astype(np.float64))\n";
  const std::vector<Values> want =
      pythonReference(program, {doubles(s.loc), doubles(s.priors), doubles(s.conf)});
  ASSERT_EQ(2u, want.size());
  for (int c = 1; c <= 2; ++c) {
    SCOPED_TRACE(c);
    // The rows' priors of class c, found by their score (scores are distinct in a class).
    std::vector<double> got;
    for (int32_t r = 0; r < count; ++r)
      if (rows[size_t(r * 7 + 1)] == float(c))
        for (int32_t p = 0; p < P; ++p)
          if (s.conf[size_t(p * K + c)] == rows[size_t(r * 7 + 2)]) got.push_back(p);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(want[size_t(c - 1)], got);
  }
}

// ---- Warps and grid sampling ------------------------------------------------------------------

TEST(BackwardWarpEntry, RowsMatchTheOrderedReference) {
  const roi_ref::Warp s{2, 5, 6, 7};
  const size_t image = size_t(s.n * s.c * s.h * s.w), flowSize = size_t(s.n * 2 * s.h * s.w);
  const Floats img = yew_x86_test::randomFloats(image, 101);
  struct Case {
    const char *what;
    Floats flow;
  } cases[] = {
      {"zero flow", Floats(flowSize, 0.0f)},
      {"random flow within two pixels", yew_x86_test::randomFloats(flowSize, 102, -2.0f, 2.0f)},
      {"flow far outside and NaN", [&] {
         Floats f = yew_x86_test::randomFloats(flowSize, 103, -2.0f, 2.0f);
         f[0] = 1e30f, f[1] = -1e30f, f[2] = kNaN, f[3] = kInf, f[4] = -1.5f;
         return f;
       }()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Guarded in(img), fl(c.flow), a(image, -77.0f), b(image, -77.0f);
    x86::backward_warp_fp32(int32_t(s.w), int32_t(s.h), int32_t(s.c), int32_t(s.n), 0.0f, in.data(),
                            fl.data(), a.data());
    expectSame(roi_ref::backwardWarp(s, img, c.flow, 0.0f), a.values(image));
    const int32_t n = int32_t(s.n), ch = int32_t(s.c), h = int32_t(s.h), w = int32_t(s.w);
    x86::backward_warpmig_fp32(in.data(), fl.data(), &n, &ch, &h, &w, b.data());
    // The reference converts every point; the entry skips far ones, which read nothing.
    Floats flow = c.flow;
    for (float &v : flow) v = std::isfinite(v) && std::fabs(v) < 100.0f ? v : 100.0f;
    expectSame(roi_ref::backwardWarpmig(s, img, flow), b.values(image));
    if (c.flow[5] == 0.0f && c.flow[0] == 0.0f) {  // zero flow: the image unchanged
      expectSame(img, a.values(image));
      expectSame(img, b.values(image));
    }
  }
  // dx = 0.5 at the last column reads the last column (x1 clamped); dx = -0.25 at column 0
  // fills in the warp, and the mig variant weighs columns 0 and 1 by 1.25 and -0.25.
  const Floats row = {1, 2, 4};
  Floats flow = {-0.25f, 0, 0.5f, 0, 0, 0};
  Guarded in(row), fl(flow), a(3, -77.0f), b(3, -77.0f);
  x86::backward_warp_fp32(3, 1, 1, 1, 0.0f, in.data(), fl.data(), a.data());
  EXPECT_EQ(Floats({0, 2, 4}), a.values(3));
  const int32_t n = 1, ch = 1, h = 1, w = 3;
  x86::backward_warpmig_fp32(in.data(), fl.data(), &n, &ch, &h, &w, b.data());
  EXPECT_EQ(1.25f * 1 + -0.25f * 2, b.values(3)[0]);
}

Floats sample(const roi_ref::Warp &s, const Floats &img, const Floats &grid) {
  const size_t n = size_t(s.n * s.c * s.h * s.w);
  Guarded in(img), g(grid), out(n, -77.0f);
  x86::bilinear_sample_fp32(in.data(), g.data(), int32_t(s.n), int32_t(s.c), int32_t(s.h),
                            int32_t(s.w), out.data());
  return out.values(n);
}

TEST(BilinearSampleEntry, GridRowsAndTheTruncationRule) {
  const roi_ref::Warp s{2, 3, 5, 6};
  const Floats img = yew_x86_test::randomFloats(size_t(s.n * s.c * s.h * s.w), 111);
  const Floats grid = yew_x86_test::randomFloats(size_t(s.n * 2 * s.h * s.w), 112, -1.3f, 1.3f);
  expectSame(roi_ref::bilinearSample(s, img, grid), sample(s, img, grid));
  // (-1, -1) is the first pixel and (1, 1) the last.
  const roi_ref::Warp px{1, 1, 1, 2};
  const Floats two = {3, 5};
  EXPECT_EQ(Floats({3, 5}), sample(px, two, {-1, -1, -1, 1}));
  // x = -1.5 with w = 2: gx = -0.25, x0 = -1, only column 0 with weight 0.75.
  EXPECT_EQ(Floats({0.75f * 3, 0.75f * 3}), sample(px, two, {-1, -1, -1.5f, -1.5f}));
  // gx = -1 (x = -3 with w = 2): truncation minus one gives x0 = -2, so column 0 is not a
  // neighbour and an infinite value there stays out; a floor rule would give x0 = -1 and
  // weigh column 0 by 0, making inf * 0 = NaN.
  const Floats inf = {kInf, 5};
  EXPECT_EQ(Floats({0.0f, 0.0f}), sample(px, inf, {-1, -1, -3, -3}));
}

TEST(BilinearSampleEntry, MatchesTorchGridSampleAlignCorners) {
  const roi_ref::Warp s{2, 3, 7, 9};
  const Floats img = yew_x86_test::randomFloats(size_t(s.n * s.c * s.h * s.w), 121);
  const Floats grid = yew_x86_test::randomFloats(size_t(s.n * 2 * s.h * s.w), 122, -1.2f, 1.2f);
  const std::string program =
      "import torch\n"
      "x = torch.from_numpy(inputs[0].astype(np.float32).reshape(2, 3, 7, 9))\n"
      "g = inputs[1].astype(np.float32).reshape(2, 2, 7, 9)\n"
      "g = torch.from_numpy(np.stack([g[:, 1], g[:, 0]], -1))\n"
      "outputs.append(torch.nn.functional.grid_sample(x, g, mode='bilinear', padding_mode='zeros',"
      " align_corners=True).numpy())\n";
  const std::vector<Values> want = pythonReference(program, {doubles(img), doubles(grid)});
  ASSERT_EQ(1u, want.size());
  const Floats got = sample(s, img, grid);
  ASSERT_EQ(want[0].size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(want[0][i], got[i], 1e-5) << i;
}

std::pair<Floats, Floats> runForwardWarp(const roi_ref::Warp &s, const Floats &a, const Floats &fa,
                                      const Floats &b, const Floats &fb, float fill) {
  const size_t n = a.size();
  Guarded ia(a), ga(fa), ib(b), gb(fb), v(n, -77.0f), w(n, -77.0f), ws(2 * n, -77.0f);
  x86::forward_warp_fp32(int32_t(s.w), int32_t(s.h), int32_t(s.c), int32_t(s.n), fill, ia.data(),
                         ga.data(), ib.data(), gb.data(), v.data(), w.data(), ws.data());
  return {v.values(n), w.values(n)};
}

std::pair<Floats, Floats> runForwardWarpmig(const roi_ref::Warp &s, const Floats &img,
                                         const Floats &flow) {
  const size_t n = img.size();
  Guarded in(img), fl(flow), v(n, -77.0f), w(n, -77.0f);
  const int32_t N = int32_t(s.n), C = int32_t(s.c), H = int32_t(s.h), W = int32_t(s.w);
  x86::forward_warpmig_fp32(in.data(), fl.data(), &N, &C, &H, &W, v.data(), w.data());
  return {v.values(n), w.values(n)};
}

TEST(ForwardWarpEntry, SplatsMergesAndOcclusion) {
  const roi_ref::Warp s{2, 3, 5, 6};
  const size_t image = size_t(s.n * s.c * s.h * s.w), flowSize = size_t(s.n * 2 * s.h * s.w);
  const Floats a = yew_x86_test::randomFloats(image, 131), b = yew_x86_test::randomFloats(image, 132);
  const Floats zero(flowSize, 0.0f);
  // Zero flows and equal images: the image, weights 2; the mig form: the image, weights 1.
  auto same = runForwardWarp(s, a, zero, a, zero, 0.0f);
  for (size_t i = 0; i < image; ++i) EXPECT_FLOAT_EQ(a[i], same.first[i]) << i;
  EXPECT_EQ(Floats(image, 2.0f), same.second);
  auto mig = runForwardWarpmig(s, a, zero);
  expectSame(a, mig.first);
  EXPECT_EQ(Floats(image, 1.0f), mig.second);
  for (float fill : {0.0f, 1.0f}) {
    SCOPED_TRACE(fill);
    const Floats fa = yew_x86_test::randomFloats(flowSize, 133, -2.0f, 2.0f);
    const Floats fb = yew_x86_test::randomFloats(flowSize, 134, -1.0f, 1.0f);
    const auto got = runForwardWarp(s, a, fa, b, fb, fill);
    const auto want = roi_ref::forwardWarp(s, a, fa, b, fb, fill);
    expectSame(want.first, got.first);
    expectSame(want.second, got.second);
  }
  const Floats fm = yew_x86_test::randomFloats(flowSize, 135, -2.5f, 2.5f);
  const auto gotMig = runForwardWarpmig(s, a, fm);
  const auto wantMig = roi_ref::forwardWarpmig(s, a, fm);
  expectSame(wantMig.first, gotMig.first);
  expectSame(wantMig.second, gotMig.second);
  // Three pixels of A landing on element 0 (weight 3 > 1.8) where B adds nothing: dropped, 0 / 0
  // left undivided. fill 1.0: an element nobody reaches ends 1.0 with weight 2.
  const roi_ref::Warp line{1, 1, 1, 4};
  const Floats va = {5, 6, 7, 8}, fa = {0, -1, -2, 40, 0, 0, 0, 0}, fb = {40, 40, 40, 40, 0, 0, 0, 0};
  const auto occ = runForwardWarp(line, va, fa, va, fb, 0.0f);
  EXPECT_EQ(0.0f, occ.first[0]);
  EXPECT_EQ(0.0f, occ.second[0]);
  const auto filled = runForwardWarp(line, va, Floats(8, 40.0f), va, Floats(8, 40.0f), 1.0f);
  EXPECT_EQ(Floats(4, 1.0f), filled.first);
  EXPECT_EQ(Floats(4, 2.0f), filled.second);
  // The mig form with every pixel moved outside: nothing added anywhere.
  const auto gone = runForwardWarpmig(line, va, Floats(8, -9.0f));
  EXPECT_EQ(Floats(4, 0.0f), gone.first);
  EXPECT_EQ(Floats(4, 0.0f), gone.second);
}

}  // namespace
