// Fully connected, matrix product, softmax and arg-max layers run through the x86 backend and
// compared with plain loops; their settings from both description forms; the refusals.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "layer_net_support.h"
#include "log.h"
#include "stream_support.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"
#include "x86_arm/parameters/inner_product_x86_arm_param.h"

namespace {

using namespace yewwrapper_test;

// Sizes in caffe order, outermost first. The matrix tests reuse it with c as the rows and h as the
// columns, and count() gives the number of floats an input must supply.
struct Nchw {
  int64_t n, c, h, w;
  int64_t count() const { return n * c * h * w; }
};

// Values lie in [-2, 2) and depend on the seed alone, so a failing row can be run again with the
// same numbers. The tests step the seed between calls to keep weights, bias and input different.
std::vector<float> randomValues(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
  std::vector<float> v(n);
  for (float &x : v) x = dist(gen);
  return v;
}

// Distinct values in a shuffled order, so that arg-max has no ties.
std::vector<float> distinctValues(size_t n, unsigned seed) {
  std::vector<float> v(n);
  // Steps of 0.25 are exact in a float, so no two values round together and results can be
  // compared with plain equality. With n = 20 they run from -7 to -2.25.
  for (size_t i = 0; i < n; ++i) v[i] = 0.25f * static_cast<float>(i) - 7.0f;
  std::shuffle(v.begin(), v.end(), std::mt19937(seed));
  return v;
}

std::string inputText(const char *name, const Nchw &s) {
  std::ostringstream o;
  o << "input: '" << name << "' input_dim: [" << s.n << ", " << s.c << ", " << s.h << ", " << s.w
    << "] ";
  return o.str();
}

// 0 loaded, -1 refused, else the status a shape inference threw.
int load(LayerNetRun &run, const caffe::NetParameter &net) {
  // Keeps two kinds of failure apart: a load that returns false gives -1, while a check_error
  // thrown on the way out gives its own status, such as the 7 expected by several tests below.
  try {
    return run.load(net) ? 0 : -1;
  } catch (const check_error &e) {
    return e.status;
  }
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. A
// text that does not parse marks the test as failed, and the test goes on with whatever was read.
caffe::NetParameter parse(const std::string &text) {
  caffe::NetParameter net;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &net)) << text;
  return net;
}

// Settings read from a text-map block and from a caffe layer message.
void readMap(LayerParameter &p, const std::string &text) {
  // The stream and the tree are locals, so what the callers check in p afterwards must not refer
  // back to either. A failed ASSERT leaves just this helper, not the calling test.
  MemoryInputStream in(text);
  ParamTree tree;
  ASSERT_TRUE(tree.parse(in)) << text;
  p.parseParamMap(ParamMap(&tree));
}

// An empty text is a valid message with nothing set, which is how the tests reach the defaults of
// the caffe form.
void readCaffe(LayerParameter &p, const std::string &text) {
  caffe::LayerParameter layer;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &layer)) << text;
  p.parseCaffe(layer);
}

void expectNear(const std::vector<float> &want, const std::vector<float> &got) {
  // The sizes are checked first because the loop indexes both vectors by the length of want. The
  // tolerance is 1e-4 absolute up to a magnitude of 1 and relative above it, so a wanted 50 may be
  // off by 0.005. The first mismatch ends the comparison.
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_NEAR(want[i], got[i], 1e-4 * std::max(1.0f, std::fabs(want[i]))) << "at " << i;
}

void expectDims(LayerNetRun &run, const char *name, const Nchw &s) {
  const Dims4 d = run.dims(name);
  EXPECT_EQ(s.w, d.w);
  EXPECT_EQ(s.h, d.h);
  EXPECT_EQ(s.c, d.c);
  EXPECT_EQ(s.n, d.n);
}

// The axis changes where M lands in the top's shape, not the product: with 2x3x2x2 and 5 outputs,
// axis 1 gives 2x5x1x1, axis 2 gives 2x1x5x1 and axis 3 gives 2x1x1x5.
TEST(InnerProduct, MatchesAPlainProductOverShapesAndAxes) {
  struct Row {
    Nchw in;
    int m, axis;
    bool bias;
    Nchw out;
  } rows[] = {
      {{1, 3, 2, 2}, 5, 1, true, {1, 5, 1, 1}},
      {{2, 3, 2, 2}, 5, 2, true, {2, 1, 5, 1}},
      {{2, 3, 2, 2}, 5, 3, false, {2, 1, 1, 5}},
      {{3, 13, 1, 1}, 17, 1, true, {3, 17, 1, 1}},  // K and M one past a vector width
      {{1, 1, 1, 1}, 1, 1, true, {1, 1, 1, 1}},
      {{4, 2, 3, 5}, 33, 1, false, {4, 33, 1, 1}},
      {{5, 64, 1, 1}, 16, 1, true, {5, 16, 1, 1}},  // exact fit
  };
  unsigned seed = 1;
  for (const Row &r : rows) {
    // K spans C, H and W whatever the axis, so the 2x3x2x2 rows need 12 weights per output even
    // for axis 2 or 3.
    const int64_t k = r.in.c * r.in.h * r.in.w;
    SCOPED_TRACE(::testing::Message() << "K " << k << " M " << r.m << " axis " << r.axis);
    std::ostringstream text;
    text << inputText("data", r.in) << "layer { name: 'fc' type: 'InnerProduct' bottom: 'data' "
         << "top: 'out' inner_product_param { num_output: " << r.m << " axis: " << r.axis
         << " bias_term: " << (r.bias ? "true" : "false") << " } }";
    caffe::NetParameter net = parse(text.str());
    const std::vector<float> w = randomValues(static_cast<size_t>(k * r.m), seed++);
    const std::vector<float> b = randomValues(static_cast<size_t>(r.m), seed++);
    const std::vector<float> x = randomValues(static_cast<size_t>(r.in.count()), seed++);
    // The blobs go in by position, weights first and then the bias. With bias_term false the
    // second must be left out, since a surplus blob is refused, as the next test shows.
    addBlob(net, "fc", w);
    if (r.bias) addBlob(net, "fc", b);
    LayerNetRun run;
    ASSERT_EQ(0, load(run, net));
    expectDims(run, "out", r.out);
    run.setInput("data", x);
    ASSERT_TRUE(run.forward());
    std::vector<float> want(static_cast<size_t>(r.in.n * r.m));
    for (int64_t n = 0; n < r.in.n; ++n)
      for (int m = 0; m < r.m; ++m) {
        // The sum is kept in double so that the reference adds little rounding of its own to the
        // tolerance. Weights are M rows of K values, so output m reads w from m * k onwards.
        double s = r.bias ? b[m] : 0.0;
        for (int64_t i = 0; i < k; ++i) s += double(w[m * k + i]) * x[n * k + i];
        want[n * r.m + m] = static_cast<float>(s);
      }
    expectNear(want, run.read("out"));
  }
}

TEST(InnerProduct, BadDescriptionsAreRefused) {
  // One instance of 2x2x1 gives K = 4, so three outputs call for 12 weights and 3 biases. The rows
  // depart from those counts or from a valid setting.
  const std::string head = inputText("data", {1, 2, 2, 1});
  struct Row {
    const char *what;
    std::string layer;
    std::vector<size_t> blobs;  // element counts
    int status;                 // of the load: -1 refused, else the status thrown
    const char *line;
  } rows[] = {
      {"weights of the wrong size", "num_output: 3", {10, 3}, -1,
       "Blob shapes of fc differ from the required ones"},
      {"bias missing", "num_output: 3", {12}, -1, "differ from the required ones"},
      {"bias not wanted", "num_output: 3 bias_term: false", {12, 3}, -1,
       "differ from the required ones"},
      {"no outputs", "num_output: 0", {}, 7, "Invalid num_output: 0"},
      // The top is never shaped: running would write past it.
      {"invalid axis", "num_output: 3 axis: 0", {12, 3}, -1, "Invalid axis number: 0\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    caffe::NetParameter net = parse(head +
                                    "layer { name: 'fc' type: 'InnerProduct' bottom: 'data' "
                                    "top: 'out' inner_product_param { " +
                                    r.layer + " } }");
    // The value 0.5 is a filler, as these rows depend on the element counts alone.
    for (size_t n : r.blobs) addBlob(net, "fc", std::vector<float>(n, 0.5f));
    LayerNetRun run;
    ::testing::internal::CaptureStderr();
    // The status is stored and the capture closed before anything is checked, so the captured text
    // is at hand for the failure message and the next row can start a new capture; gtest allows
    // one stderr capture at a time.
    const int status = load(run, net);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, status);
    EXPECT_NE(std::string::npos, err.find(r.line)) << err;
  }
}

// Both forms must end in the same settings. With nothing given, num_output stays 0, the value the
// load refuses in the test above, while axis is 1 and the bias is on.
TEST(InnerProduct, SettingsFromBothDescriptionForms) {
  struct Row {
    const char *map;    // inner_product_param block of the text map, "" for none
    const char *caffe;  // inner_product_param of the caffe text
    int numOutput, axis;
    bool bias;
  } rows[] = {
      {"", "", 0, 1, true},
      {"inner_product_param { num_output: 7 axis: 2 bias_term: false }",
       "inner_product_param { num_output: 7 axis: 2 bias_term: false }", 7, 2, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.map);
    // Fresh objects for each row, so a setting left from an earlier row cannot pass for a default.
    FCParameterX86_ARM fromMap, fromCaffe;
    readMap(fromMap, r.map);
    readCaffe(fromCaffe, r.caffe);
    for (const FCParameterX86_ARM *p : {&fromMap, &fromCaffe}) {
      EXPECT_EQ(r.numOutput, p->num_output);
      EXPECT_EQ(r.axis, p->axis);
      EXPECT_EQ(r.bias, p->bias_term != 0);
    }
  }
}

// The weights' 8-bit quantisation: which of the three setters each description picks.
TEST(InnerProduct, QuantisationSettings) {
  // Where step and zero point come without a range, the range follows from them as (0 - zero) *
  // step to (255 - zero) * step. A point of 258 keeps its low byte 2, giving -1 to 126.5 at step
  // 0.5; a point of 4 gives -2 to 125.5. A step alone leaves the range at 0 to 255. The text with
  // all four settings is taken as given from the map, yet leaves the defaults when it comes from
  // caffe.
  struct Row {
    bool map;
    const char *quant;
    float scale, min, max;
    int zero;
  } rows[] = {
      {true, "", 1, 0, 255, 0},
      {true, "step: 0.5", 0.5f, 0, 255, 0},
      {true, "step: 0.5 zero_point: 258", 0.5f, -1.0f, 126.5f, 2},  // low byte of the point
      {true, "step: 2 zero_point: 1 range_min: -3 range_max: 4", 2, -3, 4, 1},
      {false, "step: 2 zero_point: 1 range_min: -3 range_max: 4", 1, 0, 255, 0},
      {false, "step: 0.5 zero_point: 4", 0.5f, -2.0f, 125.5f, 4},
      {false, "", 1, 0, 255, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(::testing::Message() << (r.map ? "map " : "caffe ") << r.quant);
    FCParameterX86_ARM p;
    // The quantisation block is always written, so the rows with "" test an empty block rather
    // than an absent one.
    const std::string text =
        std::string("inner_product_param { quantize_param { ") + r.quant + " } }";
    if (r.map)
      readMap(p, text);
    else
      readCaffe(p, text);
    EXPECT_FLOAT_EQ(r.scale, p.weights.quant.scale);
    EXPECT_FLOAT_EQ(r.min, p.weights.quant.min);
    EXPECT_FLOAT_EQ(r.max, p.weights.quant.max);
    EXPECT_EQ(r.zero, p.weights.quant.zero_point);
  }
  // A range alone goes through the range setter: a scale spanning it in 255 levels.
  FCParameterX86_ARM ranged;
  readMap(ranged, "inner_product_param { quantize_param { range_min: -1 range_max: 1 } }");
  // The range is 2 wide, so the scale is 2 / 255, about 0.00784.
  EXPECT_NEAR(2.0f / 255.0f, ranged.weights.quant.scale, 1e-6);
}

// The wanted value is b / (ws * is) as an integer: 1 / 0.25 gives 4 and 0.625 / 0.25 gives 2.5,
// which rounds to 3. A zero weight scale makes the quotient infinite and it must stop at the int32
// limit of its sign; 0 / 0 must give 0.
TEST(InnerProduct, EightBitBiasIsRoundedAndSaturated) {
  struct Row {
    float b, ws, is;
    int32_t want;
  } rows[] = {
      {1.0f, 0.5f, 0.5f, 4},
      {0.625f, 0.5f, 0.5f, 3},   // 2.5: half away from zero
      {-0.625f, 0.5f, 0.5f, -3},
      {1.0f, 0.0f, 1.0f, INT32_MAX},
      {-1.0f, 0.0f, 1.0f, INT32_MIN},
      {0.0f, 0.0f, 1.0f, 0},     // NaN
      {1e30f, 1.0f, 1.0f, INT32_MAX},
  };
  for (const Row &r : rows) EXPECT_EQ(r.want, quantizedBias(r.b, r.ws, r.is)) << r.b;
}

// Softmax along a caffe axis of an N, C, H, W tensor.
std::vector<float> softmaxReference(const std::vector<float> &x, const Nchw &s, int axis) {
  const int64_t d[4] = {s.n, s.c, s.h, s.w};
  // inner is the distance between neighbours along the axis and outer the number of blocks before
  // it. For 2x5x4x3 and axis 1 they are 12 and 2, so the second block starts at 1 * 5 * 12 = 60.
  int64_t inner = 1, outer = 1;
  for (int i = axis + 1; i < 4; ++i) inner *= d[i];
  for (int i = 0; i < axis; ++i) outer *= d[i];
  const int64_t len = d[axis];
  std::vector<float> y(x.size());
  for (int64_t o = 0; o < outer; ++o)
    for (int64_t i = 0; i < inner; ++i) {
      const int64_t base = o * len * inner + i;
      // Taking the maximum off first makes the largest exponent 0, so exp cannot overflow on large
      // inputs. One term is then exactly 1, which keeps the sum away from zero.
      double mx = x[base], sum = 0;
      for (int64_t l = 1; l < len; ++l) mx = std::max(mx, double(x[base + l * inner]));
      for (int64_t l = 0; l < len; ++l) sum += std::exp(x[base + l * inner] - mx);
      for (int64_t l = 0; l < len; ++l)
        y[base + l * inner] = static_cast<float>(std::exp(x[base + l * inner] - mx) / sum);
    }
  return y;
}

TEST(Softmax, MatchesAPlainSoftmaxAlongEachAxis) {
  // The reference takes a resolved axis, so the rows with axis -1 in the text carry 3 here, and
  // the rows with no text carry the default of 1.
  struct Row {
    Nchw in;
    const char *param;  // "" for the default axis
    int axis;           // caffe axis of the reference
  } rows[] = {
      {{2, 5, 4, 3}, "", 1},
      {{2, 5, 4, 3}, "softmax_param { axis: 0 }", 0},
      {{2, 5, 4, 3}, "softmax_param { axis: 2 }", 2},
      {{2, 5, 4, 3}, "softmax_param { axis: 3 }", 3},
      {{2, 5, 4, 3}, "softmax_param { axis: -1 }", 3},
      {{1, 1000, 1, 1}, "", 1},
      {{3, 17, 1, 1}, "", 1},
      {{1, 1, 1, 9}, "softmax_param { axis: -1 }", 3},
  };
  unsigned seed = 40;
  for (const Row &r : rows) {
    SCOPED_TRACE(::testing::Message() << r.in.count() << " " << r.param);
    LayerNetRun run;
    ASSERT_EQ(0, load(run, parse(inputText("data", r.in) +
                                 "layer { name: 's' type: 'Softmax' bottom: 'data' top: 'out' " +
                                 r.param + " }")));
    expectDims(run, "out", r.in);
    std::vector<float> x = randomValues(static_cast<size_t>(r.in.count()), seed++);
    x[0] = 80.0f;  // large values keep their precision with the maximum taken off
    run.setInput("data", x);
    ASSERT_TRUE(run.forward());
    expectNear(softmaxReference(x, r.in, r.axis), run.read("out"));
  }
}

TEST(Softmax, AxisSettingsAndAnAxisOutsideTheTensor) {
  // The stored axis counts from the innermost dimension, so a caffe axis a from 0 to 3 becomes 3 -
  // a. The default 1 is stored as 2, and -1, meaning the last caffe axis, is stored as 0.
  struct Row {
    const char *map, *caffe;
    int64_t axis;  // innermost first
  } rows[] = {
      {"", "", 2},
      {"softmax_param { axis: 3 }", "softmax_param { axis: 3 }", 0},
      {"softmax_param { axis: -1 }", "softmax_param { axis: -1 }", 0},
      {"softmax_param { axis: 0 }", "softmax_param { axis: 0 }", 3},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.caffe);
    SoftmaxParameterX86_ARM fromMap, fromCaffe;
    readMap(fromMap, r.map);
    readCaffe(fromCaffe, r.caffe);
    EXPECT_EQ(r.axis, fromMap.axis);
    EXPECT_EQ(r.axis, fromCaffe.axis);
    EXPECT_EQ(1, fromCaffe.algorithm);
    EXPECT_EQ(1, fromCaffe.mode);
  }
  // The nearest values outside the four dimensions on either side: 4 is one past the last axis,
  // and -5 counted from the end is -1. Both come out of the load as a thrown status, not as a
  // plain refusal.
  for (const char *axis : {"4", "-5"}) {
    LayerNetRun run;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(7, load(run, parse(inputText("data", {1, 2, 1, 1}) +
                                 "layer { name: 's' type: 'Softmax' bottom: 'data' top: 'out' "
                                 "softmax_param { axis: " + axis + " } }")));
    EXPECT_NE(std::string::npos,
              ::testing::internal::GetCapturedStderr().find("is outside the tensor"));
  }
}

// Arg-max of an N, C, H, W tensor: indices (or values) of the top_k largest, largest first.
std::vector<float> argMaxReference(const std::vector<float> &x, const Nchw &s, int axis,
                                   uint64_t k, bool maxVal) {
  const int64_t d[4] = {s.n, s.c, s.h, s.w};
  std::vector<float> y;
  // Sorts the positions 0 to len - 1 by their value, largest first, and keeps k of them. base is
  // the first element and step the distance to the next. The order of equal values would be
  // unspecified, hence the distinct inputs, and k must not exceed len or resize would pad with
  // index 0.
  auto ranked = [&](int64_t base, int64_t len, int64_t step) {
    std::vector<int64_t> idx(static_cast<size_t>(len));
    std::iota(idx.begin(), idx.end(), 0);
    std::sort(idx.begin(), idx.end(),
              [&](int64_t a, int64_t b) { return x[base + a * step] > x[base + b * step]; });
    idx.resize(k);
    return idx;
  };
  // Without an axis each instance is ranked as one flat run. Its k indices come first and, if
  // asked for, its k values after them: for 2x5x4x3 with top_k 3 that is 6 numbers per instance,
  // matching a top of 2x2x3x1.
  if (axis < 0) {
    const int64_t len = s.c * s.h * s.w;
    for (int64_t n = 0; n < s.n; ++n) {
      const std::vector<int64_t> idx = ranked(n * len, len, 1);
      for (int64_t j : idx) y.push_back(static_cast<float>(j));
      if (maxVal)
        for (int64_t j : idx) y.push_back(x[n * len + j]);
    }
    return y;
  }
  int64_t inner = 1, outer = 1;
  for (int i = axis + 1; i < 4; ++i) inner *= d[i];
  for (int i = 0; i < axis; ++i) outer *= d[i];
  // With an axis the result holds indices or values, never both, and k takes the place of the axis
  // size. For 2x5x4x3, axis 1 and k = 3 that makes 2 * 3 * 12 = 72 elements.
  y.resize(static_cast<size_t>(outer * k * inner));
  for (int64_t o = 0; o < outer; ++o)
    for (int64_t i = 0; i < inner; ++i) {
      const int64_t base = o * d[axis] * inner + i;
      const std::vector<int64_t> idx = ranked(base, d[axis], inner);
      // Writing strides by k where reading strides by the full axis size, so the j-th largest of a
      // line lands at position j along the shortened axis.
      for (uint64_t j = 0; j < k; ++j)
        y[(o * k + j) * inner + i] =
            maxVal ? x[base + idx[j] * inner] : static_cast<float>(idx[j]);
    }
  return y;
}

TEST(ArgMax, MatchesAPlainRankingWithAndWithoutAnAxis) {
  // The axis field is for the reference, where -1 means none. The row whose text says axis: -1
  // therefore carries 3, the axis that this stands for in four dimensions.
  struct Row {
    Nchw in;
    const char *param;
    int axis;  // caffe axis, -1 for none
    uint64_t k;
    bool maxVal;
    Nchw out;
  } rows[] = {
      {{2, 10, 1, 1}, "", -1, 1, false, {2, 1, 1, 1}},
      {{2, 10, 1, 1}, "out_max_val: true", -1, 1, true, {2, 2, 1, 1}},
      {{2, 5, 4, 3}, "top_k: 3", -1, 3, false, {2, 1, 3, 1}},
      {{2, 5, 4, 3}, "top_k: 3 out_max_val: true", -1, 3, true, {2, 2, 3, 1}},
      {{1, 5, 2, 2}, "axis: 1 top_k: 2", 1, 2, false, {1, 2, 2, 2}},
      {{2, 5, 4, 3}, "axis: 1 top_k: 3", 1, 3, false, {2, 3, 4, 3}},
      {{2, 5, 4, 3}, "axis: 1 top_k: 5 out_max_val: true", 1, 5, true, {2, 5, 4, 3}},  // exact
      {{2, 5, 4, 3}, "axis: -1 top_k: 2", 3, 2, false, {2, 5, 4, 2}},
      {{3, 2, 7, 1}, "axis: 0 top_k: 2", 0, 2, false, {2, 2, 7, 1}},
      {{1, 1, 17, 1}, "axis: 2 top_k: 4 out_max_val: true", 2, 4, true, {1, 1, 4, 1}},
  };
  unsigned seed = 70;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.param);
    LayerNetRun run;
    ASSERT_EQ(0, load(run, parse(inputText("data", r.in) +
                                 "layer { name: 'a' type: 'ArgMax' bottom: 'data' top: 'out' "
                                 "argmax_param { " + r.param + " } }")));
    expectDims(run, "out", r.out);
    const std::vector<float> x = distinctValues(static_cast<size_t>(r.in.count()), seed++);
    run.setInput("data", x);
    ASSERT_TRUE(run.forward());
    // Compared exactly, without a tolerance: the results are small whole indices or copies of
    // input values, and no arithmetic touches them.
    EXPECT_EQ(argMaxReference(x, r.in, r.axis, r.k, r.maxVal), run.read("out"));
  }
}

TEST(ArgMax, RangesOutsideTheBottomFailTheLoad) {
  // The bottom is 2x5x2x1, so an instance flattens to 10 values and axis 1 has 5, which makes 11
  // and 6 the first top_k values too large. An axis of -5 is reported as -1 because 4 has been
  // added to it by then.
  struct Row {
    const char *param;
    const char *line;
  } rows[] = {
      {"top_k: 11", "flattened bottom blob per instance.\n"},  // one past
      {"axis: 1 top_k: 6", "top_k must be less than or equal to the dimension of the axis.\n"},
      {"axis: 4", "after canonical axis must be a value from [0, 4). But actually it is 4.\n"},
      {"axis: -5", "But actually it is -1.\n"},
      {"top_k: 0", "top_k must not be less than 1, but which is: 0\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.param);
    LayerNetRun run;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(7, load(run, parse(inputText("data", {2, 5, 2, 1}) +
                                 "layer { name: 'a' type: 'ArgMax' bottom: 'data' top: 'out' "
                                 "argmax_param { " + r.param + " } }")));
    EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStderr().find(r.line));
  }
}

TEST(ArgMax, SettingsFromTheTextMap) {
  // An absent axis and axis: -1 both store 3, so has_axis is what tells them apart. Unlike the
  // softmax setting, the axis stays in caffe order here: 1 is stored as 1.
  struct Row {
    const char *map;
    bool maxVal, hasAxis;
    int32_t axis;
    uint64_t k;
  } rows[] = {
      {"", false, false, 3, 1},
      {"argmax_param { out_max_val: true top_k: 4 axis: -1 }", true, true, 3, 4},
      {"argmax_param { axis: 1 }", false, true, 1, 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.map);
    ArgMaxParameterX86_ARM p;
    readMap(p, r.map);
    EXPECT_EQ(r.maxVal, p.out_max_val != 0);
    EXPECT_EQ(r.hasAxis, p.has_axis != 0);
    EXPECT_EQ(r.axis, p.axis);
    EXPECT_EQ(r.k, p.top_k);
  }
}

// One product of matrices held as (N, rows, columns, 1), op(A) op(B) by the mode.
std::vector<float> matMulReference(const std::vector<float> &a, const Nchw &as,
                                   const std::vector<float> &b, const Nchw &bs, int mode,
                                   Nchw &out) {
  // Modes 1 to 4 stand for NN, NT, TN and TT. A transposed operand swaps its rows and columns: in
  // mode 4 a 3x2 A and a 5x3 B give m = 2, k = 3 and n = 5. k is read from A alone, so the caller
  // must pass a B that fits.
  const bool ta = mode == 3 || mode == 4, tb = mode == 2 || mode == 4;
  const int64_t m = ta ? as.h : as.c, k = ta ? as.c : as.h, n = tb ? bs.c : bs.h;
  const int64_t batch = std::max(as.n, bs.n);
  out = {batch, m, n, 1};
  std::vector<float> y(static_cast<size_t>(batch * m * n));
  for (int64_t t = 0; t < batch; ++t) {
    // An operand with a batch of 1 stays at offset 0 and is reused for each product. The offsets
    // leave out w, so this holds just for operands that are one wide.
    const float *pa = a.data() + (as.n == 1 ? 0 : t) * as.c * as.h;
    const float *pb = b.data() + (bs.n == 1 ? 0 : t) * bs.c * bs.h;
    for (int64_t i = 0; i < m; ++i)
      for (int64_t j = 0; j < n; ++j) {
        double s = 0;
        for (int64_t l = 0; l < k; ++l)
          s += double(ta ? pa[l * as.h + i] : pa[i * as.h + l]) *
               (tb ? pb[j * bs.h + l] : pb[l * bs.h + j]);
        y[(t * m + i) * n + j] = static_cast<float>(s);
      }
  }
  return y;
}

// Covers the four modes on small matrices, then sizes at and beyond the vector widths, then a
// single A or a single B shared by a whole batch.
TEST(MatMul, MatchesAPlainProductForEveryMode) {
  struct Row {
    int mode;
    Nchw a, b;
  } rows[] = {
      {1, {1, 2, 3, 1}, {1, 3, 4, 1}},
      {2, {1, 2, 3, 1}, {1, 5, 3, 1}},
      {3, {1, 3, 2, 1}, {1, 3, 4, 1}},
      {4, {1, 3, 2, 1}, {1, 5, 3, 1}},
      {1, {2, 17, 9, 1}, {2, 9, 33, 1}},   // tails past the vector widths
      {2, {3, 16, 8, 1}, {3, 16, 8, 1}},   // exact fit
      {1, {1, 4, 5, 1}, {4, 5, 3, 1}},     // A broadcast over four products
      {4, {3, 7, 5, 1}, {1, 6, 7, 1}},     // B broadcast
  };
  unsigned seed = 100;
  for (const Row &r : rows) {
    SCOPED_TRACE(::testing::Message() << "mode " << r.mode << " A " << r.a.n << "x" << r.a.c
                                      << "x" << r.a.h << " B " << r.b.n << "x" << r.b.c << "x"
                                      << r.b.h);
    std::ostringstream text;
    // The eight numbers of input_dim are shared out in the order of the inputs, the first four to
    // a and the next four to b.
    text << "input: 'a' input: 'b' input_dim: [" << r.a.n << ", " << r.a.c << ", " << r.a.h
         << ", 1, " << r.b.n << ", " << r.b.c << ", " << r.b.h << ", 1] "
         << "layer { name: 'mm' type: 'MatMul' bottom: 'a' bottom: 'b' top: 'out' "
         << "matmul_param { mode: " << (r.mode == 1 ? "NN" : r.mode == 2 ? "NT" : r.mode == 3 ? "TN" : "TT")
         << " } }";
    LayerNetRun run;
    ASSERT_EQ(0, load(run, parse(text.str())));
    const std::vector<float> a = randomValues(static_cast<size_t>(r.a.count()), seed++);
    const std::vector<float> b = randomValues(static_cast<size_t>(r.b.count()), seed++);
    Nchw out{};
    // This call also fills out, so it has to come before the shape check below.
    const std::vector<float> want = matMulReference(a, r.a, b, r.b, r.mode, out);
    expectDims(run, "out", out);
    run.setInput("a", a);
    run.setInput("b", b);
    ASSERT_TRUE(run.forward());
    expectNear(want, run.read("out"));
  }
}

TEST(MatMul, MismatchedOperandsAndTheDefaultMode) {
  const std::string layer =
      "layer { name: 'mm' type: 'MatMul' bottom: 'a' bottom: 'b' top: 'out' }";
  // Each row breaks one rule. A of 2x3 needs a B with 3 rows, not 4; the last dimension must be 1;
  // and batches of 2 and 3 differ with neither being 1, so nothing can be broadcast.
  struct Row {
    const char *what;
    std::string dims;
  } rows[] = {
      {"inner sizes differ", "input_dim: [1, 2, 3, 1, 1, 4, 4, 1]"},
      {"A two wide", "input_dim: [1, 2, 3, 2, 1, 3, 4, 1]"},
      {"batches differ", "input_dim: [2, 2, 3, 1, 3, 3, 4, 1]"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    LayerNetRun run;
    ::testing::internal::CaptureStderr();
    // The failed check is logged with status 7, but the load returns false instead of throwing,
    // which is why -1 is expected here and not 7.
    EXPECT_EQ(-1, load(run, parse("input: 'a' input: 'b' " + r.dims + " " + layer)));
    EXPECT_NE(std::string::npos,
              ::testing::internal::GetCapturedStderr().find("yew check failed, 7"));
  }
  // One object is read four times, so each read has to replace the mode left by the one before.
  // The last, empty caffe text must bring it back from 3 to 1.
  MatMulParameterX86_ARM p;
  readMap(p, "matmul_param { mode: NT }");
  EXPECT_EQ(1, p.mode);  // a name is not a number
  readMap(p, "matmul_param { mode: 3 }");
  EXPECT_EQ(3, p.mode);
  readCaffe(p, "matmul_param { mode: TN }");
  EXPECT_EQ(3, p.mode);
  readCaffe(p, "");
  EXPECT_EQ(1, p.mode);
}

TEST(BGemm, ShapesButRefusesToRun) {
  const std::string layer =
      "layer { name: 'g' type: 'BGemm' bottom: 'a' bottom: 'b' top: 'out' }";
  // The load fails, yet the top has been shaped by then and can still be looked up in the model.
  // That is what lets the shape be tested for a layer that cannot run.
  LayerNetRun run;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(-1, load(run, parse("input: 'a' input: 'b' input_dim: [2, 3, 4, 5, 2, 4, 6, 5] " +
                                layer)));
  EXPECT_NE(std::string::npos,
            ::testing::internal::GetCapturedStderr().find("cannot run on this backend"));
  ASSERT_NE(nullptr, run.model()->findBlob("out"));
  const BlobDesc *out = run.model()->findBlob("out");
  // The dims are held innermost first, so this is 2x3x6x5 in caffe order. The 3x4 of a times the
  // 4x6 of b gives 3x6, while the outer 2 and the inner 5 are shared by both.
  EXPECT_EQ((std::vector<int64_t>{5, 6, 3, 2}),
            (std::vector<int64_t>{out->dims[0], out->dims[1], out->dims[2], out->dims[3]}));

  LayerNetRun three;
  ::testing::internal::CaptureStderr();
  // A third bottom is refused while shaping, by a throw with status 7. The text looked for
  // includes the location tag of the check, so moving that check changes what this test must
  // expect.
  EXPECT_EQ(7, load(three, parse("input: 'a' input: 'b' input: 'c' input_dim: [1, 1, 1, 1, 1, 1, "
                                 "1, 1, 1, 1, 1, 1] layer { name: 'g' type: 'BGemm' bottom: 'a' "
                                 "bottom: 'b' bottom: 'c' top: 'out' }")));
  EXPECT_NE(std::string::npos,
            ::testing::internal::GetCapturedStderr().find(
                "[yewwrapper_m/src/yewwrapper/parameters/bgemm_base_param:23]yew check failed, 7"));
}

// The same network from the text map and a weight map gives the caffe path's numbers.
TEST(Classifier, TextMapNetworkMatchesTheCaffeOne) {
  const Nchw in{2, 3, 1, 1};
  const std::string layers =
      "layer { name: 'fc' type: 'InnerProduct' bottom: 'data' top: 'fc' "
      "inner_product_param { num_output: 4 } } "
      "layer { name: 'prob' type: 'Softmax' bottom: 'fc' top: 'prob' }";
  // Three inputs and four outputs take 12 weights and 4 biases, and the 6 values of x are two
  // instances of three.
  const std::vector<float> w = randomValues(12, 7), b = randomValues(4, 8), x = randomValues(6, 9);
  caffe::NetParameter net = parse(inputText("data", in) + layers);
  addBlob(net, "fc", w);
  addBlob(net, "fc", b);
  LayerNetRun run;
  ASSERT_EQ(0, load(run, net));
  run.setInput("data", x);
  ASSERT_TRUE(run.forward());
  // The caffe path's own result is the yardstick here, so this test shows that both paths agree,
  // not that either is right; the tests above compare the layers with plain loops.
  const std::vector<float> want = run.read("prob");

  // The text map form differs from the caffe text in its details: names stand without quotes and
  // input_dim is repeated once per dimension.
  MemoryInputStream text(
      "input: data input_dim: 2 input_dim: 3 input_dim: 1 input_dim: 1 "
      "layer { name: fc type: InnerProduct bottom: data top: fc "
      "inner_product_param { num_output: 4 } } "
      "layer { name: prob type: Softmax bottom: fc top: prob }");
  ParamTree tree;
  ASSERT_TRUE(tree.parse(text));
  WeightMap weights;
  // The weight map holds one flat run per layer where the caffe form has two blobs, so the 4
  // biases are appended after the 12 weights.
  weights["fc"] = w;
  weights["fc"].insert(weights["fc"].end(), b.begin(), b.end());
  // The net below receives a raw pointer to this model. Declaring the model first means it is
  // destroyed after the net.
  std::unique_ptr<NetModel> model(NetModel::create(NetModelOptions{}));
  ASSERT_TRUE(model->load(ParamMap(&tree), weights));
  Net other;
  ASSERT_TRUE(other.init(model.get()));
  ASSERT_TRUE(other.reshape());
  other.getTensor("data")->setFloatMemoryData(x.data());
  other.forward();
  // The tensor copies through a bare pointer with no length, so the buffer must have its full size
  // of 2 * 4 = 8 floats before the read.
  std::vector<float> got(want.size());
  other.getTensor("prob")->getFloatMemoryData(got.data());
  expectNear(want, got);
}

}  // namespace
