// The convolution family and the dense products against torch in double precision: each case is
// a graph of one operator, and one torch run computes every reference along with the sum of the
// absolute products (the same function of the absolute inputs), which scales the tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "default_fixture.h"

namespace {

using namespace loom_default_test;

// One input of a case. The name serves the graph only; the reference expression reaches the tensor
// by its position. Rows rely on the defaults of the trailing members, so a new member belongs at
// the end.
struct Tensor {
  std::string name;
  std::vector<uint32_t> dims;
  // Taking absolute offsets would move the sampling points, and the scale would then describe
  // other products than those of the real run.
  bool signed_part = true;  // false: passed to the reference as is in both runs (offsets)
  int channel_axis = 1;
  float range = 1;           // values uniform in (-range, range)
  bool zero_border = false;  // the outer ring of each plane is 0
};

// The order of inputs is used twice: as the operator's inputs and as a[0], a[1] and so on in the
// reference.
struct Case {
  const char *what;
  std::vector<Tensor> inputs;
  const char *typecode;
  std::string settings;
  // Evaluated twice, on the inputs and on their absolute values, so it has to give a sum of
  // products in which the second result bounds the size of the terms.
  std::string reference;  // a torch expression over the list `a` of input tensors
};

std::string u32(int item, uint32_t v) {
  return R"({"item": )" + std::to_string(item) + R"(, "dtype": "UINT32", "value": )" +
         std::to_string(v) + "}";
}
// Signed settings need their own dtype: an ip axis of -1 could not be passed through u32.
std::string i32(int item, int32_t v) {
  return R"({"item": )" + std::to_string(item) + R"(, "dtype": "INT32", "value": )" +
         std::to_string(v) + "}";
}

// Builds a graph of one operator with one output, y. The input list and the operator's name list
// are filled in the same loop, which keeps their order equal.
std::string description(const Case &c) {
  std::string in, names;
  for (size_t i = 0; i < c.inputs.size(); ++i) {
    const Tensor &t = c.inputs[i];
    in += std::string(i ? ", " : "") + R"({"name": ")" + t.name +
          R"(", "dtype": "FLOAT32", "dims": )" + json_dims(t.dims) +
          R"(, "batch_axis": 0, "channel_axis": )" + std::to_string(t.channel_axis) + "}";
    names += std::string(i ? ", " : "") + "\"" + t.name + "\"";
  }
  return R"({"inputs": [)" + in + R"(], "ops": [{"typecode": ")" + c.typecode +
         R"(", "inputs": [)" + names + R"(], "outputs": ["y"], "settings": [)" + c.settings +
         R"(]}], "outputs": [{"tensor": "y"}]})";
}

// Element count of the extents; an empty list gives 1, the empty product.
size_t count(const std::vector<uint32_t> &dims) {
  size_t n = 1;
  for (uint32_t d : dims) n *= d;
  return n;
}

// Runs every case and checks it against its torch reference.
void check_against_torch(const std::vector<Case> &cases,
                         const std::vector<std::vector<floats>> &fixed = {}) {
  // The graph files and all references are made before the first graph runs. The loop below fills
  // three things in step: table, the Python list of cases; flat, the inputs of all cases in a row;
  // and per_case, the same values grouped for run_graph.
  std::vector<std::string> descriptions;
  for (const Case &c : cases) descriptions.push_back(description(c));
  const auto files = graph_files(descriptions);
  // The seed is fixed, so program and inputs are the same in every run, and numpy() can find a
  // stored result instead of starting torch again.
  std::mt19937 rng(104);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<floats> flat;
  std::vector<std::vector<floats>> per_case;
  std::string table = "cases = [\n";
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    std::vector<floats> in;
    // The lambda delays the expression until the program has built the tensors, and lets it be
    // applied to both lists.
    table += "  (lambda a: " + c.reference + ", [";
    for (size_t j = 0; j < c.inputs.size(); ++j) {
      const Tensor &t = c.inputs[j];
      floats v(count(t.dims));
      // A non-empty fixed[i][j] replaces the random values. It must hold as many floats as the
      // extents ask for, and since it draws nothing from rng, the random inputs after it change.
      if (i < fixed.size() && j < fixed[i].size() && !fixed[i][j].empty())
        v = fixed[i][j];
      else
        for (float &x : v) x = t.range * u(rng);
      // Needs four axes. k / W counts rows through all planes and % H brings it back into one:
      // with H 8 and W 9, k = 80 is row 8 % 8 = 0, column 8, so it lies on the ring of the second
      // plane.
      if (t.zero_border) {
        const size_t H = t.dims[2], W = t.dims[3];
        for (size_t k = 0; k < v.size(); ++k) {
          const size_t y = k / W % H, x = k % W;
          if (y == 0 || x == 0 || y == H - 1 || x == W - 1) v[k] = 0;
        }
      }
      // The program takes inputs[k] with one running k over all cases, so flat must grow in
      // exactly the order in which the shapes are written to table.
      in.push_back(v);
      flat.push_back(v);
      std::string dims;
      // The comma after each extent keeps a single one a tuple: {7} becomes (7,), where (7) would
      // be a plain number.
      for (uint32_t d : t.dims) dims += std::to_string(d) + ",";
      table += "((" + dims + "), " + (t.signed_part ? "True" : "False") + "), ";
    }
    table += "]),\n";
    per_case.push_back(in);
  }
  table += "]\n";
  // Each case appends two outputs, the reference and its scale. corr_full splits z's channels into
  // filters of C: 6 channels over C = 2 give 3 filters. corr_dw walks z's images, so extra images
  // of x are ignored. corr1d puts shift d + 1 into channel max_disp - d and leaves columns without
  // a partner 0: with max_disp 5 and width 4, d = 3 to 5 have no columns, so channels 2, 1 and 0
  // stay 0.
  const std::vector<floats> want = numpy(table + R"(
import torch
import torch.nn.functional as F
import torchvision
def corr_full(x, z):
    x, z = x.numpy(), z.numpy()
    N, C, H, W = x.shape
    kh, kw = z.shape[2:]
    f = z[:, :z.shape[1] // C * C].reshape(z.shape[0], -1, C, kh, kw)
    out = np.zeros((z.shape[0], f.shape[1], H - kh + 1, W - kw + 1))
    for n, o, y, c in np.ndindex(*out.shape):
        out[n, o, y, c] = np.sum(x[n, :, y:y + kh, c:c + kw] * f[n, o])
    return torch.from_numpy(out)
def corr_dw(x, z):
    x, z = x.numpy(), z.numpy()
    N, C, H, W = x.shape
    kh, kw = z.shape[2:]
    out = np.zeros((z.shape[0], C, H - kh + 1, W - kw + 1))
    for n, j, y, c in np.ndindex(*out.shape):
        out[n, j, y, c] = np.sum(x[n, j, y:y + kh, c:c + kw] * z[n, j])
    return torch.from_numpy(out)
def corr1d(a, b, max_disp):
    a, b = a.numpy(), b.numpy()
    N, C, H, W = a.shape
    out = np.zeros((N, max_disp + 1, H, W))
    for d in range(max_disp + 1):
        for x in range(d + 1, W):
            out[:, max_disp - d, :, x] = np.sum(b[:, :, :, x - d - 1] * a[:, :, :, x], axis=1) / C
    return torch.from_numpy(out)
k = 0
for f, shapes in cases:
    a, b = [], []
    for dims, signed in shapes:
        t = torch.from_numpy(inputs[k].astype(np.float64)).reshape(dims)
        k += 1
        a.append(t)
        b.append(t.abs() if signed else t)
    with torch.no_grad():
        outputs.append(f(a).numpy())
        outputs.append(f(b).numpy())
)",
                                         flat);
  // A failed program returns no outputs, so this stops the test before want is indexed.
  ASSERT_EQ(2 * cases.size(), want.size());
  default_env env;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    // One workspace serves all cases, so each graph runs after whatever the earlier ones left in
    // it.
    _parade_t *g = env.load(files[i]);
    ASSERT_TRUE(g);
    const run_result r = run_graph(g, per_case[i]);
    parade_free(g);
    ASSERT_TRUE(r.ok) << r.log;
    // A successful run must also be silent: anything written to standard error fails the case.
    EXPECT_EQ("", r.log);
    const floats &ref = want[2 * i], &mag = want[2 * i + 1];
    ASSERT_EQ(ref.size(), r.outputs[0].size());
    int bad = 0;
    // The error allowed grows with the sum of absolute products, not with the result, because
    // large terms may cancel to almost nothing: a scale of 8 allows about 8e-5 even when the
    // result is near 0. The 1e-30 gives elements of scale 0 a little room. The test is a negated
    // <= so that a NaN counts as a failure. Five reports end a case.
    for (size_t k = 0; k < ref.size() && bad < 5; ++k)
      if (!(std::fabs(r.outputs[0][k] - ref[k]) <= 1e-5f * mag[k] + 1e-30f)) {
        ADD_FAILURE() << "element " << k << ": " << r.outputs[0][k] << " want " << ref[k]
                      << " (scale " << mag[k] << ")";
        ++bad;
      }
  }
}

std::vector<Case> dense_cases() {
  const char *ip = "0x104", *matmul = "0x15";
  // K in the titles is the product of the extents from the axis on: {2, 3, 4, 5} gives 60 at axis
  // 1 and 5 at axis -1, and {4, 4, 4} gives 64 at axis 0. For ip, item 1 is the number of outputs
  // and item 3 the axis; the first case leaves item 3 out and expects axis 1.
  const std::vector<Case> cases = {
      {"ip axis 1, bias, K 60",
       {{"x", {2, 3, 4, 5}}, {"w", {7, 60}}, {"b", {7}}}, ip, u32(1, 7),
       "F.linear(a[0].reshape(2, 60), a[1], a[2])"},
      {"ip axis 1, no bias, K 17",
       {{"x", {3, 17}}, {"w", {9, 17}}}, ip, u32(1, 9) + "," + i32(3, 1),
       "F.linear(a[0], a[1])"},
      {"ip axis -1 on 4-D, K 5 (tail only)",
       {{"x", {2, 3, 4, 5}}, {"w", {6, 5}}, {"b", {6}}}, ip, u32(1, 6) + "," + i32(3, -1),
       "F.linear(a[0], a[1], a[2])"},
      {"ip axis 0, K 64 (no tail)",
       {{"x", {4, 4, 4}}, {"w", {3, 64}}}, ip, u32(1, 3) + "," + i32(3, 0),
       "F.linear(a[0].reshape(1, 64), a[1]).reshape(3)"},
      {"matmul 2-D", {{"a", {5, 7}}, {"b", {7, 3}}}, matmul, "", "a[0] @ a[1]"},
      {"matmul 3-D equal ranks", {{"a", {2, 3, 9}}, {"b", {2, 9, 4}}}, matmul, "",
       "torch.matmul(a[0], a[1])"},
      {"matmul 3-D with a shared 2-D input 1", {{"a", {3, 4, 6}}, {"b", {6, 5}}}, matmul, "",
       "torch.matmul(a[0], a[1])"},
      {"matmul 4-D equal ranks", {{"a", {2, 2, 3, 5}}, {"b", {2, 2, 5, 2}}}, matmul, "",
       "torch.matmul(a[0], a[1])"},
  };
  return cases;
}


// conv_2d settings: num_output, kernel, pad, stride, hole, group.
std::string conv(uint32_t o, uint32_t kh, uint32_t kw, uint32_t ph, uint32_t pw, uint32_t sh,
                 uint32_t sw, uint32_t dh, uint32_t dw, uint32_t g) {
  return u32(1, o) + "," + u32(4, kh) + "," + u32(5, kw) + "," + u32(2, ph) + "," + u32(3, pw) +
         "," + u32(6, sh) + "," + u32(7, sw) + "," + u32(11, dh) + "," + u32(12, dw) + "," +
         u32(8, g);
}

std::vector<Case> conv_cases() {
  const char *c2 = "0x100", *dc = "0x108", *uf = "0x12f";
  // Conv weights are {outputs, channels / group, kh, kw}, so 4 channels in 2 groups need {6, 2, 3,
  // 3}. Deconv weights start with the input channels: {4, 3, 3, 2} with 2 groups makes 6 outputs.
  // Unfold numbers its settings differently: padding 1 and 2, kernel 3 and 4, stride 5 and 6, hole
  // 7 and 8. Its first case has 4 x 4 positions, so 16 columns of 3 * 6 = 18 values.
  const std::vector<Case> cases = {
      {"conv 3x3, pad 1, bias", {{"x", {2, 3, 7, 9}}, {"w", {5, 3, 3, 3}}, {"b", {5}}}, c2,
       conv(5, 3, 3, 1, 1, 1, 1, 1, 1, 1), "F.conv2d(a[0], a[1], a[2], padding=1)"},
      {"conv 3x5, stride 2x3, no bias", {{"x", {1, 4, 11, 13}}, {"w", {9, 4, 3, 5}}}, c2,
       conv(9, 3, 5, 0, 2, 2, 3, 1, 1, 1), "F.conv2d(a[0], a[1], stride=(2, 3), padding=(0, 2))"},
      {"conv hole 2 with kernel 3 (extent 5)", {{"x", {1, 2, 9, 8}}, {"w", {3, 2, 3, 2}}, {"b", {3}}},
       c2, conv(3, 3, 2, 0, 1, 1, 1, 2, 3, 1),
       "F.conv2d(a[0], a[1], a[2], padding=(0, 1), dilation=(2, 3))"},
      {"conv group 2, bias", {{"x", {2, 4, 6, 6}}, {"w", {6, 2, 3, 3}}, {"b", {6}}}, c2,
       conv(6, 3, 3, 1, 1, 2, 2, 1, 1, 2), "F.conv2d(a[0], a[1], a[2], stride=2, padding=1, groups=2)"},
      {"conv group 2, no bias", {{"x", {1, 6, 5, 7}}, {"w", {4, 3, 2, 2}}}, c2,
       conv(4, 2, 2, 0, 0, 1, 1, 1, 1, 2), "F.conv2d(a[0], a[1], groups=2)"},
      {"conv depthwise", {{"x", {1, 5, 8, 8}}, {"w", {5, 1, 3, 3}}, {"b", {5}}}, c2,
       conv(5, 3, 3, 1, 1, 1, 1, 1, 1, 5), "F.conv2d(a[0], a[1], a[2], padding=1, groups=5)"},
      {"conv 1x1 over 17 channels", {{"x", {1, 17, 3, 4}}, {"w", {10, 17, 1, 1}}}, c2,
       conv(10, 1, 1, 0, 0, 1, 1, 1, 1, 1), "F.conv2d(a[0], a[1])"},
      {"deconv stride 2, kernel 4, pad 1", {{"x", {2, 3, 5, 4}}, {"w", {3, 4, 4, 4}}, {"b", {4}}},
       dc, u32(1, 4) + "," + u32(4, 4) + "," + u32(5, 4) + "," + u32(2, 1) + "," + u32(3, 1) +
               "," + u32(6, 2) + "," + u32(7, 2),
       "F.conv_transpose2d(a[0], a[1], a[2], stride=2, padding=1)"},
      {"deconv groups 2, kernel 3x2, stride 1x3", {{"x", {1, 4, 3, 5}}, {"w", {4, 3, 3, 2}}}, dc,
       u32(1, 6) + "," + u32(4, 3) + "," + u32(5, 2) + "," + u32(6, 1) + "," + u32(7, 3) + "," +
           u32(8, 2),
       "F.conv_transpose2d(a[0], a[1], stride=(1, 3), groups=2)"},
      {"unfold 3x2, pad, stride, hole", {{"x", {2, 3, 7, 6}}}, uf,
       u32(3, 3) + "," + u32(4, 2) + "," + u32(1, 1) + "," + u32(2, 0) + "," + u32(5, 2) + "," +
           u32(6, 1) + "," + u32(7, 1) + "," + u32(8, 2),
       "F.unfold(a[0], (3, 2), dilation=(1, 2), padding=(1, 0), stride=(2, 1))"},
      {"unfold 1x1 copies the input", {{"x", {1, 2, 3, 5}}}, uf, u32(3, 1) + "," + u32(4, 1),
       "a[0].reshape(1, 2, 15)"},
  };
  return cases;
}

// deform_conv_2d: images with a zero outer ring and offsets below one pixel, so that every
// sample that leaves the image meets zeros in both and the border rules cannot differ.
std::vector<Case> deform_cases() {
  const char *df = "0x11c";
  // One p, st and dh each serve both axes. g goes to item 8 and dg to item 10; the reference needs
  // no g, as torchvision derives the groups from the weight's second extent.
  auto settings = [](uint32_t o, uint32_t kh, uint32_t kw, uint32_t p, uint32_t st, uint32_t dh,
                     uint32_t g, uint32_t dg) {
    return u32(1, o) + "," + u32(4, kh) + "," + u32(5, kw) + "," + u32(2, p) + "," + u32(3, p) +
           "," + u32(6, st) + "," + u32(7, st) + "," + u32(8, g) + "," + u32(10, dg) + "," +
           u32(11, dh) + "," + u32(12, dh);
  };
  Tensor x1{"x", {1, 4, 8, 9}}, x2{"x", {2, 3, 9, 7}};
  x1.zero_border = x2.zero_border = true;
  // The offsets have more channels than the reference reads. It takes 2 * dg * kh * kw: 2 * 2 * 3
  // * 3 = 36 of the 72, and 2 * 1 * 3 * 2 = 12 of the 36. The planes must have the output's size:
  // 9 rows with pad 1, stride 2 and a dilated extent of 5 give (11 - 5) / 2 + 1 = 4.
  Tensor off1{"off", {1, 72, 8, 9}, false, 1, 0.9f}, off2{"off", {2, 36, 4, 4}, false, 1, 0.9f};
  return {
      {"deform 3x3, pad 1, groups 2, deform groups 2", {x1, off1, {"w", {6, 2, 3, 3}}}, df,
       settings(6, 3, 3, 1, 1, 1, 2, 2),
       "torchvision.ops.deform_conv2d(a[0], a[1][:, :36], a[2], padding=1)"},
      {"deform 3x2, stride 2, pad 1, hole 2", {x2, off2, {"w", {4, 3, 3, 2}}}, df,
       settings(4, 3, 2, 1, 2, 2, 1, 1),
       "torchvision.ops.deform_conv2d(a[0], a[1][:, :12], a[2], stride=2, padding=1, "
       "dilation=2)"},
  };
}

// correlation and correlation1d against loops over numpy arrays (defined in the program).
std::vector<Case> correlation_cases() {
  const char *co = "0x118", *c1 = "0x12a";
  auto disp = [](int32_t d) { return i32(1, d) + "," + i32(2, 1); };
  // Item 1 of correlation is its groups. Left out or 1, each filter spans all channels of x; both
  // 2 on four channels and 0 on three are checked against the depthwise loop.
  return {
      {"correlation groups 1: three filters of 2 x 3 x 3", {{"x", {1, 2, 4, 4}}, {"z", {1, 6, 3, 3}}},
       co, "", "corr_full(a[0], a[1])"},
      {"correlation groups 1, two images, 5 x 2 kernels",
       {{"x", {2, 3, 7, 6}}, {"z", {2, 6, 5, 2}}}, co, u32(1, 1), "corr_full(a[0], a[1])"},
      {"correlation groups 2 (depthwise) on 4 channels", {{"x", {1, 4, 5, 5}}, {"z", {1, 4, 3, 3}}},
       co, u32(1, 2), "corr_dw(a[0], a[1])"},
      {"correlation depthwise, x with more images than z",
       {{"x", {3, 3, 6, 9}}, {"z", {2, 3, 2, 4}}}, co, u32(1, 0), "corr_dw(a[0], a[1])"},
      {"correlation1d max_disp 3", {{"a", {2, 5, 3, 8}}, {"b", {2, 5, 3, 8}}}, c1, disp(3),
       "corr1d(a[0], a[1], 3)"},
      {"correlation1d max_disp 0", {{"a", {1, 3, 2, 5}}, {"b", {1, 3, 2, 5}}}, c1, disp(0),
       "corr1d(a[0], a[1], 0)"},
      {"correlation1d max_disp past the width", {{"a", {1, 2, 2, 4}}, {"b", {1, 2, 2, 4}}}, c1,
       disp(5), "corr1d(a[0], a[1], 5)"},
  };
}

// One torch run for every case (starting it costs seconds).
TEST(DefaultConvTorch, EveryOperatorAgainstTorch) {
  std::vector<Case> cases = dense_cases();
  // A new family of cases has to join this list to share the one torch run.
  for (const std::vector<Case> &more : {conv_cases(), deform_cases(), correlation_cases()})
    cases.insert(cases.end(), more.begin(), more.end());
  check_against_torch(cases);
}

}  // namespace
