// interp and gridsample against torch (bilinear interpolation with aligned corners, nearest
// neighbour, grid_sample in each padding and corner mode); bilateralslice and heatmap2coord
// against numpy models of their steps; their worked examples and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sampling_cases.h"

namespace {

using namespace loom_default_test;

// Each helper returns a list, as check_cases expects. window cuts b rows and columns from the top
// and left and e from the bottom and right. linear and grid stay in float64; nearest and bilateral
// go down to float32. bilateral blends eight grid cells per pixel, with indices clamped to the
// grid and the upper weight of each axis taken as 1 minus the lower; it reads only the first image
// of grid and the first H x W guide values, and applies the result to all N images. heatmap keeps
// position (0, 0) and score -1e9 unless a map's maximum is above that.
const char kHelpers[] = R"(
import torch
import torch.nn.functional as F
def window(x, b, e):
    return x[:, :, b:x.shape[2] - e, b:x.shape[3] - e]
def linear(x, size, b=0, e=0):
    x = torch.from_numpy(np.ascontiguousarray(window(x, b, e)))
    return [F.interpolate(x, size=size, mode='bilinear', align_corners=True).numpy()]
def nearest(x, size, b=0, e=0):
    x = torch.from_numpy(np.ascontiguousarray(window(x, b, e)).astype(np.float32))
    return [F.interpolate(x, size=size, mode='nearest').numpy()]
def grid(x, g, padding, align):
    return [F.grid_sample(torch.from_numpy(x), torch.from_numpy(g), mode='bilinear',
                          padding_mode=padding, align_corners=align).numpy()]
f32 = np.float32
def bilateral(img, grid, guide, coe, offset):
    img, grid, guide = img.astype(f32), grid.astype(f32), guide.astype(f32)
    N, C, H, W = img.shape
    D, gh, gw = grid.shape[1] // coe, grid.shape[2], grid.shape[3]
    g = grid[0, :coe * D].reshape(coe, D, gh, gw)
    gd = guide.reshape(-1)[:H * W].reshape(H, W)
    y = np.arange(H, dtype=f32)[:, None] + np.zeros((1, W), f32)
    x = np.arange(W, dtype=f32)[None, :] + np.zeros((H, 1), f32)
    gy, gx, gz = (y + f32(0.5)) * (f32(gh) / f32(H)), (x + f32(0.5)) * (f32(gw) / f32(W)), f32(D) * gd
    fy, fx, fz = np.floor(gy - f32(0.5)), np.floor(gx - f32(0.5)), np.floor(gz - f32(0.5))
    cell = lambda v, n: np.clip(v, 0, n - 1).astype(np.int64)
    ys, xs, zs = (cell(fy, gh), cell(fy + 1, gh)), (cell(fx, gw), cell(fx + 1, gw)), (cell(fz, D), cell(fz + 1, D))
    wy = np.maximum(1 - np.abs(fy.astype(np.float64) + 0.5 - gy), 0).astype(f32)
    wx = np.maximum(1 - np.abs(fx.astype(np.float64) + 0.5 - gx), 0).astype(f32)
    t = zs[0].astype(f32) + f32(0.5) - gz
    wz = np.maximum(1 - np.sqrt((t * t).astype(np.float64) + 1e-8), 0).astype(f32)
    coeff = np.zeros((coe, H, W), f32)
    for i in range(coe):
        v = np.zeros((H, W), f32)
        for xi, ax in zip(xs, (wx, f32(1) - wx)):
            for yi, ay in zip(ys, (wy, f32(1) - wy)):
                for zi, az in zip(zs, (wz, f32(1) - wz)):
                    v = v + ((ax * g[i][zi, yi, xi]) * ay) * az
        coeff[i] = v
    out = np.zeros_like(img)
    for o in range(C):
        v = coeff[C * C + o][None] if offset else np.zeros((1, H, W), f32)
        for c in range(C):
            v = coeff[c * C + o][None] * img[:, c] + v
        out[:, o] = v
    return [out]
def heatmap(x, ch, cw, rep):
    N, K, H, W = x.shape
    out = np.zeros((N, K, 3))
    for n, k in np.ndindex(N, K):
        m = x[n, k].astype(f32)
        best, r, c = f32(-1e9), 0, 0
        if m.max() > best:
            r, c = divmod(int(np.argmax(m)), W)
            best = m[r, c]
        py, px = float(r), float(c)
        if rep and 0 < r < H - 1:
            py += 0.25 * np.sign(m[r + 1, c] - m[r - 1, c])
        if rep and 0 < c < W - 1:
            px += 0.25 * np.sign(m[r, c + 1] - m[r, c - 1])
        out[n, k] = [(px + 0.5) * cw / W, (py + 0.5) * ch / H, best]
    return [out.reshape(N, 3 * K)]
)";

// With a second input name the output takes its height and width from that input's dims, so such
// cases give no size settings.
op_desc interp(std::vector<std::string> settings, std::vector<std::string> inputs = {"x"}) {
  return {"0x109", inputs, {"y"}, settings};
}

// Zoom and shrink act on the intervals between pixels, not on the pixel count. Zoom 2 turns 5 x 7
// into (5 - 1) * 2 + 1 = 9 by (7 - 1) * 2 + 1 = 13; shrink 2 turns 9 x 8 into 8 / 2 + 1 = 5 by 7 /
// 2 + 1 = 4, rounding down. Cropping comes first: 8 x 9 less 1 and 2 leaves 5 x 6, and zoom 3
// makes that 13 x 16.
std::vector<sampling_case> interp_cases() {
  auto size = [](unsigned h, unsigned w) { return std::vector<std::string>{setting_u32(1, h), setting_u32(2, w)}; };
  auto with = [](std::vector<std::string> s, std::vector<std::string> more) {
    s.insert(s.end(), more.begin(), more.end());
    return s;
  };
  // Key 7 set to 0 selects nearest; the cases that leave it unset are compared with the linear
  // reference.
  const std::string nearest = setting_u32(7, 0);
  return {
      {"linear zoom 2", {{"x", {1, 3, 5, 7}}}, interp({setting_u32(3, 2)}), "linear(a[0], (9, 13))"},
      {"linear shrink 2 over odd and even extents", {{"x", {2, 2, 9, 8}}},
       interp({setting_u32(4, 2)}), "linear(a[0], (5, 4))"},
      {"linear up to a size of uneven ratios", {{"x", {1, 3, 4, 5}}}, interp(size(6, 11)),
       "linear(a[0], (6, 11))"},
      {"linear down to a size", {{"x", {2, 1, 7, 9}}}, interp(size(3, 4)),
       "linear(a[0], (3, 4))"},
      {"linear 2x2 to 3x3 (the mean at the centre)", {{"x", {1, 1, 2, 2}}}, interp(size(3, 3)),
       "linear(a[0], (3, 3))"},
      {"linear to one row", {{"x", {1, 2, 5, 6}}}, interp(size(1, 4)), "linear(a[0], (1, 4))"},
      {"linear crop 1 and 2, zoom 3", {{"x", {1, 2, 8, 9}}},
       interp({setting_u32(3, 3), setting_u32(5, 1), setting_u32(6, 2)}),
       "linear(a[0], (13, 16), 1, 2)"},
      {"linear crop 1, 1 to the interior's size copies it", {{"x", {2, 3, 6, 5}}},
       interp(with(size(4, 3), {setting_u32(5, 1), setting_u32(6, 1)})),
       "[a[0][:, :, 1:5, 1:4]]"},
      {"linear sized like a second input", {{"x", {1, 2, 5, 6}}, {"s", {1, 1, 8, 3}}},
       interp({}, {"x", "s"}), "linear(a[0], (8, 3))"},
      {"nearest 4x4 to 2x2", {{"x", {1, 2, 4, 4}}}, interp(with(size(2, 2), {nearest})),
       "[a[0][:, :, ::2, ::2]]"},
      {"nearest 4x4 to 2x2 against torch", {{"x", {1, 2, 4, 4}}},
       interp(with(size(2, 2), {nearest})), "nearest(a[0], (2, 2))"},
      {"nearest zoom 2", {{"x", {1, 2, 3, 4}}}, interp({setting_u32(3, 2), nearest}),
       "nearest(a[0], (5, 7))"},
      {"nearest 5x7 to 3x4", {{"x", {2, 2, 5, 7}}}, interp(with(size(3, 4), {nearest})),
       "nearest(a[0], (3, 4))"},
      {"nearest 3x5 up to 7x11, cropped", {{"x", {1, 1, 5, 7}}},
       interp(with(size(7, 11), {nearest, setting_u32(5, 1), setting_u32(6, 1)})),
       "nearest(a[0], (7, 11), 1, 1)"},
  };
}

// Key 1 is held at 1, bilinear, the mode the references use; padding is 1 for zeros and 2 for
// border.
op_desc gridsample(int padding, bool align) {
  return {"0x12e", {"x", "g"}, {"y"},
          {setting_i32(1, 1), setting_i32(2, padding), setting_bool(3, align)}};
}

std::vector<sampling_case> gridsample_cases() {
  std::vector<sampling_case> cases;
  struct Shape {
    std::vector<uint32_t> x, g;
  };
  // The grid's middle dims set the output size and its last dim holds the x, y pair. The second
  // shape has two images, each with its own grid. In the third the image is a single pixel, so
  // with aligned corners each position scales by (1 - 1) / 2 = 0 and lands on that pixel.
  const Shape shapes[] = {{{1, 3, 5, 7}, {1, 4, 6, 2}}, {{2, 2, 8, 3}, {2, 9, 1, 2}},
                          {{1, 1, 1, 1}, {1, 2, 3, 2}}};
  for (int padding : {1, 2})
    for (bool align : {false, true})
      for (const Shape &s : shapes) {
        // These names go into python source, so the quotes are part of the string. The grid range
        // of -1.3 to 1.3 reaches past the image on all sides, which is what makes the two padding
        // modes give different results.
        const std::string mode = padding == 1 ? "'zeros'" : "'border'";
        cases.push_back({std::string("grid ") + (padding == 1 ? "zeros" : "border") +
                             (align ? " aligned " : " ") + json_dims(s.x),
                         {{"x", s.x}, {"g", s.g, -1.3f, 1.3f}},
                         gridsample(padding, align),
                         "grid(a[0], a[1], " + mode + ", " + (align ? "True" : "False") + ")"});
      }
  // The corners and the centre exactly, and positions far outside.
  const floats corners = {-1, -1, 1, 1, -1, 1, 1, -1, 0, 0, 40, -7};
  // The twelve values are six x, y pairs, and the 0, 0 before them only fills lo and hi, unused
  // when values are fixed. The last pair, (40, -7), lies far right and above: zeros gives 0 there,
  // border the top right pixel.
  for (int padding : {1, 2})
    for (bool align : {false, true})
      cases.push_back({"grid corners", {{"x", {1, 2, 4, 5}}, {"g", {1, 2, 3, 2}, 0, 0, corners}},
                       gridsample(padding, align),
                       std::string("grid(a[0], a[1], ") + (padding == 1 ? "'zeros'" : "'border'") +
                           ", " + (align ? "True" : "False") + ")"});
  return cases;
}

// The input order matters: the references read a[0] as the image, a[1] as the grid and a[2] as the
// guide.
op_desc bilateral(unsigned coe, bool offset) {
  return {"0x11b", {"x", "grid", "guide"}, {"y"}, {setting_u32(1, coe), setting_bool(2, offset)}};
}

std::string bilateral_ref(unsigned coe, bool offset) {
  return "bilateral(a[0], a[1], a[2], " + std::to_string(coe) + ", " +
         (offset ? "True" : "False") + ")";
}

// The grid's depth is its channels divided by coe: 48 / 12 = 4 in the first case, 18 / 9 = 2 in
// the second. C channels need C * C planes, plus C with offsets, so two channels read 6 planes
// even when coe is 12; the depth there is still 24 / 12 = 2. With a one-cell grid all eight
// clamped neighbours are the same cell and the weights sum to 1, so the last reference is a plain
// matrix and offset, independent of the guide.
std::vector<sampling_case> bilateral_cases() {
  return {
      {"bilateral 3 channels with offsets, depth 4", 
       {{"x", {2, 3, 7, 9}}, {"grid", {1, 48, 5, 6}}, {"guide", {1, 1, 7, 9}, 0, 1}},
       bilateral(12, true), bilateral_ref(12, true)},
      {"bilateral without offsets reads 9 planes",
       {{"x", {1, 3, 6, 5}}, {"grid", {1, 18, 3, 3}}, {"guide", {1, 1, 6, 5}, 0, 1}},
       bilateral(9, false), bilateral_ref(9, false)},
      {"bilateral guide outside 0..1, grid finer than the image",
       {{"x", {1, 2, 4, 5}}, {"grid", {2, 18, 9, 11}}, {"guide", {2, 1, 4, 5}, -0.6f, 1.7f}},
       bilateral(6, true), bilateral_ref(6, true)},
      {"bilateral coe above the planes read",
       {{"x", {1, 2, 3, 4}}, {"grid", {1, 24, 2, 2}}, {"guide", {1, 1, 3, 4}, 0, 1}},
       bilateral(12, true), bilateral_ref(12, true)},
      {"bilateral one cell: the grid's affine transform",
       {{"x", {2, 2, 3, 4}}, {"grid", {1, 6, 1, 1}}, {"guide", {1, 1, 3, 4}, 0, 1}},
       bilateral(6, true),
       "[np.einsum('co,nchw->nohw', a[1][0, :4, 0, 0].reshape(2, 2), a[0]) + "
       "a[1][0, 4:6, 0, 0][None, :, None, None]]"},
  };
}

op_desc heatmap(unsigned h, unsigned w, bool reposition) {
  return {"0x116", {"x"}, {"y"}, {setting_u32(1, h), setting_u32(2, w), setting_bool(3, reposition)}};
}

// Four 4 x 5 maps: two equal maxima with equal vertical neighbours; a peak on the top row; a
// peak in the last corner; nothing above -1e9.
floats special_maps() {
  floats v(4 * 20, 0.0f);
  float *m = v.data();
  // The first maximum in row order is (1, 1). Its vertical neighbours are both 1, so y stays; on
  // the right 2 beats 0, so x moves by 0.25. For the 8 x 10 target that gives x = (1.25 + 0.5) *
  // 10 / 5 = 3.5 and y = 1.5 * 8 / 4 = 3.
  m[1 * 5 + 1] = 3, m[2 * 5 + 3] = 3, m[0 * 5 + 1] = 1, m[2 * 5 + 1] = 1, m[1 * 5 + 2] = 2;
  m += 20;
  // On the top row there is no neighbour above, so the 4 below must not move y: y = 0.5 * 2 = 1.
  // The column is an inner one and 2 beats 1, so x = 2.75 * 2 = 5.5.
  m[0 * 5 + 2] = 5, m[0 * 5 + 1] = 1, m[0 * 5 + 3] = 2, m[1 * 5 + 2] = 4;
  m += 20;
  // The peak is in the last row and the last column, so neither coordinate moves in spite of the
  // neighbours: x = 4.5 * 2 = 9, y = 3.5 * 2 = 7.
  m[3 * 5 + 4] = 7, m[2 * 5 + 4] = 6, m[3 * 5 + 3] = 1;
  m += 20;
  // Below the starting score, so the reference stays at cell (0, 0): x = 1, y = 1 and a score of
  // -1e9.
  for (int i = 0; i < 20; ++i) m[i] = -2e9f;
  return v;
}

std::vector<sampling_case> heatmap_cases() {
  return {
      {"heatmap", {{"x", {2, 5, 6, 7}}}, heatmap(256, 192, false), "heatmap(a[0], 256, 192, False)"},
      {"heatmap repositioned", {{"x", {2, 5, 6, 7}}}, heatmap(64, 48, true),
       "heatmap(a[0], 64, 48, True)"},
      {"heatmap ties, borders, nothing above -1e9", {{"x", {1, 4, 4, 5}, 0, 0, special_maps()}},
       heatmap(8, 10, true), "heatmap(a[0], 8, 10, True)"},
  };
}

TEST(DefaultSampling, AgainstTorchAndNumpyModels) {
  std::vector<sampling_case> cases = interp_cases();
  // The order of the tables decides which random values each case gets from the one seed, so a new
  // random case shifts the inputs of those behind it.
  for (const auto &more : {gridsample_cases(), bilateral_cases(), heatmap_cases()})
    cases.insert(cases.end(), more.begin(), more.end());
  // The tolerance grows with the reference above 1: a heatmap coordinate of 200 may be off by
  // 0.002, a value below 1 by 0.00001.
  check_cases(cases, kHelpers, 1e-5, 109);
}

// The worked values: each a graph of one operator on given inputs.
struct Example {
  const char *what;
  std::vector<case_input> inputs;
  op_desc op;
  floats want;  // bit for bit (NaN matches NaN)
};

TEST(DefaultSampling, WorkedExamples) {
  const float inf = INFINITY, nan = NAN;
  const floats q = {1, 2, 3, 4};
  // The expected values can be worked by hand from q, the rows (1, 2) and (3, 4). Going from 2 to
  // 3 with aligned corners steps by half a pixel, so the centre is (1 + 2 + 3 + 4) / 4 = 2.5.
  // Unaligned, -1 maps to ((-1 + 1) * 2 - 1) / 2 = -0.5 on both axes: the corner pixel weighs 0.5
  // * 0.5 = 0.25 and the other three lie outside. In the heatmap example the maximum is at (1, 1),
  // so x = 1.5 * 6 / 3 = 3 and y = 1.5 * 3 / 3 = 1.5.
  const std::vector<Example> examples = {
      {"linear 2x2 to 3x3", {{"x", {1, 1, 2, 2}, 0, 0, q}},
       interp({setting_u32(1, 3), setting_u32(2, 3)}), {1, 1.5f, 2, 2, 2.5f, 3, 3, 3.5f, 4}},
      {"nearest to 1x1 reads in[0][0]", {{"x", {1, 1, 2, 2}, 0, 0, q}},
       interp({setting_u32(1, 1), setting_u32(2, 1), setting_u32(7, 0)}), {1}},
      // The neighbours enter with weight 0, and 0 x inf is NaN.
      {"nearest with an infinite neighbour", {{"x", {1, 1, 2, 2}, 0, 0, {1, inf, 3, 4}}},
       interp({setting_u32(1, 1), setting_u32(2, 1), setting_u32(7, 0)}), {nan}},
      {"grid (-1, -1) unaligned, zeros: a quarter of the corner",
       {{"x", {1, 1, 2, 2}, 0, 0, q}, {"g", {1, 1, 1, 2}, 0, 0, {-1, -1}}}, gridsample(1, false),
       {0.25f}},
      {"grid (-1, -1) unaligned, border: the corner",
       {{"x", {1, 1, 2, 2}, 0, 0, q}, {"g", {1, 1, 1, 2}, 0, 0, {-1, -1}}}, gridsample(2, false),
       {1}},
      {"grid NaN reads nothing outside", {{"x", {1, 1, 2, 2}, 0, 0, q},
       {"g", {1, 1, 2, 2}, 0, 0, {nan, 0, 1e30f, -1e30f}}}, gridsample(1, false), {nan, 0}},
      {"heatmap first of two maxima, equal neighbours", {{"x", {1, 1, 3, 3}, 0, 0,
       {0, 1, 0, 0, 9, 0, 9, 1, 0}}}, heatmap(3, 6, true), {3, 1.5f, 9}},
  };
  std::vector<std::string> descriptions;
  for (const Example &e : examples) {
    std::vector<std::pair<std::string, std::vector<uint32_t>>> ins;
    for (const case_input &in : e.inputs) ins.push_back({in.name, in.dims});
    descriptions.push_back(summary_graph(ins, {e.op}, e.op.outputs));
  }
  const auto files = graph_files(descriptions);
  default_env env;
  for (size_t i = 0; i < examples.size(); ++i) {
    SCOPED_TRACE(examples[i].what);
    std::vector<floats> values;
    // Only fixed values are read here, so an example's input has to give them all; its lo and hi
    // have no effect.
    for (const case_input &in : examples[i].inputs) values.push_back(in.fixed);
    _parade_t *g = env.load(files[i]);
    ASSERT_TRUE(g);
    const run_result r = run_graph(g, values);
    // Freed before the assertions, since a failing ASSERT_TRUE leaves the test at once; the log
    // and outputs are read from r.
    parade_free(g);
    ASSERT_TRUE(r.ok) << r.log;
    // Only the first output is compared, which covers these examples because each operator names
    // just y.
    expect_same_bits(r.outputs[0], examples[i].want, examples[i].what);
  }
}

TEST(DefaultSampling, Refusals) {
  // Looked up in the log character for character, so the spelling and the closing newline have to
  // stay as the operator prints them.
  const std::string mode_text = "unspoorted interpolate mode for gridsample: `2`, should be `bilinear`\n";
  const std::string padding_text =
      "unspoorted padding method for gridsample: `0`, should be `zeros` or `border`\n";
  // Three channels need 3 * 3 + 3 = 12 planes with offsets, which coe 12 just meets and coe 11
  // misses by one. The guide's 4 x 4 values are exactly one image plane.
  const std::vector<case_input> image = {{"x", {1, 3, 4, 4}}, {"grid", {1, 12, 2, 2}},
                                         {"guide", {1, 1, 4, 4}}};
  // Eight grid channels keep the depth at 8 / 8 = 1 for coe 8, so the plane check is the one that
  // fails, 9 planes being needed.
  const std::vector<case_input> image_no_offset = {{"x", {1, 3, 4, 4}}, {"grid", {1, 8, 2, 2}},
                                                   {"guide", {1, 1, 4, 4}}};
  // The check is compared as whole text with the condition in the log, so renaming a variable
  // inside that condition means changing this string too.
  const std::string planes = "((planes_read(z.C, b->offset)) <= (b->coe))";
  // All rows load and are decided at run time, and each limit is missed by little. Pads 2 and 2
  // leave 4 - 4 = 0 rows, while 2 and 1 leave one and run. A grid of 1 channel with coe 2 has
  // depth 1 / 2 = 0, and a 3 x 4 guide holds 12 values where the image plane needs 16. Rows with
  // an empty check either run or are recognised by their message.
  const std::vector<refusal> refusals = {
      {"interp type 2", {{"x", {1, 1, 4, 4}}}, interp({setting_u32(3, 2), setting_u32(7, 2)}),
       false, "(0)"},
      {"interp pads eating the window of a sized-by-input resize",
       {{"x", {1, 1, 4, 4}}, {"s", {1, 1, 2, 2}}},
       interp({setting_u32(5, 2), setting_u32(6, 2)}, {"x", "s"}), false, "(sizes(op, &z))"},
      {"interp pads leaving one row, exact fit", {{"x", {1, 1, 4, 4}}, {"s", {1, 1, 2, 2}}},
       interp({setting_u32(5, 2), setting_u32(6, 1)}, {"x", "s"}), false, "", "", true},
      {"gridsample mode 2", {{"x", {1, 1, 4, 4}}, {"g", {1, 2, 2, 2}}},
       {"0x12e", {"x", "g"}, {"y"}, {setting_i32(1, 2)}}, false, "", mode_text},
      {"gridsample padding 0", {{"x", {1, 1, 4, 4}}, {"g", {1, 2, 2, 2}}},
       {"0x12e", {"x", "g"}, {"y"}, {setting_i32(2, 0)}}, false, "", padding_text},
      {"gridsample grid of fewer images", {{"x", {2, 1, 4, 4}}, {"g", {1, 2, 2, 2}}},
       gridsample(1, false), false, "(sizes(op, &z))"},
      {"gridsample grid of triples", {{"x", {1, 1, 4, 4}}, {"g", {1, 2, 2, 3}}},
       gridsample(1, false), false, "(sizes(op, &z))"},
      {"bilateralslice coe one below C·C + C", image, bilateral(11, true), false, planes},
      {"bilateralslice coe C·C + C, exact fit", image, bilateral(12, true), false, "", "", true},
      {"bilateralslice coe one below C·C without offset", image_no_offset, bilateral(8, false),
       false, planes},
      {"bilateralslice coe C·C without offset, exact fit",
       {{"x", {1, 3, 4, 4}}, {"grid", {1, 9, 2, 2}}, {"guide", {1, 1, 4, 4}}}, bilateral(9, false),
       false, "", "", true},
      {"bilateralslice grid with fewer channels than coe",
       {{"x", {1, 1, 4, 4}}, {"grid", {1, 1, 2, 2}}, {"guide", {1, 1, 4, 4}}}, bilateral(2, true),
       false, "((1) <= (z.D))"},
      {"bilateralslice grid without columns",
       {{"x", {1, 1, 4, 4}}, {"grid", {1, 2, 2, 0}}, {"guide", {1, 1, 4, 4}}}, bilateral(2, true),
       false, "(z.gh >= 1 && z.gw >= 1)"},
      {"bilateralslice guide smaller than a plane",
       {{"x", {1, 1, 4, 4}}, {"grid", {1, 2, 2, 2}}, {"guide", {1, 1, 3, 4}}}, bilateral(2, true),
       false, "(default_holds_floats(op->input_tensors[2], z.HW))"},
  };
  check_refusals(refusals, 26);
}

}  // namespace
