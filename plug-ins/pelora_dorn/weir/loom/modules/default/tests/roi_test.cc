// The region-of-interest pooling operators: against torchvision where its rounding rules agree
// with this module's (ROIs inside, on and across the border, several scales), against numpy
// models of this module's own steps where they differ on purpose (clamped bins, corners rounded
// before scaling, widened bins, several samples), the worked coordinate examples exactly, and
// the refusals of data and shapes that would read outside the feature map.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "summary_graphs.h"

namespace {

using namespace loom_default_test;

constexpr const char kRoiPooling[] = "0x119", kRoiAlign[] = "0x112", kPodAlign[] = "0x124",
                     kPsRoi[] = "0x111", kPsRoiAlign[] = "0x120", kPsRoiMask[] = "0x11a";

struct Feature {
  uint32_t N, C, H, W;
};

std::vector<std::string> pool_settings(float s, uint32_t ph, uint32_t pw) {
  return {setting_f32(1, s), setting_u32(2, ph), setting_u32(3, pw)};
}
std::vector<std::string> align_settings(float s, uint32_t ph, uint32_t pw, uint32_t n) {
  return {setting_f32(1, s), setting_u32(2, ph), setting_u32(3, pw), setting_u32(4, n)};
}
std::vector<std::string> ps_settings(float s, uint32_t od, uint32_t G) {
  return {setting_f32(1, s), setting_u32(2, od), setting_u32(3, G)};
}
std::vector<std::string> mask_settings(float s, float roi_scale, float bin_scale, uint32_t od,
                                       uint32_t G) {
  return {setting_f32(1, s), setting_f32(2, roi_scale), setting_f32(3, bin_scale),
          setting_u32(5, G), setting_u32(4, od)};
}

// One graph over x [N, C, H, W] and rois [R, K]: every op reads both and writes its own output.
std::string roi_graph(const Feature &f, uint32_t R, uint32_t K,
                      const std::vector<std::pair<std::string, std::vector<std::string>>> &ops) {
  std::vector<op_desc> body;
  std::vector<std::string> outs;
  for (size_t i = 0; i < ops.size(); ++i) {
    outs.push_back("y" + std::to_string(i));
    body.push_back({ops[i].first, {"x", "rois"}, {outs.back()}, ops[i].second});
  }
  return summary_graph({{"x", {f.N, f.C, f.H, f.W}}, {"rois", {R, K}}}, body, outs);
}

floats feature_values(const Feature &f, std::mt19937 &rng) {
  return random_floats(size_t(f.N) * f.C * f.H * f.W, rng, -4.0f, 4.0f);
}

// Rows of five (batch, x1, y1, x2, y2) widened by one to the torchvision reading of an
// inclusive corner: x2 + 1 and y2 + 1.
floats inclusive_ends(floats rois) {
  for (size_t i = 0; i + 4 < rois.size(); i += 5) rois[i + 3] += 1, rois[i + 4] += 1;
  return rois;
}

std::string tensor(int index, const Feature &f) {
  return "torch.from_numpy(inputs[" + std::to_string(index) + "].reshape(" + std::to_string(f.N) +
         ", " + std::to_string(f.C) + ", " + std::to_string(f.H) + ", " + std::to_string(f.W) +
         "))";
}
std::string rois_tensor(int index) {
  return "torch.from_numpy(inputs[" + std::to_string(index) + "].reshape(-1, 5))";
}

// Runs graph files[i] over inputs[stride i] (x) and inputs[stride i + 1] (rois); the inputs
// between are the references' own.
std::vector<run_result> run_all(const std::vector<std::vector<uint8_t>> &files,
                                const std::vector<floats> &inputs, size_t stride = 2) {
  default_env env;
  std::vector<run_result> results;
  for (size_t i = 0; i < files.size(); ++i) {
    _parade_t *g = env.load(files[i]);
    EXPECT_TRUE(g) << "graph " << i;
    results.push_back(run_graph(g, {inputs[stride * i], inputs[stride * i + 1]}));
    parade_free(g);
  }
  return results;
}

struct TorchCase {
  const char *what;
  Feature f;
  float scale;
  uint32_t ph, pw;
  floats rois;  // rows of five
};

TEST(DefaultRoi, RoiPoolingAgainstTorchvision) {
  // Corners scaled and rounded half away from zero by both; bins clamped into [0, H] and [0, W].
  const TorchCase cases[] = {
      {"inside, scale 1", {2, 3, 8, 9}, 1.0f, 2, 2,
       {0, 1, 1, 5, 6, 1, 2, 0, 7, 7, 1, 0.4f, 0.6f, 3.5f, 2.5f}},
      {"on the border, scale 0.5, pooled 3x2", {1, 2, 7, 6}, 0.5f, 3, 2,
       {0, 0, 0, 11, 13, 0, 0, 0, 10, 12, 0, 1, 1, 11.5f, 12.5f}},
      {"across the border", {2, 2, 6, 7}, 1.0f, 3, 3,
       {0, -3, -2, 4, 3, 1, 4, 3, 10, 9, 0, -5, -5, 20, 20}},
      {"wholly outside: every bin empty", {1, 1, 5, 5}, 1.0f, 2, 2,
       {0, 7, 7, 9, 9, 0, -6, -6, -3, -2}},
      {"x1 = x2 with pooled width 2: both bins read the one column", {1, 2, 4, 6}, 1.0f, 2, 2,
       {0, 2, 1, 2, 3, 0, 5, 0, 5, 0}},
      {"more bins than pixels, scale 0.25", {1, 2, 6, 6}, 0.25f, 4, 5,
       {0, 4, 4, 11, 9, 0, 0, 0, 23, 23}},
      {"scale 1/16, pooled 7x7", {1, 3, 10, 12}, 0.0625f, 7, 7,
       {0, 16, 8, 150, 120, 0, 0, 0, 191, 159, 0, 40, 24, 72, 200}},
      {"scale 0.3, fractional corners", {2, 2, 9, 9}, 0.3f, 3, 4,
       {1, 1.7f, 2.2f, 20.1f, 25.9f, 0, 5, 5, 6, 6, 1, -1.6f, 0.2f, 8.3f, 30}},
      {"pooled 1x1 over the whole map", {1, 4, 5, 3}, 1.0f, 1, 1, {0, 0, 0, 2, 4}},
  };
  std::mt19937 rng(108);
  std::vector<std::string> descriptions;
  std::vector<floats> inputs;
  std::string program = "import torch\nfrom torchvision.ops import roi_pool\n";
  for (const TorchCase &c : cases) {
    const int k = int(inputs.size());
    inputs.push_back(feature_values(c.f, rng));
    inputs.push_back(c.rois);
    descriptions.push_back(roi_graph(c.f, uint32_t(c.rois.size() / 5), 5,
                                     {{kRoiPooling, pool_settings(c.scale, c.ph, c.pw)}}));
    program += "outputs.append(roi_pool(" + tensor(k, c.f) + ", " + rois_tensor(k + 1) + ", (" +
               std::to_string(c.ph) + ", " + std::to_string(c.pw) + "), " +
               py_float(c.scale) + ").numpy())\n";
  }
  const std::vector<floats> want = numpy(program, inputs);
  ASSERT_EQ(std::size(cases), want.size());
  const std::vector<run_result> got = run_all(graph_files(descriptions), inputs);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_TRUE(got[i].ok) << got[i].log;
    EXPECT_EQ((std::vector<uint32_t>{uint32_t(cases[i].rois.size() / 5), cases[i].f.C,
                                     cases[i].ph, cases[i].pw}),
              got[i].dims[0]);
    expect_same_bits(got[i].outputs[0], want[i], "roipooling");
  }
}

TEST(DefaultRoi, AlignPoolingAgainstTorchvisionInsideTheMap) {
  // One sample per bin. With every bin inside [0, H - 1] x [0, W - 1] the clamping changes
  // nothing and the sample sits at the bin centre in both; roialignpooling's inclusive corner
  // is torchvision's x2 + 1. Scaled corners are exact here, so the double step agrees too.
  const TorchCase cases[] = {
      {"scale 1, right and bottom edge on the last pixel", {2, 3, 9, 11}, 1.0f, 2, 2,
       {0, 1, 1, 6, 5, 1, 0, 0, 9, 7, 1, 2.5f, 1.25f, 5.75f, 4.5f}},
      {"scale 0.5, pooled 3x2", {1, 2, 8, 8}, 0.5f, 3, 2, {0, 2, 4, 9, 13, 0, 0, 0, 13, 13}},
      {"scale 0.25, a ROI narrower than a pixel is widened to 1", {1, 2, 10, 9}, 0.25f, 4, 3,
       {0, 4, 4, 5, 5, 0, 8, 12, 27, 31}},
      {"scale 2, pooled 1x5", {2, 1, 12, 14}, 2.0f, 1, 5, {1, 0.5f, 1, 5.5f, 4, 0, 0, 0, 5.5f, 4.5f}},
      {"scale 1/16, pooled 7x7", {1, 2, 14, 14}, 0.0625f, 7, 7, {0, 16, 32, 191, 175}},
  };
  std::mt19937 rng(112);
  std::vector<std::string> descriptions;
  std::vector<floats> inputs;
  std::string program = "import torch\nfrom torchvision.ops import roi_align\n";
  for (const TorchCase &c : cases) {
    const int k = int(inputs.size());
    inputs.push_back(feature_values(c.f, rng));
    inputs.push_back(c.rois);
    inputs.push_back(inclusive_ends(c.rois));
    descriptions.push_back(roi_graph(c.f, uint32_t(c.rois.size() / 5), 5,
                                     {{kRoiAlign, align_settings(c.scale, c.ph, c.pw, 1)},
                                      {kPodAlign, align_settings(c.scale, c.ph, c.pw, 1)}}));
    const std::string args = ", (" + std::to_string(c.ph) + ", " + std::to_string(c.pw) + "), " +
                             py_float(c.scale) + ", sampling_ratio=1, aligned=False).numpy())\n";
    program += "outputs.append(roi_align(" + tensor(k, c.f) + ", " + rois_tensor(k + 2) + args;
    program += "outputs.append(roi_align(" + tensor(k, c.f) + ", " + rois_tensor(k + 1) + args;
  }
  const std::vector<floats> want = numpy(program, inputs);
  ASSERT_EQ(2 * std::size(cases), want.size());
  const std::vector<run_result> got = run_all(graph_files(descriptions), inputs, 3);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const run_result &r = got[i];
    ASSERT_TRUE(r.ok) << r.log;
    expect_near_rel(r.outputs[0], want[2 * i], 1e-5, "roialignpooling");
    expect_near_rel(r.outputs[1], want[2 * i + 1], 1e-5, "podroialignpooling");
  }
}

// This module's steps in single precision (numpy scalars round each step as the forwards do):
// the bilinear sample, the clamped bins and the mean of the counting samples of the align
// forms, and the bins of the position-sensitive forms from either geometry.
constexpr char kModels[] = R"(
f32 = np.float32
def i32(v):
    v = float(v)
    return int(v) if -2147483648.0 <= v < 2147483648.0 else -2147483648
def rnd(v):
    v = float(v)
    return i32(math.copysign(math.floor(abs(v) + 0.5), v)) if v == v else i32(v)
def fmax(a, b):
    return b if a < b else a
def fmin(a, b):
    return b if b < a else a
def sample(p, H, W, y, x):
    if y < -0.5 or float(y) > H - 0.5 or x < -0.5 or float(x) > W - 0.5:
        return f32(0)
    if y < 0: y = f32(0)
    if x < 0: x = f32(0)
    y0, x0 = int(y), int(x)
    if y0 >= H - 1:
        y0 = y1 = H - 1; y = f32(y0)
    else:
        y1 = y0 + 1
    if x0 >= W - 1:
        x0 = x1 = W - 1; x = f32(x0)
    else:
        x1 = x0 + 1
    ly, lx = y - f32(y0), x - f32(x0)
    hy, hx = f32(1) - ly, f32(1) - lx
    return (((hx * hy) * p[y0, x0] + (hy * lx) * p[y0, x1]) + (hx * ly) * p[y1, x0]) + (lx * ly) * p[y1, x1]
def align(x, rois, s, PH, PW, n, plus_one):
    N, C, H, W = x.shape
    s = f32(s)
    out = np.zeros((len(rois), C, PH, PW), np.float32)
    clamp = lambda v, hi: fmin(fmax(v, f32(0)), f32(hi))
    for r, roi in enumerate(rois):
        b = int(roi[0]); x1, y1, x2, y2 = [f32(v) for v in roi[1:5]]
        sw, sh = s * x1, s * y1
        if plus_one:
            ew, eh = f32((float(x2) + 1.0) * float(s)), f32((float(y2) + 1.0) * float(s))
        else:
            ew, eh = s * x2, s * y2
        bw = fmax(ew - sw, f32(1)) / f32(PW); bh = fmax(eh - sh, f32(1)) / f32(PH)
        for c, ph, pw in np.ndindex(C, PH, PW):
            hs, he = clamp(f32(ph) * bh + sh, H - 1), clamp(f32(ph + 1) * bh + sh, H - 1)
            ws, we = clamp(f32(pw) * bw + sw, W - 1), clamp(f32(pw + 1) * bw + sw, W - 1)
            total, count = f32(0), 0
            for m in range(1, n + 1):
                yy = hs + f32(m) * bh / f32(n + 1)
                if not yy < he: continue
                for t in range(1, n + 1):
                    xx = ws + f32(t) * bw / f32(n + 1)
                    if not xx < we: continue
                    total = total + sample(x[b, c], H, W, yy, xx); count += 1
            out[r, c, ph, pw] = total / f32(count) if count else f32(0)
    return out
def plain_geometry(roi, s, G):
    s = f32(s)
    sw, sh = f32(rnd(roi[1])) * s, f32(rnd(roi[2])) * s
    rw = fmax(f32(rnd(roi[3]) + 1) * s - sw, f32(0.1)); rh = fmax(f32(rnd(roi[4]) + 1) * s - sh, f32(0.1))
    return sw, sh, rw / f32(G), rh / f32(G), f32(0), f32(0)
def mask_geometry(roi, s, roi_scale, bin_scale, G):
    x1, y1, x2, y2 = [f32(v) for v in roi[1:5]]
    cx, hw = (x2 + x1) * f32(0.5), (x2 - x1) * f32(roi_scale) * f32(0.5)
    cy, hh = (y2 + y1) * f32(0.5), (y2 - y1) * f32(roi_scale) * f32(0.5)
    nx1, ny1, nx2, ny2 = rnd(cx - hw), rnd(cy - hh), rnd(hw + cx), rnd(hh + cy)
    s = float(f32(s))
    sw, sh = f32(nx1 * s), f32(ny1 * s)
    rw = fmax(f32((nx2 + 1) * s) - sw, f32(0.1)); rh = fmax(f32((ny2 + 1) * s) - sh, f32(0.1))
    bw, bh = rw / f32(G), rh / f32(G)
    return sw, sh, bw, bh, (bw * f32(bin_scale) - bw) * f32(0.5), (bh * f32(bin_scale) - bh) * f32(0.5)
def psroi(x, rois, od, G, geometry):
    N, C, H, W = x.shape
    out = np.zeros((len(rois), od, G, G), np.float32)
    edge = lambda v, up, hi: min(max(i32(math.ceil(v) if up else math.floor(v)) if v == v else -2147483648, 0), hi)
    for r, roi in enumerate(rois):
        b = int(roi[0])
        sw, sh, bw, bh, dw, dh = geometry(roi)
        for o, ph, pw in np.ndindex(od, G, G):
            hs, he = edge(f32(ph) * bh + sh - dh, False, H), edge(f32(ph + 1) * bh + sh + dh, True, H)
            ws, we = edge(f32(pw) * bw + sw - dw, False, W), edge(f32(pw + 1) * bw + sw + dw, True, W)
            if he <= hs or we <= ws: continue
            p = x[b, (o * G + ph) * G + pw]
            total = f32(0)
            for h in range(hs, he):
                for w in range(ws, we):
                    total = total + p[h, w]
            out[r, o, ph, pw] = total / f32((we - ws) * (he - hs))
    return out
)";

std::string model_args(int index, const Feature &f, uint32_t K) {
  return "inputs[" + std::to_string(index) + "].reshape(" + std::to_string(f.N) + ", " +
         std::to_string(f.C) + ", " + std::to_string(f.H) + ", " + std::to_string(f.W) +
         "), inputs[" + std::to_string(index + 1) + "].reshape(-1, " + std::to_string(K) + ")";
}

struct AlignCase {
  const char *what;
  Feature f;
  float scale;
  uint32_t ph, pw, sample_num, K;
  floats rois;  // rows of K
};

TEST(DefaultRoi, AlignPoolingAgainstAModelOfItsSteps) {
  // Bins clamped into the map keep their fractions and the unclamped step between samples, so
  // ROIs across the border read differently from torchvision; several samples give their mean.
  const AlignCase cases[] = {
      {"across every border, one sample", {2, 2, 6, 7}, 1.0f, 3, 3, 1, 5,
       {0, -3, -2, 4, 3, 1, 4, 3, 10, 9, 0, -5, -5, 20, 20, 1, -0.5f, -0.5f, 6.5f, 5.5f}},
      {"wholly outside and on the last pixel", {1, 2, 5, 5}, 1.0f, 2, 2, 1, 5,
       {0, 7, 7, 9, 9, 0, -6, -6, -3, -2, 0, 4, 4, 4, 4, 0, 0, 0, 4, 4}},
      {"two samples, fractional scale", {2, 3, 8, 9}, 0.3f, 2, 3, 2, 5,
       {1, 1.7f, 2.2f, 20.1f, 25.9f, 0, 5, 5, 6, 6, 1, -1.6f, 0.2f, 8.3f, 30}},
      {"three samples, rows seven floats apart", {1, 2, 9, 10}, 0.5f, 3, 2, 3, 7,
       {0, 2, 3, 13, 11, 99, -99, 0, -4, 6, 22, 9, 1e30f, NAN, 0, 0.25f, 0.75f, 3, 2, 7, 7}},
      {"four samples, scale 2", {1, 1, 7, 7}, 2.0f, 2, 2, 4, 5,
       {0, 0.5f, 0.5f, 2.25f, 1.75f, 0, 1, 1, 4, 4}},
      {"no samples: every bin 0", {1, 2, 4, 4}, 1.0f, 2, 2, 0, 5, {0, 0, 0, 3, 3}},
      {"scale 1/16, pooled 7x7, two samples", {1, 2, 14, 14}, 0.0625f, 7, 7, 2, 5,
       {0, 16, 32, 191, 175, 0, -50, 100, 300, 260}},
  };
  std::mt19937 rng(113);
  std::vector<std::string> descriptions;
  std::vector<floats> inputs;
  std::string program = kModels;
  for (const AlignCase &c : cases) {
    const int k = int(inputs.size());
    inputs.push_back(feature_values(c.f, rng));
    inputs.push_back(c.rois);
    const uint32_t R = uint32_t(c.rois.size() / c.K);
    descriptions.push_back(
        roi_graph(c.f, R, c.K,
                  {{kRoiAlign, align_settings(c.scale, c.ph, c.pw, c.sample_num)},
                   {kPodAlign, align_settings(c.scale, c.ph, c.pw, c.sample_num)}}));
    const std::string args = model_args(k, c.f, c.K) + ", " + py_float(c.scale) + ", " +
                             std::to_string(c.ph) + ", " + std::to_string(c.pw) + ", " +
                             std::to_string(c.sample_num);
    program += "outputs.append(align(" + args + ", True))\n";
    program += "outputs.append(align(" + args + ", False))\n";
  }
  const std::vector<floats> want = numpy(program, inputs);
  ASSERT_EQ(2 * std::size(cases), want.size());
  const std::vector<run_result> got = run_all(graph_files(descriptions), inputs);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_TRUE(got[i].ok) << got[i].log;
    expect_same_bits(got[i].outputs[0], want[2 * i], "roialignpooling");
    expect_same_bits(got[i].outputs[1], want[2 * i + 1], "podroialignpooling");
  }
}

// x[0][0][y][x] = 10 y + x: a bilinear sample at (y, x) is 10 y + x, so each bin shows where it
// sampled.
floats ramp(uint32_t H, uint32_t W) {
  floats v(size_t(H) * W);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) v[y * W + x] = float(10 * y + x);
  return v;
}

TEST(DefaultRoi, AlignWorkedExamples) {
  struct Example {
    const char *what;
    const char *typecode;
    uint32_t ph, pw, sample_num;
    floats roi;
    floats want;
  };
  // All on a 4 x 4 ramp at scale 1.
  const Example examples[] = {
      // Width and height 4, bins of 2: the first bin samples its centre (1, 1); the others end
      // at the clamped edge 3, where their centres (at 3) no longer count.
      {"2x2 bins, one sample at the centre", kRoiAlign, 2, 2, 1, {0, 0, 0, 3, 3},
       {11, 0, 0, 0}},
      {"a bin clamped to zero height gives 0", kRoiAlign, 1, 1, 1, {0, 0, 5, 3, 8}, {0}},
      {"roialignpooling: a bin of 3 samples at 1.5", kRoiAlign, 1, 1, 1, {0, 0, 0, 2, 2},
       {16.5f}},
      {"podroialignpooling: one scaled pixel less, sample at 1", kPodAlign, 1, 1, 1,
       {0, 0, 0, 2, 2}, {11}},
      // Bin [0, 2) with three samples at 0.5, 1 and 1.5 on both axes: their mean is the ramp at
      // (1, 1); the last counting sample alone would give 16.5.
      {"three samples give their mean", kPodAlign, 1, 1, 3, {0, 0, 0, 2, 2}, {11}},
      // Bin [2, 4) clamped to [2, 3], four samples 0.4 apart: 2.4 and 2.8 count, 3.2 and 3.6
      // do not; their mean is at 2.6 on both axes (the last counting one would give 30.8).
      {"samples past the clamped end do not count", kPodAlign, 1, 1, 4, {0, 2, 2, 4, 4},
       {28.6f}},
  };
  std::vector<std::string> descriptions;
  for (const Example &e : examples)
    descriptions.push_back(
        roi_graph({1, 1, 4, 4}, 1, 5, {{e.typecode, align_settings(1, e.ph, e.pw, e.sample_num)}}));
  const auto files = graph_files(descriptions);
  default_env env;
  for (size_t i = 0; i < std::size(examples); ++i) {
    SCOPED_TRACE(examples[i].what);
    _parade_t *g = env.load(files[i]);
    const run_result r = run_graph(g, {ramp(4, 4), examples[i].roi});
    parade_free(g);
    ASSERT_TRUE(r.ok) << r.log;
    ASSERT_EQ(examples[i].want.size(), r.outputs[0].size());
    for (size_t k = 0; k < r.outputs[0].size(); ++k)
      EXPECT_NEAR(examples[i].want[k], r.outputs[0][k], 1e-5) << "bin " << k;
  }
}

struct PsCase {
  const char *what;
  Feature f;  // C = od x G x G
  float scale;
  uint32_t od, G;
  floats rois;  // rows of five
};

TEST(DefaultRoi, PositionSensitivePoolingAgainstTorchvision) {
  // Whole-number corners whose scaled values x1 s and (x2 + 1) s are whole too: rounding before
  // or after the scaling then reads them alike, and this module's inclusive corner is
  // torchvision's x2 + 1. torchvision clamps window ends to H - 1 and W - 1 (this module to H
  // and W), so these windows end at the last row and column at the most, exclusive; the model
  // test below covers ROIs across the bottom and right.
  const PsCase cases[] = {
      {"scale 1: inside, across the top left, on the border, outside", {1, 8, 6, 7}, 1.0f, 2, 2,
       {0, 1, 1, 4, 4, 0, -2, -1, 3, 3, 0, 0, 0, 5, 4, 0, 8, 8, 10, 10}},
      {"scale 0.5, group 3", {2, 27, 9, 8}, 0.5f, 3, 3,
       {1, 2, 4, 11, 13, 0, 0, 0, 13, 15, 1, -4, -2, 5, 3}},
      {"scale 0.25, one output channel, ROI narrower than the group", {1, 16, 10, 10}, 0.25f, 1,
       4, {0, 4, 8, 23, 31, 0, 8, 8, 11, 11}},
      {"group 1", {1, 2, 5, 5}, 1.0f, 2, 1, {0, 0, 0, 3, 3, 0, 2, 1, 2, 1}},
  };
  std::mt19937 rng(111);
  std::vector<std::string> descriptions;
  std::vector<floats> inputs;
  std::string program = "import torch\nfrom torchvision.ops import ps_roi_pool\n";
  for (const PsCase &c : cases) {
    const int k = int(inputs.size());
    inputs.push_back(feature_values(c.f, rng));
    inputs.push_back(c.rois);
    inputs.push_back(inclusive_ends(c.rois));
    descriptions.push_back(roi_graph(c.f, uint32_t(c.rois.size() / 5), 5,
                                     {{kPsRoi, ps_settings(c.scale, c.od, c.G)},
                                      {kPsRoiAlign, ps_settings(c.scale, c.od, c.G)}}));
    program += "outputs.append(ps_roi_pool(" + tensor(k, c.f) + ", " + rois_tensor(k + 2) +
               ", " + std::to_string(c.G) + ", " + py_float(c.scale) + ").numpy())\n";
  }
  const std::vector<floats> want = numpy(program, inputs);
  ASSERT_EQ(std::size(cases), want.size());
  const std::vector<run_result> got = run_all(graph_files(descriptions), inputs, 3);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const run_result &r = got[i];
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ((std::vector<uint32_t>{uint32_t(cases[i].rois.size() / 5), cases[i].od,
                                     cases[i].G, cases[i].G}),
              r.dims[0]);
    expect_near_rel(r.outputs[0], want[i], 1e-5, "psroipooling");
    expect_same_bits(r.outputs[1], r.outputs[0], "psroialignpooling against psroipooling");
  }
}

struct MaskCase {
  const char *what;
  Feature f;
  float scale, roi_scale, bin_scale;
  uint32_t od, G;
  floats rois;
};

TEST(DefaultRoi, PositionSensitivePoolingAgainstAModelOfItsSteps) {
  // psroipooling where rounding before scaling differs from torchvision's, psroimaskpooling's
  // rescaled ROIs and widened bins; with both scales 1 and whole-number corners the mask form
  // is psroipooling.
  const MaskCase cases[] = {
      {"fractional corners, scale 0.3", {2, 8, 9, 9}, 0.3f, 1.0f, 1.0f, 2, 2,
       {1, 1.7f, 2.2f, 20.1f, 25.9f, 0, 5, 5, 6, 6, 1, -1.6f, 0.2f, 8.3f, 30}},
      {"ROI grown 1.5, bins widened 2", {1, 18, 8, 10}, 0.5f, 1.5f, 2.0f, 2, 3,
       {0, 2, 3, 13, 11, 0, -4, 6, 22, 9, 0, 7, 7, 7, 7}},
      {"ROI shrunk 0.6, bins narrowed 0.5", {2, 9, 7, 7}, 1.0f, 0.6f, 0.5f, 1, 3,
       {1, 0.5f, 0.5f, 6.25f, 5.75f, 0, -3, -3, 9, 9}},
      {"halves rounded away from zero", {1, 4, 6, 6}, 1.0f, 1.0f, 1.25f, 1, 2,
       {0, 0.5f, 1.5f, 2.5f, 3.5f, 0, -0.5f, -1.5f, 2.5f, 4.5f}},
      {"scale 1/16 over image coordinates", {1, 8, 12, 12}, 0.0625f, 1.2f, 1.1f, 2, 2,
       {0, 16, 32, 150, 140, 0, -40, 0, 300, 300}},
  };
  std::mt19937 rng(126);
  std::vector<std::string> descriptions;
  std::vector<floats> inputs;
  std::string program = kModels;
  for (const MaskCase &c : cases) {
    const int k = int(inputs.size());
    inputs.push_back(feature_values(c.f, rng));
    inputs.push_back(c.rois);
    descriptions.push_back(roi_graph(
        c.f, uint32_t(c.rois.size() / 5), 5,
        {{kPsRoi, ps_settings(c.scale, c.od, c.G)},
         {kPsRoiMask, mask_settings(c.scale, c.roi_scale, c.bin_scale, c.od, c.G)}}));
    const std::string head = model_args(k, c.f, 5) + ", " + std::to_string(c.od) + ", " +
                             std::to_string(c.G) + ", lambda roi: ";
    program += "outputs.append(psroi(" + head + "plain_geometry(roi, " + py_float(c.scale) +
               ", " + std::to_string(c.G) + ")))\n";
    program += "outputs.append(psroi(" + head + "mask_geometry(roi, " + py_float(c.scale) +
               ", " + py_float(c.roi_scale) + ", " + py_float(c.bin_scale) + ", " +
               std::to_string(c.G) + ")))\n";
  }
  const std::vector<floats> want = numpy(program, inputs);
  ASSERT_EQ(2 * std::size(cases), want.size());
  const std::vector<run_result> got = run_all(graph_files(descriptions), inputs);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_TRUE(got[i].ok) << got[i].log;
    expect_same_bits(got[i].outputs[0], want[2 * i], "psroipooling");
    expect_same_bits(got[i].outputs[1], want[2 * i + 1], "psroimaskpooling");
  }
}

TEST(DefaultRoi, PositionSensitiveWorkedExamples) {
  std::mt19937 rng(3);
  const Feature f = {1, 8, 4, 5};
  const floats x = feature_values(f, rng);
  // A ROI of one point at scale 1 has size 1 and bins of 1/2: every bin averages the single
  // pixel (0, 0) of its own channel (o G + ph) G + pw, in both the plain and the mask form.
  // Whole-number corners with both mask scales 1 give psroipooling's bins.
  const auto files = graph_files(
      {roi_graph(f, 1, 5, {{kPsRoi, ps_settings(1, 2, 2)},
                           {kPsRoiMask, mask_settings(1, 1, 1, 2, 2)}}),
       roi_graph(f, 3, 5, {{kPsRoi, ps_settings(0.5f, 2, 2)},
                           {kPsRoiMask, mask_settings(0.5f, 1, 1, 2, 2)}})});
  default_env env;
  _parade_t *g = env.load(files[0]);
  run_result r = run_graph(g, {x, {0, 0, 0, 0, 0}});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  floats corner(8);
  for (int c = 0; c < 8; ++c) corner[c] = x[c * 20];
  expect_same_bits(r.outputs[0], corner, "one-point ROI, psroipooling");
  expect_same_bits(r.outputs[1], corner, "one-point ROI, psroimaskpooling");

  g = env.load(files[1]);
  r = run_graph(g, {x, {0, 0, 0, 4, 3, 0, 2, 1, 9, 7, 0, -3, -2, 3, 1}});
  parade_free(g);
  ASSERT_TRUE(r.ok) << r.log;
  expect_same_bits(r.outputs[1], r.outputs[0], "mask with scales 1 against psroipooling");
}

// Batch indices that would read another image's memory, or none at all: the forward of every
// ROI operator fails before it writes, with the module's check, and the next run goes on.
TEST(DefaultRoi, BatchIndexOutsideTheImagesFailsTheForward) {
  struct Index {
    float value;
    bool accepted;
  };
  // Two images; the conversion truncates toward zero.
  const Index indices[] = {
      {1.0f, true},          {1.999f, true},       {-0.999f, true},   {2.0f, false},
      {-1.0f, false},        {NAN, false},         {INFINITY, false}, {-INFINITY, false},
      {4294967296.0f, false}, {3e9f, false},
  };
  const Feature f = {2, 8, 4, 4};
  const std::pair<std::string, std::vector<std::string>> ops[] = {
      {kRoiPooling, pool_settings(1, 2, 2)},   {kRoiAlign, align_settings(1, 2, 2, 2)},
      {kPodAlign, align_settings(1, 2, 2, 1)}, {kPsRoi, ps_settings(1, 2, 2)},
      {kPsRoiAlign, ps_settings(1, 2, 2)},     {kPsRoiMask, mask_settings(1, 1, 1, 2, 2)},
  };
  std::vector<std::string> descriptions;
  for (const auto &op : ops) descriptions.push_back(roi_graph(f, 2, 5, {op}));
  const auto files = graph_files(descriptions);
  std::mt19937 rng(5);
  const floats x = feature_values(f, rng);
  default_env env;
  for (size_t i = 0; i < std::size(ops); ++i) {
    SCOPED_TRACE(ops[i].first);
    _parade_t *g = env.load(files[i]);
    ASSERT_TRUE(g);
    for (const Index &index : indices) {
      SCOPED_TRACE(index.value);
      // The good ROI first: a forward that wrote as it went would have written it.
      const run_result r = run_graph(g, {x, {0, 0, 0, 3, 3, index.value, 1, 1, 2, 2}});
      EXPECT_EQ(index.accepted, r.ok) << r.log;
      EXPECT_EQ(index.accepted ? "" : "(roi_batches_in_range(v))", first_check(r.log));
    }
    const run_result after = run_graph(g, {x, {1, 0, 0, 3, 3, 0, 1, 1, 2, 2}});
    EXPECT_TRUE(after.ok) << after.log;
    parade_free(g);
  }
}

// Shapes that would make a forward read past its inputs, refused at prepare; the exact fits
// beside them run.
TEST(DefaultRoi, ShapesOutsideWhatTheForwardsReadAreRefusedAtPrepare) {
  struct Refusal {
    const char *what;
    std::string description;
    std::vector<floats> values;
    const char *check;  // "" when accepted
  };
  auto custom = [](const char *x_dims, int channel_axis, const char *rois_dims,
                   const std::string &typecode, const std::vector<std::string> &settings) {
    std::string s;
    for (size_t i = 0; i < settings.size(); ++i) s += (i ? ", " : "") + settings[i];
    return std::string(R"({"inputs": [{"name": "x", "dtype": "FLOAT32", "dims": )") + x_dims +
           R"(, "batch_axis": 0, "channel_axis": )" + std::to_string(channel_axis) +
           R"(}, {"name": "rois", "dtype": "FLOAT32", "dims": )" + rois_dims +
           R"(}], "ops": [{"typecode": ")" + typecode +
           R"(", "inputs": ["x", "rois"], "outputs": ["y"], "settings": [)" + s +
           R"(]}], "outputs": [{"tensor": "y"}]})";
  };
  const floats roi = {0, 0, 0, 3, 3};
  const Refusal refusals[] = {
      {"ROI rows of four", custom("[1, 2, 4, 4]", 1, "[2, 4]", kRoiPooling, pool_settings(1, 2, 2)),
       {floats(32, 1), floats(8, 0)}, "(roi_rows_complete(op))"},
      {"ROI rows of five, exact fit", custom("[1, 2, 4, 4]", 1, "[2, 5]", kRoiAlign,
                                             align_settings(1, 2, 2, 1)),
       {floats(32, 1), floats(10, 0)}, ""},
      {"ROIs of three axes", custom("[1, 2, 4, 4]", 1, "[1, 1, 5]", kPodAlign,
                                    align_settings(1, 2, 2, 1)),
       {floats(32, 1), roi}, "(roi_rows_complete(op))"},
      // The shape check counts the channels at the channel axis (3 here), the forward reads
      // channel (o G + ph) G + pw of axis 1, which holds 2.
      {"position-sensitive channels past axis 1", custom("[1, 2, 8, 8]", 3, "[1, 5]", kPsRoi,
                                                         ps_settings(1, 2, 2)),
       {floats(128, 1), roi}, "(roi_channels_inside(op, psroipooling_grid(p)))"},
      {"position-sensitive channels, exact fit", custom("[1, 8, 8, 8]", 1, "[1, 5]",
                                                        kPsRoiAlign, ps_settings(1, 2, 2)),
       {floats(512, 1), roi}, ""},
      // 65537 x 65537 wraps to 131073 in 32 bits, which the shape check compares.
      {"group size whose square wraps 32 bits", custom("[1, 131073, 1, 1]", 1, "[0, 5]",
                                                       kPsRoiMask,
                                                       mask_settings(1, 1, 1, 1, 65537)),
       {floats(131073, 1), {}}, "(roi_channels_inside(op, psroimaskpooling_grid(p)))"},
  };
  std::vector<std::string> descriptions;
  for (const Refusal &r : refusals) descriptions.push_back(r.description);
  const auto files = graph_files(descriptions);
  default_env env;
  for (size_t i = 0; i < std::size(refusals); ++i) {
    SCOPED_TRACE(refusals[i].what);
    _parade_t *g = env.load(files[i]);
    ASSERT_TRUE(g);
    const run_result r = run_graph(g, refusals[i].values);
    parade_free(g);
    EXPECT_EQ(*refusals[i].check == 0, r.ok) << r.log;
    EXPECT_EQ(refusals[i].check, first_check(r.log));
  }
}

}  // namespace
