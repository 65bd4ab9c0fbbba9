// The activation and element-wise layer types run through the x86 backend, from caffe messages
// and from the text parameter map, against plain references.
#include <gtest/gtest.h>

#include <google/protobuf/text_format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "layer_net_support.h"
#include "layers/layer.h"
#include "log.h"
#include "parameters/eltwise_base_param.h"
#include "parameters/movingavg_base_param.h"
#include "parameters/prelu_base_param.h"
#include "parameters/relu6_base_param.h"
#include "parameters/relu_base_param.h"
#include "stream_support.h"

namespace {

using namespace hpc::yewwrapper;
using namespace yewwrapper_test;

using Weights = std::map<std::string, std::vector<float>>;

// Both ways start from the same description text: Caffe parses it into a protobuf message, Map
// into a ParamTree.
enum class Path { Caffe, Map };

const char *pathName(Path p) { return p == Path::Caffe ? "caffe message" : "text map"; }

// One network loaded from one description text either way; the weights go in as blobs of the
// caffe message or as the weight map.
class ActivationNet {
 public:
  explicit ActivationNet(Path path) : path_(path) {}
  ~ActivationNet() {
    // The net goes before the model it was initialised from; the tree is a member and outlives
    // both.
    net_.reset();
    model_.reset();
  }

  // False when a step fails; a load that throws check_error counts as failed, with its status.
  bool load(const std::string &text, const Weights &weights = {}) {
    try {
      return path_ == Path::Caffe ? loadCaffe(text, weights) : loadMap(text, weights);
    } catch (const check_error &e) {
      // Other exception types are not caught and fail the test by themselves.
      status = e.status;
      return false;
    }
  }

  void setInput(const std::string &name, const std::vector<float> &values) {
    // Only loadCaffe fills run_, so a null run_.net() sends the call to the net that loadMap
    // built. The same test picks the net in read, forward and net().
    if (run_.net()) return run_.setInput(name, values);
    NetTensor *t = net_->getTensor(name);
    // A gtest ASSERT leaves just this function, which is why it returns void; the calling test
    // carries on after the recorded failure.
    ASSERT_NE(t, nullptr) << name;
    ASSERT_EQ(static_cast<size_t>(t->getCount()), values.size()) << name;
    t->setFloatMemoryData(values.data());
  }

  std::vector<float> read(const std::string &name) {
    if (run_.net()) return run_.read(name);
    NetTensor *t = net_->getTensor(name);
    if (!t) {
      // ASSERT cannot be used in a function that returns a value, so the failure is added by hand.
      // The empty result then also fails the size comparison in expectNear.
      ADD_FAILURE() << "no tensor named " << name;
      return {};
    }
    std::vector<float> out(static_cast<size_t>(t->getCount()));
    t->getFloatMemoryData(out.data());
    return out;
  }

  bool forward() {
    if (run_.net()) return run_.forward(&status);
    try {
      net_->forward();
    } catch (const check_error &e) {
      status = e.status;
      return false;
    }
    return true;
  }

  Net *net() const { return run_.net() ? run_.net() : net_.get(); }
  // Stays usable after a failed load on the map path, since model_ is set before the steps that
  // can refuse the network; the tests of refused types look up blobs through it.
  NetModel *model() const { return run_.model() ? run_.model() : model_.get(); }

  // Written when a check_error is caught; a load that returns false without throwing leaves it as
  // it was.
  int32_t status = 0;

 private:
  bool loadCaffe(const std::string &text, const Weights &weights) {
    caffe::NetParameter message;
    if (!google::protobuf::TextFormat::ParseFromString(text, &message)) {
      ADD_FAILURE() << "test network does not parse: " << text;
      return false;
    }
    // The map's key is the layer name, so the same Weights value serves both ways of loading.
    for (const auto &w : weights) addBlob(message, w.first, w.second);
    return run_.load(message);
  }

  bool loadMap(const std::string &text, const Weights &weights) {
    MemoryInputStream in(text);
    if (!tree_.parse(in)) {
      ADD_FAILURE() << "test description does not parse: " << text;
      return false;
    }
    model_.reset(NetModel::create(NetModelOptions{}));
    if (!model_->load(ParamMap(&tree_), weights)) return false;
    net_.reset(new Net());
    if (!net_->init(model_.get())) return false;
    // Shaping belongs to the load, so a network that parses but is refused at reshape makes load
    // return false as well.
    return net_->reshape();
  }

  Path path_;
  LayerNetRun run_;
  // Declared ahead of model_ and net_, so it is destroyed after them; the model is loaded through
  // a ParamMap that points at it.
  ParamTree tree_;
  std::unique_ptr<NetModel> model_;
  std::unique_ptr<Net> net_;
};

const Path kPaths[] = {Path::Caffe, Path::Map};

// Dims are written outermost first, the reverse of a tensor's dims array: input("data", 2, 3, 1,
// 8) becomes a tensor with dims[0] 8 and dims[3] 2.
std::string input(const std::string &name, int64_t n, int64_t c, int64_t h, int64_t w) {
  return "input: \"" + name + "\" input_shape { dim: " + std::to_string(n) +
         " dim: " + std::to_string(c) + " dim: " + std::to_string(h) + " dim: " +
         std::to_string(w) + " } ";
}

// The text ends in a blank so that pieces can be joined with +. Settings are pasted in unchanged
// and must be readable by both parsers when a test runs both paths.
std::string layer(const std::string &name, const std::string &type,
                  const std::vector<std::string> &bottoms, const std::vector<std::string> &tops,
                  const std::string &settings = "") {
  std::string s = "layer { name: \"" + name + "\" type: \"" + type + "\" ";
  for (const auto &b : bottoms) s += "bottom: \"" + b + "\" ";
  for (const auto &t : tops) s += "top: \"" + t + "\" ";
  return s + settings + " } ";
}

// Deterministic values spread over [lo, hi] in an order that mixes signs between neighbours.
std::vector<float> spread(size_t count, float lo, float hi) {
  std::vector<float> v(count);
  for (size_t i = 0; i < count; ++i) {
    // As 37 and 101 share no factor, the remainder takes each value from 0 to 100 once before it
    // repeats. Over [-5, 5] the first four values are -5, -1.3, 2.4 and -4, from the remainders 0,
    // 37, 74 and 10.
    const float t = static_cast<float>((i * 37) % 101) / 100.0f;
    v[i] = lo + (hi - lo) * t;
  }
  return v;
}

void expectNear(const std::vector<float> &got, const std::vector<double> &want, double rel) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    // The difference of two equal infinities is not a number and would fail EXPECT_NEAR, so
    // infinities are compared directly.
    if (std::isinf(want[i])) {
      EXPECT_EQ(static_cast<double>(got[i]), want[i]) << "element " << i;
      continue;
    }
    // The tolerance is absolute up to magnitude 1 and relative above it: with rel 2e-6, a wanted
    // 0.01 may be off by 2e-6 and a wanted 1000 by 2e-3. A rel of 0 demands equality.
    EXPECT_NEAR(got[i], want[i], rel * std::max(1.0, std::fabs(want[i]))) << "element " << i;
  }
}

struct UnaryRow {
  const char *label;
  const char *type;
  const char *settings;
  float lo, hi;  // the input range the type is defined on
  // Works in double, which keeps the reference's own rounding far below the tolerance for float
  // results.
  std::function<double(double)> reference;
};

double relu6(double x) { return std::min(std::max(x, 0.0), 6.0); }

const std::vector<UnaryRow> &unaryRows() {
  // Ranges keep to where the functions have values: the root row starts at 0, because a fractional
  // power of a negative base is not a number, while the squared row may go down to 0.5 * -8 + 1 =
  // -3, which gives 9. Spread puts lo first, so the lower bound itself is tested as well.
  static const std::vector<UnaryRow> rows = {
      {"ReLU", "ReLU", "", -5, 5, [](double x) { return std::max(x, 0.0); }},
      {"leaky ReLU", "ReLU", "relu_param { negative_slope: 0.1 }", -5, 5,
       [](double x) { return x > 0 ? x : 0.1 * x; }},
      {"ReLU6", "ReLU6", "", -9, 12, relu6},
      {"leaky ReLU6", "ReLU6", "relu6_param { negative_slope: 0.1 }", -9, 12,
       [](double x) { return relu6(x) + 0.1 * std::min(x, 0.0); }},
      {"Sigmoid", "Sigmoid", "", -30, 30, [](double x) { return 1.0 / (1.0 + std::exp(-x)); }},
      {"TanH", "TanH", "", -12, 12, [](double x) { return std::tanh(x); }},
      {"Abs", "Abs", "", -1000, 1000, [](double x) { return std::fabs(x); }},
      {"Exp", "Exp", "", -10, 10, [](double x) { return std::exp(x); }},
      {"Exp scaled", "Exp", "exp_param { scale: 0.5 shift: 1 }", -20, 20,
       [](double x) { return std::exp(0.5 * x + 1); }},
      {"Log base 10", "Log", "log_param { base: 10 scale: 2 shift: 0.5 }", 0.01f, 500,
       [](double x) { return std::log(2 * x + 0.5) / std::log(10.0); }},
      {"Log natural", "Log", "log_param { base: -1 }", 0.001f, 1e4f,
       [](double x) { return std::log(x); }},
      {"Sqrt", "Sqrt", "", 0, 1e4f, [](double x) { return std::sqrt(x); }},
      {"HSwish", "HSwish", "", -6, 6,
       [](double x) { return x * std::min(std::max(x + 3, 0.0), 6.0) / 6; }},
      {"Power", "Power", "power_param { power: 2 scale: 0.5 shift: 1 }", -8, 8,
       [](double x) { return (0.5 * x + 1) * (0.5 * x + 1); }},
      {"Power root", "Power", "power_param { power: 0.5 scale: 3 }", 0, 100,
       [](double x) { return std::sqrt(3 * x); }},
  };
  return rows;
}

// Widths around the vector lengths: 8 and 32 fit exactly, 9 and 33 are one past.
const int64_t kWidths[] = {1, 7, 8, 9, 33};

TEST(ActivationLayers, UnaryTypesMatchTheReference) {
  for (const UnaryRow &row : unaryRows())
    for (Path path : kPaths)
      for (int64_t w : kWidths)
        for (bool inPlace : {false, true}) {
          SCOPED_TRACE(std::string(row.label) + ", " + pathName(path) + ", width " +
                       std::to_string(w) + (inPlace ? ", in place" : ""));
          // In place means that the top has the bottom's name, so the result is read back from
          // "data".
          const std::string top = inPlace ? "data" : "out";
          ActivationNet net(path);
          ASSERT_TRUE(net.load(input("data", 2, 3, 1, w) +
                               layer("act", row.type, {"data"}, {top}, row.settings)));
          // The blob holds 2 * 3 * 1 * w values. This host copy also feeds the reference, because
          // an in-place run overwrites the tensor's input.
          const std::vector<float> in = spread(static_cast<size_t>(6 * w), row.lo, row.hi);
          net.setInput("data", in);
          ASSERT_TRUE(net.forward()) << "status " << net.status;
          std::vector<double> want(in.size());
          for (size_t i = 0; i < in.size(); ++i) want[i] = row.reference(in[i]);
          expectNear(net.read(top), want, 2e-6);
        }
}

TEST(ActivationLayers, SlopesBelowTheThresholdRunThePlainModes) {
  struct Row {
    const char *type;
    const char *settings;
    // Whether the slope should count: 1e-31 is expected to behave as 0 does, with no slope data
    // stored.
    bool leaky;
  } rows[] = {
      {"ReLU", "relu_param { negative_slope: 0 }", false},
      {"ReLU", "relu_param { negative_slope: 1e-31 }", false},
      {"ReLU", "relu_param { negative_slope: 0.01 }", true},
      {"ReLU6", "relu6_param { negative_slope: 0 }", false},
      {"ReLU6", "relu6_param { negative_slope: 1e-31 }", false},
      {"ReLU6", "relu6_param { negative_slope: 0.01 }", true},
  };
  for (const Row &row : rows)
    for (Path path : kPaths) {
      SCOPED_TRACE(std::string(row.type) + " " + row.settings + ", " + pathName(path));
      ActivationNet net(path);
      ASSERT_TRUE(net.load(input("data", 1, 1, 1, 2) +
                           layer("act", row.type, {"data"}, {"out"}, row.settings)));
      LayerParameter *p = net.model()->findLayerParameter("act");
      // The cast has to follow the layer type, as the two parameter classes each have a
      // slopeTensor of their own.
      const Tensor &slope = std::string(row.type) == "ReLU"
                                ? static_cast<ReLUParameterBase *>(p)->slopeTensor
                                : static_cast<ReLU6ParameterBase *>(p)->slopeTensor;
      EXPECT_EQ(slope.getData() != nullptr, row.leaky);
      if (std::string(row.type) == "ReLU") {
        EXPECT_EQ(static_cast<ReLUParameterBase *>(p)->hasSlope, row.leaky ? 1 : 0);
      }
      // With slope 1e-31 a leaky run would turn -100 into about -1e-29, which the exact comparison
      // with 0 tells apart. With slope 0.01 the float product rounds to exactly -1.
      net.setInput("data", {-100, 3});
      ASSERT_TRUE(net.forward());
      EXPECT_EQ(net.read("out"), (std::vector<float>{row.leaky ? -1.0f : 0.0f, 3}));
    }
}

TEST(ActivationLayers, EltwiseCombinesItsBottoms) {
  struct Row {
    const char *label;
    std::string settings;
    int bottoms;
    std::function<double(const std::vector<double> &)> reference;
    // Expected workspaceSize per output element. The max rows alone need any: at width 9 the
    // output has 18 elements, so 72 is expected.
    uint64_t workspacePerElement;
  } rows[] = {
      {"sum", "", 2, [](const std::vector<double> &x) { return x[0] + x[1]; }, 0},
      {"weighted sum", "eltwise_param { operation: SUM coeff: 1 coeff: -1 }", 2,
       [](const std::vector<double> &x) { return x[0] - x[1]; }, 0},
      {"weighted sum of three", "eltwise_param { operation: SUM coeff: 0.5 coeff: -2 coeff: 3 }",
       3, [](const std::vector<double> &x) { return 0.5 * x[0] - 2 * x[1] + 3 * x[2]; }, 0},
      {"max", "eltwise_param { operation: MAX }", 2,
       [](const std::vector<double> &x) { return std::max(x[0], x[1]); }, 4},
      {"max of three", "eltwise_param { operation: MAX }", 3,
       [](const std::vector<double> &x) { return std::max(std::max(x[0], x[1]), x[2]); }, 4},
      {"product", "eltwise_param { operation: PROD }", 2,
       [](const std::vector<double> &x) { return x[0] * x[1]; }, 0},
      {"product of three", "eltwise_param { operation: PROD }", 3,
       [](const std::vector<double> &x) { return x[0] * x[1] * x[2]; }, 0},
  };
  for (const auto &row : rows)
    for (Path path : kPaths)
      for (int64_t w : kWidths) {
        SCOPED_TRACE(std::string(row.label) + ", " + pathName(path) + ", width " +
                     std::to_string(w));
        std::string text;
        std::vector<std::string> names;
        for (int b = 0; b < row.bottoms; ++b) {
          names.push_back("in" + std::to_string(b));
          text += input(names.back(), 1, 2, 1, w);
        }
        text += layer("e", "Eltwise", names, {"out"}, row.settings);
        ActivationNet net(path);
        ASSERT_TRUE(net.load(text));
        const size_t count = static_cast<size_t>(2 * w);
        std::vector<std::vector<float>> in;
        for (int b = 0; b < row.bottoms; ++b) {
          // The ranges narrow with the bottom's index, [-4, 3], [-3, 2] and [-2, 1], so the inputs
          // differ and a swapped pair shows in the weighted rows.
          in.push_back(spread(count, -4.0f + b, 3.0f - b));
          // Shifts the bottoms against each other so that equal positions do not hold matching
          // points of their ranges. The remainder keeps the middle iterator inside the vector: at
          // width 1 the count is 2, and bottom 2 rotates by 0.
          std::rotate(in.back().begin(), in.back().begin() + (b % count), in.back().end());
          net.setInput(names[b], in.back());
        }
        ASSERT_TRUE(net.forward()) << "status " << net.status;
        std::vector<double> want(count);
        for (size_t i = 0; i < count; ++i) {
          // Gathers element i of each bottom, in bottom order, since the references index x by
          // bottom.
          std::vector<double> x;
          for (const auto &v : in) x.push_back(v[i]);
          want[i] = row.reference(x);
        }
        expectNear(net.read("out"), want, 4e-6);
        EXPECT_EQ(net.net()->getLayer("e")->workspaceSize, row.workspacePerElement * count);
      }
}

// The settings lines are logged and the load goes on with what could be taken.
TEST(ActivationLayers, EltwiseSettingsThatDoNotFitAreLoggedAndLoadingGoesOn) {
  // The version comes from getVersion(), so the expected lines hold for whichever build is under
  // test.
  const std::string prefix = "[YEWWrapper " + std::string(getVersion()) +
                             "][yewwrapper_m/src/yewwrapper/parameters/eltwise_base_param:";
  struct Row {
    const char *label;
    Path path;
    const char *settings;
    std::string log;
    // Coefficients in force after the load. Bottoms without one get 1, surplus ones are dropped,
    // and an operation that is not recognised leaves the default sum with all ones, so the 5 in
    // that row has no effect.
    std::vector<float> coefficients;
  } rows[] = {
      {"two coefficients for three bottoms", Path::Caffe,
       "eltwise_param { operation: SUM coeff: 1 coeff: -1 }",
       prefix + "42]Eltwise layer takes one coefficient per bottom.\n", {1, -1, 1}},
      {"two coefficients for three bottoms", Path::Map,
       "eltwise_param { operation: SUM coeff: 1 coeff: -1 }",
       prefix + "94]Eltwise layer takes one coefficient per bottom.\n", {1, -1, 1}},
      {"four coefficients for three bottoms", Path::Caffe,
       "eltwise_param { coeff: 2 coeff: 3 coeff: 4 coeff: 5 }",
       prefix + "42]Eltwise layer takes one coefficient per bottom.\n", {2, 3, 4}},
      {"lower-case operation", Path::Map, "eltwise_param { operation: \"sum\" coeff: 5 }",
       prefix + "108]Unsupported eltwise operation mode.\n", {1, 1, 1}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.label) + ", " + pathName(row.path));
    ActivationNet net(row.path);
    // Capturing covers the load alone, and the text is compared whole, so any further line on
    // standard error fails the row. It is collected before ASSERT_TRUE(ok), which could otherwise
    // return with the capture still active.
    testing::internal::CaptureStderr();
    const bool ok = net.load(input("a", 1, 1, 1, 1) + input("b", 1, 1, 1, 1) +
                             input("c", 1, 1, 1, 1) +
                             layer("e", "Eltwise", {"a", "b", "c"}, {"out"}, row.settings));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.log);
    ASSERT_TRUE(ok);
    auto *p = static_cast<EltwiseParameterBase *>(net.model()->findLayerParameter("e"));
    EXPECT_EQ(p->mode, EltwiseParameterBase::SUM);
    // Inputs of 1, 10 and 100 give every coefficient its own decimal place: {1, -1, 1} yields 91,
    // {2, 3, 4} yields 432 and {1, 1, 1} yields 111.
    net.setInput("a", {1});
    net.setInput("b", {10});
    net.setInput("c", {100});
    ASSERT_TRUE(net.forward());
    const auto &k = row.coefficients;
    EXPECT_EQ(net.read("out"), (std::vector<float>{k[0] + 10 * k[1] + 100 * k[2]}));
  }
}

TEST(ActivationLayers, PReLUSlopesPerChannelOrShared) {
  for (Path path : kPaths)
    for (bool shared : {false, true})
      for (int64_t w : {1, 9}) {
        SCOPED_TRACE(std::string(pathName(path)) + (shared ? ", shared" : ", per channel") +
                     ", width " + std::to_string(w));
        const int64_t channels = 16, n = 2;
        std::vector<float> slopes;
        // One slope of 0.05 when shared, else 0.05 to 0.80 over the 16 channels, so that a slope
        // taken from the wrong channel changes the result.
        for (int64_t c = 0; c < (shared ? 1 : channels); ++c)
          slopes.push_back(0.05f * static_cast<float>(c + 1));
        ActivationNet net(path);
        ASSERT_TRUE(net.load(input("data", n, channels, 1, w) +
                                 layer("p", "PReLU", {"data"}, {"out"},
                                       shared ? "prelu_param { channel_shared: true }" : ""),
                             {{"p", slopes}}));
        auto *p = static_cast<PReLUParameterBase *>(net.model()->findLayerParameter("p"));
        // The parameter has to ask for 1 weight when shared and 16 otherwise, which is the number
        // supplied.
        EXPECT_EQ(p->weightSize(), slopes.size());
        const std::vector<float> in = spread(static_cast<size_t>(n * channels * w), -3, 2);
        net.setInput("data", in);
        ASSERT_TRUE(net.forward()) << "status " << net.status;
        std::vector<double> want(in.size());
        for (size_t i = 0; i < in.size(); ++i) {
          // Height is 1, so i / w counts channels through the whole batch and the remainder
          // removes the image. At width 9, element 150 gives 16, which is channel 0 of the second
          // image.
          const size_t c = (i / static_cast<size_t>(w)) % channels;
          const double s = slopes[shared ? 0 : c];
          want[i] = in[i] > 0 ? in[i] : s * in[i];
        }
        expectNear(net.read("out"), want, 1e-6);
      }
}

TEST(ActivationLayers, DropoutTopIsAViewOfItsBottom) {
  for (Path path : kPaths) {
    SCOPED_TRACE(pathName(path));
    ActivationNet net(path);
    ASSERT_TRUE(net.load(input("data", 1, 2, 3, 5) +
                         layer("s", "Sigmoid", {"data"}, {"s"}) +
                         layer("d", "Dropout", {"s"}, {"d"}, "dropout_param { dropout_ratio: 0.3 }") +
                         layer("r", "ReLU", {"d"}, {"out"}, "relu_param { negative_slope: 0.5 }")));
    NetTensor *s = net.net()->getTensor("s");
    NetTensor *d = net.net()->getTensor("d");
    ASSERT_TRUE(s && d);
    // The same address shows that no copy was made; the ratio of 0.3 must have no effect on the
    // values either.
    EXPECT_EQ(d->getData(), s->getData());
    EXPECT_FALSE(d->getFlags() & MT_Owned);  // freed once, by the bottom
    const std::vector<float> in = spread(30, -4, 4);
    net.setInput("data", in);
    ASSERT_TRUE(net.forward());
    std::vector<double> want(in.size());
    for (size_t i = 0; i < in.size(); ++i) want[i] = 1.0 / (1.0 + std::exp(-in[i]));
    expectNear(net.read("d"), want, 2e-6);
    // Sigmoid values are positive, so the leaky ReLU after the view passes them on unchanged and
    // "out" has to match the same reference as "d".
    expectNear(net.read("out"), want, 2e-6);
  }
}

TEST(ActivationLayers, GetSumGivesOneSumPerBatchItem) {
  for (Path path : kPaths) {
    SCOPED_TRACE(pathName(path));
    ActivationNet net(path);
    ASSERT_TRUE(net.load(input("data", 4, 3, 1, 3) + layer("g", "GetSum", {"data"}, {"out"})));
    NetTensor *out = net.net()->getTensor("out");
    ASSERT_NE(out, nullptr);
    // Width, height and channels shrink to 1 while the batch of 4 stays in dims[3].
    EXPECT_EQ((std::vector<int64_t>{out->dims[0], out->dims[1], out->dims[2], out->dims[3]}),
              (std::vector<int64_t>{1, 1, 1, 4}));
    // Four items of 3 * 1 * 3 = 9 values each, so item k starts at index 9 * k. The values are
    // small integers or sums of powers of two, which makes the totals exact in float and allows
    // EXPECT_EQ.
    std::vector<float> in(36, 0.0f);
    in[0] = 0.5f;  // item 0 sums to 0.5: below 1, so 0
    for (int i = 9; i < 18; ++i) in[i] = i == 9 ? 2.0f : 0.0625f;  // item 1: exactly 2.5
    for (int i = 18; i < 26; ++i) in[i] = 0.125f;                    // item 2: exactly 1
    for (int i = 27; i < 36; ++i) in[i] = static_cast<float>(i - 27);  // item 3: 36
    net.setInput("data", in);
    ASSERT_TRUE(net.forward()) << "status " << net.status;
    const std::vector<float> got = net.read("out");
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], 0.0f);
    EXPECT_EQ(got[1], 2.5f);
    EXPECT_EQ(got[2], 1.0f);  // not below 1, so kept
    EXPECT_EQ(got[3], 36.0f);
  }
}

// After a larger input or caller memory the executors are refilled: every layer reads and
// writes the new places over the new sizes.
TEST(ActivationLayers, ExecutorsFollowReshapesAndCallerMemory) {
  // Abs plus the input gives 0 for negative values and twice the value for positive ones, so Sqrt
  // is not handed a negative number. The sum also makes the input tensor feed two layers, both of
  // which must notice when it moves.
  const std::string text =
      input("data", 1, 2, 1, 3) + layer("a", "Abs", {"data"}, {"a"}) +
      layer("e", "Eltwise", {"a", "data"}, {"e"}, "eltwise_param { coeff: 1 coeff: 1 }") +
      layer("q", "Sqrt", {"e"}, {"q"}) + layer("g", "GetSum", {"q"}, {"g"});
  for (Path path : kPaths) {
    SCOPED_TRACE(pathName(path));
    ActivationNet net(path);
    ASSERT_TRUE(net.load(text));
    // Arguments run innermost first: w 5, h 2, c 3, n 2, which makes 60 values where the loaded
    // shape had 6.
    ASSERT_EQ(net.net()->getTensor("data")->reshape4d(5, 2, 3, 2), 0);  // 30 values per item
    ASSERT_TRUE(net.net()->reshape());
    std::vector<float> in = spread(60, -2, 7);
    // Both buffers have to stay alive and keep their size through forward, because the tensors
    // hold just their addresses. The separate copy keeps in as the untouched reference.
    std::vector<float> q(60), callerIn(in);
    net.net()->getTensor("data")->setRawData(callerIn.data());
    net.net()->getTensor("q")->setRawData(q.data());
    // Reshaping again must leave the caller's pointers in place; otherwise the results would not
    // turn up in q.
    ASSERT_TRUE(net.net()->reshape());
    ASSERT_TRUE(net.forward()) << "status " << net.status;
    std::vector<double> want(60), sums(2, 0.0);
    for (size_t i = 0; i < 60; ++i) {
      want[i] = std::sqrt(std::fabs(in[i]) + in[i]);
      // The first 30 values belong to item 0 and the other 30 to item 1.
      sums[i / 30] += want[i];
    }
    // Checks the vector itself, as the tensor's float reads refuse memory set through setRawData.
    expectNear(q, want, 2e-6);
    const std::vector<float> g = net.read("g");
    ASSERT_EQ(g.size(), 2u);
    // Tolerance grows with the sum, to leave room for the rounding of 30 additions. Both sums lie
    // well above 1, below which GetSum would return 0.
    for (size_t n = 0; n < 2; ++n) EXPECT_NEAR(g[n], sums[n], 1e-4 * sums[n]);
  }
}

// A Dropout whose bottom or top the caller moved to memory of its own still hands the bottom's
// values on: the view follows the bottom, and a top in caller memory gets a copy.
TEST(ActivationLayers, DropoutHandsItsBottomOnThroughCallerMemory) {
  for (Path path : kPaths)
    for (bool callerInput : {false, true})
      for (bool callerOutput : {false, true}) {
        SCOPED_TRACE(std::string(pathName(path)) + (callerInput ? ", caller input" : "") +
                     (callerOutput ? ", caller output" : ""));
        ActivationNet net(path);
        ASSERT_TRUE(net.load(input("data", 1, 1, 1, 9) + layer("d", "Dropout", {"data"}, {"d"}) +
                             layer("r", "ReLU", {"d"}, {"out"})));
        const std::vector<float> in = spread(9, -3, 5);
        // The filler -100 lies outside the input range of -3 to 5, so an element of the caller's
        // output that was not written shows up.
        std::vector<float> data(in), d(9, -100.0f);
        if (callerInput) net.net()->getTensor("data")->setRawData(data.data());
        if (callerOutput) net.net()->getTensor("d")->setRawData(d.data());
        // Lets the Dropout settle again after the pointers moved, either as a view of the bottom
        // or as a copy into the caller's top.
        ASSERT_TRUE(net.net()->reshape());
        // With caller input the values are already in data, and a write through the tensor would
        // be refused.
        if (!callerInput) net.setInput("data", in);
        ASSERT_TRUE(net.forward());
        // Read through the data pointer: a view of caller memory refuses the tensor copies.
        const auto *view = static_cast<const float *>(net.net()->getTensor("d")->getData());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(std::vector<float>(view, view + 9), in);
        if (callerOutput) {
          EXPECT_EQ(view, d.data());
        }
        std::vector<double> want(9);
        // max returns one of its operands unchanged, so the comparison below can use a tolerance
        // of 0.
        for (size_t i = 0; i < 9; ++i) want[i] = std::max(in[i], 0.0f);
        expectNear(net.read("out"), want, 0);
      }
}

// These load (their settings and shapes are checked) but the backend computes nothing for
// them, so the network is refused when it is shaped for running.
TEST(ActivationLayers, TypesThatComputeNothingLoadButDoNotRun) {
  struct Row {
    const char *label;
    std::string text;
  } rows[] = {
      {"Clip", input("data", 1, 2, 2, 2) + layer("x", "Clip", {"data"}, {"out"})},
      {"Axpy", input("a", 1, 2, 1, 1) + input("b", 1, 2, 3, 3) + input("c", 1, 2, 3, 3) +
                   layer("x", "Axpy", {"a", "b", "c"}, {"out"})},
      {"MovingAvg", input("data", 1, 2, 2, 2) +
                        layer("x", "MovingAvg", {"data"}, {"out"}, "moving_avg_param { decay: 0.25 }")},
  };
  for (const Row &row : rows)
    for (Path path : kPaths) {
      SCOPED_TRACE(std::string(row.label) + ", " + pathName(path));
      ActivationNet net(path);
      testing::internal::CaptureStderr();
      EXPECT_FALSE(net.load(row.text));
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_NE(log.find("Layer x of type " + std::string(row.label) +
                         " cannot run on this backend.\n"),
                std::string::npos)
          << log;
      // The shape checks that follow need the model of a network whose load has just failed.
      ASSERT_NE(net.model(), nullptr);
      BlobDesc *out = net.model()->findBlob("out");
      ASSERT_NE(out, nullptr);
      // Axpy's output takes the shape of its second bottom, as "a" is a mere 1 by 1 per channel.
      // The label is wrapped in a std::string so that text is compared and not two pointers.
      BlobDesc *shapeFrom = net.model()->findBlob(row.label == std::string("Axpy") ? "b" : "data");
      for (int k = 0; k < 4; ++k) EXPECT_EQ(out->dims[k], shapeFrom->dims[k]) << "dim " << k;
    }
}

TEST(ActivationLayers, MovingAvgDecayDefaultsToOne) {
  struct Row {
    Path path;
    // The settings block is spelled differently on the two paths: moving_avg_param in the message,
    // movingavg_param in the map.
    const char *settings;
    float factor;
  } rows[] = {
      {Path::Caffe, "", 1.0f},
      {Path::Caffe, "moving_avg_param { decay: 0.25 }", 0.25f},
      {Path::Map, "", 1.0f},
      {Path::Map, "movingavg_param { decay: 0.75 }", 0.75f},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(pathName(row.path)) + " " + row.settings);
    ActivationNet net(row.path);
    testing::internal::CaptureStderr();
    // The result is ignored because a network with this type is refused at reshape; the settings
    // have been read by then, and they are what is tested. The captured log is dropped for the
    // same reason.
    net.load(input("data", 1, 1, 1, 3) + layer("m", "MovingAvg", {"data"}, {"out"}, row.settings));
    testing::internal::GetCapturedStderr();
    auto *p = static_cast<MovingAvgParameterBase *>(net.model()->findLayerParameter("m"));
    ASSERT_NE(p, nullptr);
    // Exact comparison works, since 0.25, 0.75 and 1 have exact float values.
    EXPECT_EQ(p->record->factor, row.factor);
  }
}

// Descriptions a layer cannot run from fail the load (at the weights or at the reshape that
// follows it) with a line saying why, never a read of something that is not there.
TEST(ActivationLayers, MalformedDescriptionsAreRefused) {
  // Both inputs are declared even for rows that use one or none, so the bottom count in the log
  // must come from the layer's own lines.
  const std::string two = input("a", 1, 1, 1, 4) + input("b", 1, 1, 1, 4);
  struct Row {
    const char *label;
    std::string text;
    Weights weights;
    std::string log;  // a part of what is logged
  } rows[] = {
      {"ReLU with two bottoms", two + layer("x", "ReLU", {"a", "b"}, {"out"}), {},
       "Layer x of type ReLU has 2 bottoms and 1 tops.\n"},
      {"Sigmoid without a top", two + layer("x", "Sigmoid", {"a"}, {}), {},
       "Layer x of type Sigmoid has 1 bottoms and 0 tops.\n"},
      {"Power with two tops", two + layer("x", "Power", {"a"}, {"o1", "o2"}), {},
       "Layer x of type Power has 1 bottoms and 2 tops.\n"},
      {"Dropout with two bottoms", two + layer("x", "Dropout", {"a", "b"}, {"out"}), {},
       "Layer x of type Dropout has 2 bottoms and 1 tops.\n"},
      {"Eltwise without bottoms", two + layer("x", "Eltwise", {}, {"out"}), {},
       "Layer x of type Eltwise has 0 bottoms and 1 tops.\n"},
      {"GetSum without a bottom", two + layer("x", "GetSum", {}, {"out"}), {},
       "Layer x of type GetSum has 0 bottoms and 1 tops.\n"},
      {"PReLU with too few slopes", input("a", 1, 4, 1, 2) + layer("x", "PReLU", {"a"}, {"out"}),
       {{"x", {0.1f, 0.2f}}}, ""},
      {"PReLU without slopes", input("a", 1, 4, 1, 2) + layer("x", "PReLU", {"a"}, {"out"}), {},
       ""},
      {"Eltwise of different sizes",
       input("a", 1, 1, 1, 4) + input("b", 1, 1, 1, 5) + layer("x", "Eltwise", {"a", "b"}, {"out"}),
       {}, "eltwise_x86_arm:18]yew check failed, 7\n"},
  };
  for (const Row &row : rows)
    for (Path path : kPaths) {
      SCOPED_TRACE(std::string(row.label) + ", " + pathName(path));
      ActivationNet net(path);
      testing::internal::CaptureStderr();
      // Covers both kinds of refusal: load turns a thrown check_error into false, just like a step
      // that returns false. An exception of another type or a crash would still fail the test.
      EXPECT_FALSE(net.load(row.text, row.weights));
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_NE(log.find(row.log), std::string::npos) << log;
    }
}

}  // namespace
