// Top shapes and refused settings of the convolution family through both description paths, and
// the diagnostics the parsers write.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "convolution_net_support.h"

namespace yewwrapper_test {
namespace {

// One row becomes a network with a single layer "L". Rows are positional aggregates, so a field
// inserted in the middle shifts the values of the rows that follow.
struct ShapeCase {
  const char *name;
  const char *type;
  const char *param;
  std::vector<int64_t> in;      // N, C, H, W
  std::vector<int64_t> second;  // a second input, when the layer takes one
  // The sizes are element counts, outputs x (channels / group) x kernel height x kernel width for
  // a convolution: 2 outputs from 3 channels with kernel 3 take 2 x 3 x 9 = 54 weights and 2
  // biases.
  int64_t weights, bias;        // blob sizes, 0 for none
  std::vector<int64_t> top;     // N, C, H, W; empty when the load must fail with status 7
};

// Gives one input_dim per element in the order of the vector, so {1, 3, 24, 24} declares N, C, H,
// W. The trailing space lets the next fragment follow directly.
std::string inputText(const char *name, const std::vector<int64_t> &d) {
  std::ostringstream s;
  s << "input: \"" << name << "\" ";
  for (int64_t v : d) s << "input_dim: " << v << " ";
  return s.str();
}

// Puts the input declarations ahead of the layer. The dimensions of "data" and "like" form one
// running list of input_dim values, four per input, so the two must be declared in the same order
// as their names. The row's param text goes inside the layer's braces and may be empty.
std::string networkText(const ShapeCase &c) {
  std::string text = inputText("data", c.in);
  if (!c.second.empty()) text += inputText("like", c.second);
  text += std::string("layer { name: \"L\" type: \"") + c.type + "\" bottom: \"data\" ";
  if (!c.second.empty()) text += "bottom: \"like\" ";
  return text + "top: \"out\" " + c.param + " }";
}

// Blobs are told apart by position, so weights go in before the bias. A row with a bias and no
// weights, such as the convolution without a kernel, hands over the bias as blob 0; a row with
// neither leaves "L" out of the map. The constant values do not matter, since the shape test runs
// no forward pass.
LayerBlobs blobsOf(const ShapeCase &c) {
  LayerBlobs blobs;
  if (c.weights) blobs["L"].push_back(std::vector<float>(static_cast<size_t>(c.weights), 0.5f));
  if (c.bias) blobs["L"].push_back(std::vector<float>(static_cast<size_t>(c.bias), 0.25f));
  return blobs;
}

// The convolution rows follow (in + 2 pad - extent) / stride + 1, rounded down: 224 with kernel 3,
// pad 1 and stride 2 gives 223 / 2 = 111, plus 1 is 112. With hole 2 a kernel of 3 spans 5, so 10
// becomes 6. The deconvolution rows invert this: (16 - 1) x 2 + 4 - 2 = 32, and out_pad is added
// once at the end, (4 - 1) x 2 + 3 - 2 + 1 = 8.
const std::vector<ShapeCase> &shapeCases() {
  // Pooling rounds up unless ceil_mode is false: (112 - 3) / 2 = 54.5 gives 56 or 55. A last
  // window that would start past the input and its leading pad is dropped: input 5, kernel 2,
  // stride 2, pad 1 rounds up to 4 windows, but the fourth would start at 6 = 5 + 1, so 3 remain.
  // Global pooling with pad 1 slides a 7-wide kernel over 9 and gives 3.
  static const std::vector<ShapeCase> table = {
      // Convolution
      {"conv k3 pad1 keeps the plane", "Convolution",
       "convolution_param { num_output: 2 kernel_size: 3 pad: 1 }", {1, 3, 24, 24}, {}, 54, 2,
       {1, 2, 24, 24}},
      {"conv stride2 halves", "Convolution",
       "convolution_param { num_output: 2 kernel_size: 3 pad: 1 stride: 2 }", {1, 3, 224, 224},
       {}, 54, 2, {1, 2, 112, 112}},
      {"conv dilation 2", "Convolution",
       "convolution_param { num_output: 1 kernel_size: 3 hole: 2 bias_term: false }",
       {1, 1, 10, 10}, {}, 9, 0, {1, 1, 6, 6}},
      {"conv kernel exact fit", "Convolution",
       "convolution_param { num_output: 1 kernel_size: 5 }", {1, 1, 5, 5}, {}, 25, 1,
       {1, 1, 1, 1}},
      {"conv kernel one past", "Convolution",
       "convolution_param { num_output: 1 kernel_size: 6 }", {1, 1, 5, 5}, {}, 36, 1, {}},
      {"conv without kernel", "Convolution", "convolution_param { num_output: 1 }",
       {1, 1, 5, 5}, {}, 0, 1, {}},
      {"conv stride 0", "Convolution",
       "convolution_param { num_output: 1 kernel_size: 3 stride: 0 }", {1, 1, 5, 5}, {}, 9, 1,
       {}},
      {"conv dilation 0", "Convolution",
       "convolution_param { num_output: 1 kernel_size: 3 hole: 0 }", {1, 1, 5, 5}, {}, 9, 1, {}},
      {"conv no outputs", "Convolution", "convolution_param { kernel_size: 3 }", {1, 1, 5, 5},
       {}, 0, 0, {}},
      {"conv group not dividing channels", "Convolution",
       "convolution_param { num_output: 3 kernel_size: 1 group: 3 }", {1, 4, 5, 5}, {}, 4, 3,
       {}},
      {"conv outputs not divisible by group", "Convolution",
       "convolution_param { num_output: 10 kernel_size: 1 group: 3 }", {1, 3, 5, 5}, {}, 10, 10,
       {}},
      // Deconvolution
      {"deconv k4 stride2 pad1 doubles", "Deconvolution",
       "convolution_param { num_output: 2 kernel_size: 4 stride: 2 pad: 1 }", {1, 1, 16, 16}, {},
       32, 2, {1, 2, 32, 32}},
      {"deconv out_pad added once", "Deconvolution",
       "convolution_param { num_output: 1 kernel_size: 3 stride: 2 pad: 1 out_pad_h: 1 "
       "out_pad_w: 2 }",
       {1, 1, 4, 5}, {}, 9, 1, {1, 1, 8, 11}},
      {"deconv group 2", "Deconvolution",
       "convolution_param { num_output: 2 kernel_size: 3 group: 2 }", {1, 2, 4, 4}, {}, 9, 2,
       {}},
      {"deconv kernel_h only", "Deconvolution",
       "convolution_param { num_output: 1 kernel_h: 4 }", {1, 1, 4, 4}, {}, 0, 1, {}},
      {"deconv stride 0", "Deconvolution",
       "convolution_param { num_output: 1 kernel_size: 3 stride: 0 }", {1, 1, 4, 4}, {}, 9, 1,
       {}},
      // Pooling
      {"pool ceil rounds up", "Pooling", "pooling_param { kernel_size: 3 stride: 2 }",
       {1, 1, 112, 112}, {}, 0, 0, {1, 1, 56, 56}},
      {"pool floor", "Pooling", "pooling_param { kernel_size: 3 stride: 2 ceil_mode: false }",
       {1, 1, 112, 112}, {}, 0, 0, {1, 1, 55, 55}},
      {"pool last window inside the padded input", "Pooling",
       "pooling_param { kernel_size: 2 stride: 2 pad: 1 }", {1, 1, 5, 5}, {}, 0, 0,
       {1, 1, 3, 3}},
      {"pool window exact fit", "Pooling", "pooling_param { kernel_size: 5 }", {1, 2, 5, 5}, {},
       0, 0, {1, 2, 1, 1}},
      {"pool window one past", "Pooling", "pooling_param { kernel_size: 6 }", {1, 2, 5, 5}, {}, 0,
       0, {}},
      {"pool global", "Pooling", "pooling_param { global_pooling: true }", {2, 3, 7, 7}, {}, 0, 0,
       {2, 3, 1, 1}},
      {"pool global with pad", "Pooling", "pooling_param { global_pooling: true pad: 1 }",
       {1, 1, 7, 7}, {}, 0, 0, {1, 1, 3, 3}},
      {"pool kernel_w only", "Pooling", "pooling_param { kernel_w: 3 }", {1, 1, 7, 7}, {}, 0, 0,
       {}},
      {"pool stride 0", "Pooling", "pooling_param { kernel_size: 2 stride: 0 }", {1, 1, 7, 7}, {},
       0, 0, {}},
      // Interp
      {"interp zoom", "Interp", "interp_param { zoom_factor: 2 }", {1, 1, 5, 10}, {}, 0, 0,
       {1, 1, 9, 19}},
      {"interp shrink", "Interp", "interp_param { shrink_factor: 2 }", {1, 1, 5, 10}, {}, 0, 0,
       {1, 1, 3, 5}},
      {"interp zoom and shrink shrinks", "Interp",
       "interp_param { zoom_factor: 2 shrink_factor: 2 }", {1, 1, 5, 10}, {}, 0, 0,
       {1, 1, 3, 5}},
      {"interp size of the second input", "Interp", "", {1, 64, 20, 20}, {1, 3, 40, 40}, 0, 0,
       {1, 64, 40, 40}},
      {"interp without size", "Interp", "interp_param { align_corners: true }", {1, 1, 5, 5}, {},
       0, 0, {}},
      {"interp padding", "Interp", "interp_param { zoom_factor: 2 pad_beg: -1 }", {1, 1, 5, 5},
       {}, 0, 0, {}},
      // NNUpsample
      {"nn upsample 3", "NNUpsample", "nn_upsample_param { resize: 3 }", {1, 2, 2, 2}, {}, 0, 0,
       {1, 2, 6, 6}},
      {"nn upsample default 2", "NNUpsample", "", {1, 2, 3, 4}, {}, 0, 0, {1, 2, 6, 8}},
      {"nn upsample 0", "NNUpsample", "nn_upsample_param { resize: 0 }", {1, 2, 2, 2}, {}, 0, 0,
       {}},
      // Localconvolution
      {"local conv keeps the input shape", "Localconvolution",
       "convolution_param { kernel_size: 3 pad: 1 }", {1, 1, 5, 6}, {1, 9, 5, 6}, 0, 0,
       {1, 1, 5, 6}},
      {"local conv without kernels", "Localconvolution",
       "convolution_param { kernel_size: 3 pad: 1 }", {1, 1, 5, 6}, {}, 0, 0, {}},
  };
  // Interp zooms to in + (in - 1) x (zoom - 1), so 5 becomes 9 and 10 becomes 19, and shrinks to
  // (in - 1) / shrink + 1, so 10 becomes 4 + 1 = 5. With a second input the plane comes from that
  // input, while the channels stay those of the first.
  return table;
}

TEST(ConvolutionFamilyShapes, TopShapesAndRefusalsThroughBothPaths) {
  for (const ShapeCase &c : shapeCases()) {
    // Both paths get the same text and blobs and must agree on the shape or the refusal. A net is
    // built for each run, so no status or shape carries over from the previous row.
    for (DescriptionPath path : {DescriptionPath::kCaffe, DescriptionPath::kMap}) {
      SCOPED_TRACE(std::string(c.name) + (path == DescriptionPath::kMap ? " (map)" : " (caffe)"));
      ConvolutionNet net;
      // The capture has to be closed before the checks below: googletest allows one stderr capture
      // at a time, and both the continue and a failed ASSERT leave this scope.
      testing::internal::CaptureStderr();
      const bool loaded = net.load(path, networkText(c), blobsOf(c));
      const std::string log = testing::internal::GetCapturedStderr();
      // An empty top marks a refusal. Three things are checked then: the load reports failure, the
      // status is 7, and the log holds the check's own line. There is no top to measure, so the
      // rest of the body is skipped.
      if (c.top.empty()) {
        EXPECT_FALSE(loaded);
        EXPECT_EQ(net.loadStatus(), 7);
        EXPECT_NE(log.find("yew check failed, 7\n"), std::string::npos) << log;
        continue;
      }
      ASSERT_TRUE(loaded) << log;
      const std::vector<int64_t> d = net.dims("out");
      // The engine lists dimensions as W, H, C, N, the reverse of the table: a top of {1, 2, 24,
      // 112} would be read back as {112, 24, 2, 1}.
      EXPECT_EQ(d, (std::vector<int64_t>{c.top[3], c.top[2], c.top[1], c.top[0]}));
    }
  }
}

// Global pooling follows the bottom's plane at every reshape.
TEST(ConvolutionFamilyShapes, GlobalPoolingFollowsAReshapedInput) {
  ConvolutionNet net;
  ASSERT_TRUE(net.load(DescriptionPath::kCaffe,
                       "input: \"data\" input_dim: 1 input_dim: 2 input_dim: 7 input_dim: 7 "
                       "layer { name: \"L\" type: \"Pooling\" bottom: \"data\" top: \"out\" "
                       "pooling_param { pool: AVE global_pooling: true } }",
                       {}));
  // The arguments are W, H, C, N. A window still fixed at the loaded 7 x 7 would not fit the new
  // height of 5, so a 1 x 1 top shows that the kernel was taken from the new plane.
  ASSERT_TRUE(net.reshapeInput("data", 9, 5, 2, 1));
  EXPECT_EQ(net.dims("out"), (std::vector<int64_t>{1, 1, 2, 1}));
  std::vector<float> in(90);
  // One channel holds 9 x 5 = 45 values, so channel 0 is all ones and channel 1 all threes. The
  // averages are exact, and a divisor still at 49 would show up as 45 / 49 instead of 1.
  for (size_t i = 0; i < in.size(); ++i) in[i] = i < 45 ? 1.0f : 3.0f;
  net.setInput("data", in);
  ASSERT_TRUE(net.forward());
  EXPECT_EQ(net.read("out"), (std::vector<float>{1.0f, 3.0f}));
}

// The path is part of the row because the two parsers word their messages differently and report
// different line numbers for the same setting.
struct LogCase {
  const char *name;
  DescriptionPath path;
  const char *type;
  const char *param;
  std::vector<int64_t> in;
  const char *line;  // "<source>:<line>]<message>"
};

TEST(ConvolutionFamilyShapes, ParsersWriteTheirDiagnostics) {
  // These prefixes end in a colon and the table's text starts with the line number, so the two
  // join into one literal. The match includes that number: a parser change that moves a logging
  // line fails the row until the table is updated.
  const std::string conv = "yewwrapper_m/src/yewwrapper/parameters/convolution_base_param:";
  const std::string pool = "yewwrapper_m/src/yewwrapper/parameters/pooling_base_param:";
  const std::string interp = "yewwrapper_m/src/yewwrapper/parameters/interp_base_param:";
  const std::vector<LogCase> table = {
      {"group divisibility (map)", DescriptionPath::kMap, "Convolution",
       "convolution_param { num_output: 10 kernel_size: 1 group: 3 }", {1, 3, 4, 4},
       "100]Number of output should be divisible by group. 10 3\n"},
      {"group divisibility (caffe)", DescriptionPath::kCaffe, "Convolution",
       "convolution_param { num_output: 10 kernel_size: 1 group: 3 }", {1, 3, 4, 4},
       "62]The output number: 10 must be an integral multiple of group: 3.\n"},
      {"pool mode in lower case", DescriptionPath::kMap, "Pooling",
       "pooling_param { pool: ave kernel_size: 2 }", {1, 1, 4, 4},
       "169]Pool mode IS NOT SUPPORTED. mode: 0\n\n"},
      {"stochastic pooling", DescriptionPath::kCaffe, "Pooling",
       "pooling_param { pool: STOCHASTIC kernel_size: 2 }", {1, 1, 4, 4},
       "103]Pool mode IS NOT SUPPORTED\n"},
      {"global pooling with stride (map)", DescriptionPath::kMap, "Pooling",
       "pooling_param { global_pooling: true stride: 2 }", {1, 1, 4, 4},
       "148]With Global_pooling: true; only pad = 0 and stride = 1\n\n"},
      {"global pooling with pad (caffe)", DescriptionPath::kCaffe, "Pooling",
       "pooling_param { global_pooling: true pad: 1 }", {1, 1, 4, 4},
       "84]With Global_pooling: true; only pad = 0 and stride = 1\n\n"},
      {"interp two output sizes", DescriptionPath::kCaffe, "Interp",
       "interp_param { zoom_factor: 2 shrink_factor: 2 }", {1, 1, 5, 5},
       "72]Output dimension IS NOT SET. num_specs: 2.\n"},
      {"interp no output size (map)", DescriptionPath::kMap, "Interp", "interp_param { }",
       {1, 1, 5, 5},
       "114]Output dimension IS NOT SET. num_specs: 0.\n"},
      {"interp padding (map)", DescriptionPath::kMap, "Interp",
       "interp_param { zoom_factor: 2 pad_end: -1 }", {1, 1, 5, 5},
       "119]Only supports non-pos padding (cropping).\n"},
  };
  for (const LogCase &c : table) {
    SCOPED_TRACE(c.name);
    // Any type other than Convolution and Pooling falls through to the interp prefix, so a row for
    // a further layer type needs its own branch here.
    const std::string source = std::string(c.type) == "Convolution" ? conv
                               : std::string(c.type) == "Pooling"   ? pool
                                                                    : interp;
    ShapeCase shape{c.name, c.type, c.param, c.in, {}, 0, 0, {}};
    // The convolution rows have 10 outputs, kernel 1 and 3 channels in 3 groups, which makes 10 x
    // 1 x 1 x 1 = 10 weights and 10 biases.
    if (std::string(c.type) == "Convolution") shape.weights = shape.bias = 10;
    ConvolutionNet net;
    testing::internal::CaptureStderr();
    // The result is left unchecked because a diagnostic does not imply a refusal: zoom together
    // with shrink, and global pooling with a pad, are reported here and yet load in the shape
    // table.
    net.load(c.path, networkText(shape), blobsOf(shape));
    const std::string log = testing::internal::GetCapturedStderr();
    // The leading "][" ties the match to the start of a bracketed log field, so the source path
    // has to begin there.
    EXPECT_NE(log.find("][" + source + c.line), std::string::npos) << log;
  }
}

// Negative settings reach only the map path (the message's fields are unsigned).
TEST(ConvolutionFamilyShapes, NegativeMapSettingsFailTheLoad) {
  const std::vector<std::pair<const char *, const char *>> table = {
      {"Convolution", "convolution_param { num_output: 1 kernel_size: 3 pad: -1 }"},
      {"Convolution", "convolution_param { num_output: 1 kernel_size: -3 }"},
      {"Deconvolution", "convolution_param { num_output: 1 kernel_size: 3 pad: -2 }"},
      {"Pooling", "pooling_param { kernel_size: 2 pad: -1 }"},
      {"Pooling", "pooling_param { kernel_size: -2 }"},
      {"Interp", "interp_param { zoom_factor: -2 }"},
      {"Localconvolution", "convolution_param { kernel_size: 3 pad: -1 }"},
  };
  for (const auto &row : table) {
    SCOPED_TRACE(std::string(row.first) + " " + row.second);
    // Nine weights and one bias fit a 3 x 3 kernel on one channel, so the blobs suit the rows with
    // a negative pad. They match kernel -3 by count too, since -3 x -3 is also 9, so a comparison
    // of element counts would not refuse that row.
    ShapeCase c{"negative", row.first, row.second, {1, 1, 6, 6}, {}, 9, 1, {}};
    ConvolutionNet net;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(net.load(DescriptionPath::kMap, networkText(c), blobsOf(c)));
    // Closes the capture so that the next row can open one; the text itself is not examined.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(net.loadStatus(), 7);
  }
}

}  // namespace
}  // namespace yewwrapper_test
