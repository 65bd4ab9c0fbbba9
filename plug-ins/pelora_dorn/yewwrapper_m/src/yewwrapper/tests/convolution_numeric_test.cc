// Networks of one convolution-family layer against torch (float64) at every instruction-set
// level, through both description paths; the two paths must agree exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "convolution_net_support.h"
#include "python_reference.h"
#include "x86_test_support.h"

namespace yewwrapper_test {
namespace {

// One row drives both sides: param goes into the net's description, and reference is pasted into
// the Python program. Nothing derives one from the other, so a changed stride or padding must be
// edited in both. The weight shape is given to torch only, while the net receives the flat values.
// For deconvolution the input channels come first, as conv_transpose2d expects: {3, 4, 4, 4} takes
// 3 channels to 4.
struct NumericCase {
  const char *name;
  const char *type;   // layer type
  const char *param;  // the settings block, as written in both descriptions
  int64_t n, c, h, w;
  std::vector<int64_t> weight;  // outer-first, empty for none
  int64_t bias;                 // bias values, 0 for none
  const char *reference;        // torch expression of x, w, b
};

const std::vector<NumericCase> &cases() {
  // Some sizes need working out. "interp zoom" maps 5 x 6 to (5 - 1) x 2 + 1 = 9 by (6 - 1) x 2 +
  // 1 = 11, and "interp shrink" maps 9 and 10 both to 5, since 9 / 2 rounds down to 4 before 1 is
  // added. In "max last window" rounding up gives 4 windows on a side of 5, but the fourth would
  // start at pixel 5, wholly in the padding, so it is dropped and 3 remain.
  static const std::vector<NumericCase> table = {
      {"conv k3 pad1", "Convolution",
       "convolution_param { num_output: 8 kernel_size: 3 pad: 1 }", 1, 3, 7, 7, {8, 3, 3, 3}, 8,
       "F.conv2d(x, w, b, padding=1)"},
      {"conv k3 16ch tail", "Convolution",
       "convolution_param { num_output: 17 kernel_size: 3 pad: 1 }", 1, 16, 9, 10, {17, 16, 3, 3},
       17, "F.conv2d(x, w, b, padding=1)"},
      {"conv k1 no bias n2", "Convolution",
       "convolution_param { num_output: 9 kernel_size: 1 bias_term: false }", 2, 16, 5, 6,
       {9, 16, 1, 1}, 0, "F.conv2d(x, w)"},
      {"conv k5 stride2 pad2", "Convolution",
       "convolution_param { num_output: 5 kernel_size: 5 stride: 2 pad: 2 }", 1, 3, 11, 13,
       {5, 3, 5, 5}, 5, "F.conv2d(x, w, b, stride=2, padding=2)"},
      {"conv k7 stride2 pad3", "Convolution",
       "convolution_param { num_output: 4 kernel_size: 7 stride: 2 pad: 3 }", 1, 3, 16, 12,
       {4, 3, 7, 7}, 4, "F.conv2d(x, w, b, stride=2, padding=3)"},
      {"conv group2", "Convolution",
       "convolution_param { num_output: 6 kernel_size: 3 pad: 1 group: 2 }", 2, 4, 6, 7,
       {6, 2, 3, 3}, 6, "F.conv2d(x, w, b, padding=1, groups=2)"},
      {"conv depthwise", "Convolution",
       "convolution_param { num_output: 16 kernel_size: 3 pad: 1 group: 16 }", 1, 16, 8, 9,
       {16, 1, 3, 3}, 16, "F.conv2d(x, w, b, padding=1, groups=16)"},
      {"conv depthwise stride2", "Convolution",
       "convolution_param { num_output: 16 kernel_size: 3 pad: 1 stride: 2 group: 16 }", 1, 16,
       9, 11, {16, 1, 3, 3}, 16, "F.conv2d(x, w, b, stride=2, padding=1, groups=16)"},
      {"conv dilated", "Convolution",
       "convolution_param { num_output: 4 kernel_size: 3 pad: 2 hole: 2 }", 1, 3, 10, 10,
       {4, 3, 3, 3}, 4, "F.conv2d(x, w, b, padding=2, dilation=2)"},
      {"conv rectangular", "Convolution",
       "convolution_param { num_output: 3 kernel_h: 3 kernel_w: 1 stride_h: 2 stride_w: 1 "
       "pad_h: 1 pad_w: 0 }",
       1, 2, 9, 6, {3, 2, 3, 1}, 3, "F.conv2d(x, w, b, stride=(2, 1), padding=(1, 0))"},
      {"conv 64x48", "Convolution",
       "convolution_param { num_output: 16 kernel_size: 3 pad: 1 }", 1, 16, 48, 64,
       {16, 16, 3, 3}, 16, "F.conv2d(x, w, b, padding=1)"},
      {"deconv k4 stride2 pad1", "Deconvolution",
       "convolution_param { num_output: 4 kernel_size: 4 stride: 2 pad: 1 }", 1, 3, 6, 5,
       {3, 4, 4, 4}, 4, "F.conv_transpose2d(x, w, b, stride=2, padding=1)"},
      {"deconv out_pad", "Deconvolution",
       "convolution_param { num_output: 3 kernel_size: 3 stride: 2 pad: 1 out_pad: 1 "
       "bias_term: false }",
       2, 2, 5, 5, {2, 3, 3, 3}, 0,
       "F.conv_transpose2d(x, w, stride=2, padding=1, output_padding=1)"},
      {"max ceil", "Pooling", "pooling_param { pool: MAX kernel_size: 3 stride: 2 }", 1, 3, 7, 7,
       {}, 0, "F.max_pool2d(x, 3, 2, ceil_mode=True)"},
      {"max last window", "Pooling",
       "pooling_param { pool: MAX kernel_size: 2 stride: 2 pad: 1 }", 1, 2, 5, 5, {}, 0,
       "F.max_pool2d(x, 2, 2, padding=1, ceil_mode=True)"},
      {"max floor", "Pooling",
       "pooling_param { pool: MAX kernel_size: 3 stride: 2 ceil_mode: false }", 2, 3, 8, 8, {}, 0,
       "F.max_pool2d(x, 3, 2)"},
      {"ave pad", "Pooling", "pooling_param { pool: AVE kernel_size: 3 stride: 2 pad: 1 }", 1, 3,
       8, 9, {}, 0, "F.avg_pool2d(x, 3, 2, padding=1, ceil_mode=True, count_include_pad=False)"},
      {"ave counting pad", "Pooling",
       "pooling_param { pool: AVE_COUNT_INCLUDE_PADDING kernel_size: 3 stride: 2 pad: 1 }", 1, 3,
       8, 9, {}, 0, "F.avg_pool2d(x, 3, 2, padding=1, ceil_mode=True, count_include_pad=True)"},
      {"global ave", "Pooling", "pooling_param { pool: AVE global_pooling: true }", 2, 3, 7, 7,
       {}, 0, "x.mean(dim=(2, 3), keepdim=True)"},
      {"global max 16ch", "Pooling", "pooling_param { pool: MAX global_pooling: true }", 1, 16, 9,
       5, {}, 0, "x.amax(dim=(2, 3), keepdim=True)"},
      {"interp zoom", "Interp", "interp_param { zoom_factor: 2 }", 1, 3, 5, 6, {}, 0,
       "F.interpolate(x, size=(9, 11), mode='bilinear', align_corners=True)"},
      {"interp size", "Interp", "interp_param { height: 7 width: 4 }", 2, 2, 5, 6, {}, 0,
       "F.interpolate(x, size=(7, 4), mode='bilinear', align_corners=True)"},
      {"interp shrink", "Interp", "interp_param { shrink_factor: 2 }", 1, 2, 9, 10, {}, 0,
       "F.interpolate(x, size=(5, 5), mode='bilinear', align_corners=True)"},
      {"nn upsample 3", "NNUpsample", "nn_upsample_param { resize: 3 }", 1, 2, 3, 4, {}, 0,
       "x.repeat_interleave(3, dim=2).repeat_interleave(3, dim=3)"},
      {"nn upsample 1", "NNUpsample", "nn_upsample_param { resize: 1 }", 2, 3, 2, 5, {}, 0, "x"},
  };
  return table;
}

// An empty shape gives 1, not 0, so the caller has to test for "no weights" before asking for a
// count.
int64_t countOf(const std::vector<int64_t> &shape) {
  int64_t n = 1;
  for (int64_t d : shape) n *= d;
  return n;
}

std::string networkText(const NumericCase &c) {
  std::ostringstream s;
  // The settings block is pasted in unchanged, so each one must be readable by the protobuf text
  // parser as well as by the parameter map's reader.
  s << "input: \"data\" input_dim: " << c.n << " input_dim: " << c.c << " input_dim: " << c.h
    << " input_dim: " << c.w << " layer { name: \"L\" type: \"" << c.type
    << "\" bottom: \"data\" top: \"out\" " << c.param << " }";
  return s.str();
}

// The net's data are floats and torch's results doubles. Empty w or b means the layer has none,
// and the entry at index i belongs to cases()[i].
struct CaseData {
  std::vector<float> x, w, b;
  std::vector<double> expected;
};

// Widening a float to double is exact, so torch computes on the very values the net receives.
std::vector<double> widen(const std::vector<float> &v) { return {v.begin(), v.end()}; }

// Inputs and torch's results for every case, made once per program.
const std::vector<CaseData> &caseData() {
  // All cases go into a single Python program, so torch is started once and the results are reused
  // at each level and for each preset.
  static const std::vector<CaseData> data = [] {
    std::vector<CaseData> out;
    std::vector<yew_x86_test::Values> inputs;
    std::ostringstream program;
    // from_numpy shares memory with its array, so the helper copies first and the tensor gets
    // storage of its own.
    program << "import torch\nimport torch.nn.functional as F\n"
               "def t(a, shape):\n    return torch.from_numpy(a.copy()).reshape(shape)\n";
    // The seed advances with each random blob made, so the blobs differ from one another.
    // Inserting a case shifts the data of the later ones, which does no harm because their
    // expected values are computed from the same data.
    unsigned seed = 1;
    for (size_t i = 0; i < cases().size(); ++i) {
      const NumericCase &c = cases()[i];
      CaseData d;
      d.x = yew_x86_test::randomFloats(static_cast<size_t>(c.n * c.c * c.h * c.w), seed++);
      if (!c.weight.empty())
        d.w = yew_x86_test::randomFloats(static_cast<size_t>(countOf(c.weight)), seed++, -0.5f,
                                         0.5f);
      if (c.bias) d.b = yew_x86_test::randomFloats(static_cast<size_t>(c.bias), seed++);
      // Each case adds exactly three arrays, empty ones included, so case i owns inputs 3i, 3i + 1
      // and 3i + 2; the third case, for example, uses 6, 7 and 8. Skipping an empty array would
      // only be possible with a change to the offsets below.
      const size_t at = inputs.size();
      inputs.push_back(widen(d.x));
      inputs.push_back(widen(d.w));
      inputs.push_back(widen(d.b));
      program << "x = t(inputs[" << at << "], (" << c.n << ", " << c.c << ", " << c.h << ", "
              << c.w << "))\n";
      if (!c.weight.empty()) {
        program << "w = t(inputs[" << at + 1 << "], (";
        // The comma after the last number is valid in a Python tuple, so no special case is
        // needed.
        for (int64_t e : c.weight) program << e << ", ";
        program << "))\n";
      }
      // b is assigned for every case and has no elements where there is no bias. w is not
      // reassigned for a case without weights and would still hold the previous case's, so the
      // reference of such a case must not mention it.
      program << "b = t(inputs[" << at + 2 << "], (-1,))\n"
              << "outputs.append((" << c.reference << ").numpy())\n";
      out.push_back(std::move(d));
    }
    const std::vector<yew_x86_test::Values> results =
        yew_x86_test::pythonReference(program.str(), inputs);
    // If Python returns fewer results than there are cases, the remaining entries stay empty and
    // the size check in expectNear reports them.
    for (size_t i = 0; i < out.size() && i < results.size(); ++i) out[i].expected = results[i];
    return out;
  }();
  return data;
}

LayerBlobs blobsOf(const CaseData &d) {
  LayerBlobs blobs;
  // The emptiness checks matter because blobs["L"] creates the entry: a pooling layer must end up
  // with no entry, and a layer without bias with a single blob. Weights go before bias, the order
  // the map path joins them in.
  if (!d.w.empty()) blobs["L"].push_back(d.w);
  if (!d.b.empty()) blobs["L"].push_back(d.b);
  return blobs;
}

// Runs one case and returns the top; empty after a failure (reported).
std::vector<float> run(const NumericCase &c, const CaseData &d, DescriptionPath path,
                       int32_t preset) {
  ConvolutionNet net;
  // Policy 1 follows a fixed order and no timings, so repeated runs choose alike and the two
  // description paths can be compared bit for bit. A preset of -1 leaves the choice to the policy.
  net.configure = [preset](NetModel &m) {
    m.setAlgorithmPolicy(1);
    m.setConvolutionAlgorithm(preset);
  };
  if (!net.load(path, networkText(c), blobsOf(d))) {
    ADD_FAILURE() << "load failed, status " << net.loadStatus();
    // The empty result makes expectNear fail on its size check too, so a failed load cannot pass
    // for a match.
    return {};
  }
  net.setInput("data", d.x);
  int32_t status = -1;
  if (!net.forward(&status)) {
    ADD_FAILURE() << "forward failed, status " << status;
    return {};
  }
  return net.read("out");
}

void expectNear(const std::vector<float> &got, const std::vector<double> &want) {
  // A fatal failure here leaves only this function; the calling test goes on with its next case.
  ASSERT_EQ(got.size(), want.size());
  size_t bad = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    // The tolerance is absolute up to magnitude 1 and relative above it: 1e-4 for a wanted 0.3,
    // 5e-3 for a wanted 50. A NaN fails the comparison and so counts as bad.
    if (std::fabs(got[i] - want[i]) <= 1e-4 * std::max(1.0, std::fabs(want[i]))) continue;
    // Only the first three mismatches are printed, so one wrong kernel does not flood the log,
    // while the counter still covers them all.
    if (++bad <= 3) ADD_FAILURE() << "at " << i << ": " << got[i] << " vs " << want[i];
  }
  EXPECT_EQ(bad, 0u);
}

TEST(ConvolutionFamilyNumeric, MatchesTorchAtEveryLevelThroughBothPaths) {
  const std::vector<CaseData> &data = caseData();
  // The loop indexes both tables with the same i, so unequal sizes must stop the test before it
  // starts.
  ASSERT_EQ(data.size(), cases().size());
  yew_x86_test::forEachLevel([&](yew_x86::Level) {
    for (size_t i = 0; i < cases().size(); ++i) {
      SCOPED_TRACE(cases()[i].name);
      const std::vector<float> caffe = run(cases()[i], data[i], DescriptionPath::kCaffe, -1);
      expectNear(caffe, data[i].expected);
      // This is exact equality, with no tolerance: both paths must deliver the same weights and
      // settings to the same algorithm. A difference points at the reading of the description, not
      // at the kernels.
      EXPECT_EQ(run(cases()[i], data[i], DescriptionPath::kMap, -1), caffe);
    }
  });
}

// A preset algorithm runs when it applies; otherwise the policy chooses again. Either way the
// result stays torch's.
TEST(ConvolutionFamilyNumeric, EveryPresetAlgorithmMatchesTorch) {
  const std::vector<CaseData> &data = caseData();
  ASSERT_EQ(data.size(), cases().size());
  yew_x86_test::forEachLevel([&](yew_x86::Level) {
    for (size_t i = 0; i < cases().size(); ++i) {
      // The preset concerns convolution layers only; the other types would just repeat the
      // previous test once per preset.
      if (std::string(cases()[i].type) != "Convolution") continue;
      // These are the same numbers, in the same order, as the candidate list in the algorithm
      // test; a new algorithm has to be added to both.
      for (int32_t preset : {2, 3, 4, 6, 7, 8, 9, 10}) {
        SCOPED_TRACE(std::string(cases()[i].name) + " preset " + std::to_string(preset));
        expectNear(run(cases()[i], data[i], DescriptionPath::kCaffe, preset), data[i].expected);
      }
    }
  });
}

// Local convolution: a k x k kernel per output position, taken from the second input's planes
// (tap (i, j) in plane i x k + j, then the bias plane), against plain loops.
std::vector<float> localReference(const std::vector<float> &in, const std::vector<float> &kernels,
                                  int64_t h, int64_t w, int64_t k, int64_t pad) {
  // The output has the size of the input, which holds only when 2 x pad equals k - 1, as it does
  // for each row of the test below.
  std::vector<float> out(static_cast<size_t>(h * w));
  const int64_t plane = h * w;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      // The bias plane follows the k x k tap planes, so for k = 3 on a 5 x 7 plane it starts at 9
      // x 35 = 315. The sum is kept in double and rounded to float once at the end.
      double sum = kernels[static_cast<size_t>(k * k * plane + y * w + x)];
      for (int64_t i = 0; i < k; ++i)
        for (int64_t j = 0; j < k; ++j) {
          const int64_t sy = y + i - pad, sx = x + j - pad;
          // Taps that fall outside the input add nothing, which amounts to padding with zeros.
          if (sy < 0 || sy >= h || sx < 0 || sx >= w) continue;
          // The kernel value is looked up by output position, not by input position. With k = 3 on
          // the 5 x 7 plane, tap (1, 2) is plane 5, and for the output at y = 2, x = 3 its index
          // is 5 x 35 + 17 = 192.
          sum += double(in[static_cast<size_t>(sy * w + sx)]) *
                 kernels[static_cast<size_t>((i * k + j) * plane + y * w + x)];
        }
      out[static_cast<size_t>(y * w + x)] = float(sum);
    }
  return out;
}

TEST(ConvolutionFamilyNumeric, LocalConvolutionMatchesPlainLoops) {
  struct Row {
    int64_t h, w, k, pad;
  };
  const std::vector<Row> rows = {{5, 7, 3, 1}, {4, 9, 5, 2}, {1, 17, 1, 0}};
  yew_x86_test::forEachLevel([&](yew_x86::Level) {
    for (const Row &r : rows) {
      for (DescriptionPath path : {DescriptionPath::kCaffe, DescriptionPath::kMap}) {
        SCOPED_TRACE(std::to_string(r.w) + " wide, k " + std::to_string(r.k));
        std::ostringstream text;
        // The second input has k x k + 1 channels, the extra one being the bias plane: 10 for k =
        // 3 and 26 for k = 5. The two paths spell the bias setting differently, hence the switch
        // near the end of the text.
        text << "input: \"data\" input_dim: 1 input_dim: 1 input_dim: " << r.h
             << " input_dim: " << r.w << " input: \"kern\" input_dim: 1 input_dim: "
             << r.k * r.k + 1 << " input_dim: " << r.h << " input_dim: " << r.w
             << " layer { name: \"L\" type: \"Localconvolution\" bottom: \"data\" "
                "bottom: \"kern\" top: \"out\" convolution_param { kernel_size: "
             << r.k << " pad: " << r.pad
             << (path == DescriptionPath::kMap ? " bias: true" : " bias_term: true") << " } }";
        ConvolutionNet net;
        // No weight blobs are passed, because the kernels arrive at run time as the second input.
        ASSERT_TRUE(net.load(path, text.str(), {})) << net.loadStatus();
        const std::vector<float> in = yew_x86_test::randomFloats(size_t(r.h * r.w), 11);
        const std::vector<float> kernels =
            yew_x86_test::randomFloats(size_t((r.k * r.k + 1) * r.h * r.w), 12);
        net.setInput("data", in);
        net.setInput("kern", kernels);
        ASSERT_TRUE(net.forward());
        const std::vector<float> want = localReference(in, kernels, r.h, r.w, r.k, r.pad);
        const std::vector<float> got = net.read("out");
        ASSERT_EQ(got.size(), want.size());
        // The bound is tighter than in expectNear, 1e-5 relative with a floor at magnitude 1, as
        // each output sums at most 25 products and a bias.
        for (size_t i = 0; i < got.size(); ++i)
          EXPECT_NEAR(got[i], want[i], 1e-5 * std::max(1.0f, std::fabs(want[i]))) << i;
      }
    }
  });
  // Strides other than 1 are not computed: the forward says so.
  ConvolutionNet strided;
  // The load has to succeed even with stride 2; the refusal is expected from the forward.
  ASSERT_TRUE(strided.load(
      DescriptionPath::kCaffe,
      "input: \"data\" input_dim: 1 input_dim: 1 input_dim: 4 input_dim: 4 input: \"kern\" "
      "input_dim: 1 input_dim: 10 input_dim: 4 input_dim: 4 layer { name: \"L\" type: "
      "\"Localconvolution\" bottom: \"data\" bottom: \"kern\" top: \"out\" "
      "convolution_param { kernel_size: 3 pad: 1 stride: 2 } }",
      {}));
  // Starting from 0 makes sure that the 2 checked below was written by the forward.
  int32_t status = 0;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(strided.forward(&status));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
}

}  // namespace
}  // namespace yewwrapper_test
