// Descriptions and weights from caffe schema messages, and the load sequence around them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_support.h"

namespace {

using namespace hpc::yewwrapper;
using namespace yewwrapper_test;

// Feeds caffe messages to the model and checks the resulting tensors, layer wiring, bound weights
// and order of calls. Table rows pair a net text with either the expected result or the exact log
// line, and an empty error string means success. registerTestTypes comes first in each test, since
// the nets name test layer types. Refusals must leave no half-built state: a failed description
// keeps what the model held before, and a failed weight check binds nothing to the layer
// concerned. Call order is read from the shared events() list, which has to be cleared before the
// load being observed.
const char kPb[] = "yewwrapper_m/src/yewwrapper/netmodelimpl.pb";
// Extents are in the order the model stores them, width first, the reverse of the batch-first
// order in the net text: 1, 3, 224, 224 is written here as 224, 224, 3, 1.
struct InputShape {
  std::string name;
  int64_t w, h, c, n;
};

// Only one of the last two fields counts for a row: error decides whether success is expected, and
// inputs is looked at only then.
struct DescriptionRow {
  const char *label;
  std::string net;
  std::vector<InputShape> inputs;  // expected on success
  std::string error;               // expected log line on failure
};

void expectInputs(const NetModelImpl &model, const std::vector<InputShape> &want) {
  // Fatal, because the loop below indexes the model's list by the size of the expected one.
  ASSERT_EQ(model.inputs.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const BlobDesc *b = model.inputs[i];
    EXPECT_EQ(b->name, want[i].name);
    // The rank is 4 even when the net gives fewer dims, the missing ones being stored as 1.
    EXPECT_EQ(b->ndims, 4);
    EXPECT_EQ(b->dims[0], want[i].w) << b->name;
    EXPECT_EQ(b->dims[1], want[i].h) << b->name;
    EXPECT_EQ(b->dims[2], want[i].c) << b->name;
    EXPECT_EQ(b->dims[3], want[i].n) << b->name;
    EXPECT_EQ(b->data_type, ELEM_FLOAT32);
    // The lookup must return the very object in the inputs list, not an equal copy, so a change
    // made through one is seen through the other.
    EXPECT_EQ(model.findBlob(want[i].name), b);
  }
}

TEST(CaffeDescription, InputsAndRefusals) {
  registerTestTypes();
  const std::string relu = "layer { name: 'r' type: 'ReLU' bottom: 'data' top: 'data' } ";
  // input_dim is consumed four values per input, so three values fail. input_shape fills from the
  // batch side: [2, 3, 4] means batch 2, 3 channels, height 4, width 1. Each top of a data layer
  // becomes an input of the same shape. The element limit is inclusive: 2 x 1073741824 is exactly
  // 2^31 and passes, 2147483649 is one more and fails. The 2^40 x 2^40 row would wrap to 0 in 64
  // bits, so a plain product could not catch it.
  const DescriptionRow rows[] = {
      {"input_dim",
       "input: 'data' input_dim: 1 input_dim: 3 input_dim: 224 input_dim: 224",
       {{"data", 224, 224, 3, 1}},
       ""},
      {"two inputs by input_dim",
       "input: 'a' input: 'b' input_dim: [1, 2, 3, 4, 5, 6, 7, 8]",
       {{"a", 4, 3, 2, 1}, {"b", 8, 7, 6, 5}},
       ""},
      {"input_shape four dims",
       "input: 'x' input_shape { dim: [2, 3, 4, 5] }",
       {{"x", 5, 4, 3, 2}},
       ""},
      {"input_shape three dims",
       "input: 'x' input_shape { dim: [2, 3, 4] }",
       {{"x", 1, 4, 3, 2}},
       ""},
      {"input_shape two dims", "input: 'x' input_shape { dim: [2, 5] }", {{"x", 1, 1, 5, 2}}, ""},
      {"input_shape one dim", "input: 'x' input_shape { dim: 7 }", {{"x", 1, 1, 1, 7}}, ""},
      {"name without dims creates nothing", "input: 'x'", {}, ""},
      {"data layer",
       "layer { name: 'd' type: 'Data' top: 'img' top: 'lbl' "
       "memory_data_param { batch_size: 1 channels: 3 height: 32 width: 64 } }",
       {{"img", 64, 32, 3, 1}, {"lbl", 64, 32, 3, 1}},
       ""},
      {"element count exact fit",
       "input: 'x' input_shape { dim: [2, 1073741824] }",
       {{"x", 1, 1, 1073741824, 2}},
       ""},
      {"three input_dim values",
       "input: 'data' input_dim: [1, 3, 224]",
       {},
       logText(kPb, 30, "input_size: 1, input_dim_size: 3\n")},
      {"input_dim and input_shape",
       "input: 'x' input_dim: [1, 1, 1, 1] input_shape { dim: 1 }",
       {},
       logText(kPb, 24, "You cannot specify \"input_dim\" and \"input_shape\" at one time.\n")},
      {"shape count differs",
       "input: 'x' input: 'y' input_shape { dim: 1 }",
       {},
       logText(kPb, 36, "input size and input shape do not equal.\n")},
      {"five dims",
       "input: 'x' input_shape { dim: [1, 1, 1, 1, 1] }",
       {},
       logText(kPb, 100, "Invalid dim size: 5 of shape.\n")},
      {"no dims",
       "input: 'x' input_shape { }",
       {},
       logText(kPb, 100, "Invalid dim size: 0 of shape.\n")},
      {"duplicate by input_dim",
       "input: 'x' input: 'x' input_dim: [1, 1, 1, 1, 1, 1, 1, 1]",
       {},
       logText(kPb, 57, "Duplicate input specified: x\n")},
      {"duplicate by input_shape",
       "input: 'x' input: 'x' input_shape { dim: 1 } input_shape { dim: 1 }",
       {},
       logText(kPb, 76, "Duplicate input specified: x\n")},
      {"data top repeats an input",
       "input: 'x' input_shape { dim: 1 } layer { name: 'd' type: 'MemoryData' top: 'x' "
       "memory_data_param { batch_size: 1 channels: 1 height: 1 width: 1 } }",
       {},
       logText(kPb, 115, "Duplicated input specified: x.\n")},
      {"input without dims read by a layer",
       "input: 'data' " + relu,
       {},
       logText(kPb, 147, "Inexistent bottom blob: data\n")},
      {"unregistered type",
       "input: 'data' input_dim: [1, 1, 1, 1] layer { name: 'n1' type: 'relu' bottom: 'data' }",
       {},
       logText(kPb, 132, "layer type is not registered, which type and name are relu, n1\n")},
      // Model data: a dim below 1 or a tensor past 2^31 elements is refused, never wrapped.
      {"zero dim",
       "input: 'x' input_dim: [1, 0, 2, 2]",
       {},
       logText(kImpl, 410, "Invalid shape of input x: 2 x 2 x 0 x 1\n")},
      {"negative dim",
       "input: 'x' input_shape { dim: [-1, 3] }",
       {},
       logText(kImpl, 410, "Invalid shape of input x: 1 x 1 x 3 x -1\n")},
      {"product past 64 bits",
       "input: 'x' input_shape { dim: [1099511627776, 1099511627776] }",
       {},
       logText(kImpl, 410, "Invalid shape of input x: 1 x 1 x 1099511627776 x 1099511627776\n")},
      {"element count one past",
       "input: 'x' input_shape { dim: [1, 2147483649] }",
       {},
       logText(kImpl, 410, "Invalid shape of input x: 1 x 1 x 2147483649 x 1\n")},
      {"data layer without its message",
       "layer { name: 'd' type: 'MemoryData' top: 'img' }",
       {},
       logText(kImpl, 410, "Invalid shape of input img: 0 x 0 x 0 x 0\n")},
  };
  for (const DescriptionRow &row : rows) {
    SCOPED_TRACE(row.label);
    // A new model per row, so that empty lists after a refusal are the work of that row alone.
    X86ARMModel model(NetModelOptions{});
    testing::internal::CaptureStderr();
    const bool ok = model.loadCaffeDescription(parseNet(row.net));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, row.error.empty());
    EXPECT_EQ(err, row.error);
    if (ok) {
      expectInputs(model, row.inputs);
    } else {
      // Holds even when the error comes late: in the unregistered type row the input is valid and
      // precedes the bad layer, yet no blob may remain.
      EXPECT_TRUE(model.blobs.empty());
      EXPECT_TRUE(model.layerParams.empty());
    }
  }
}

TEST(CaffeDescription, LayersWireTheirTensorsAndAFailureKeepsTheModel) {
  registerTestTypes();
  X86ARMModel model(NetModelOptions{});
  const std::string net =
      "input: 'data' input_dim: [1, 3, 4, 4] "
      "layer { name: 'd' type: 'Data' top: 'aux' "
      "  memory_data_param { batch_size: 1 channels: 1 height: 1 width: 2 } } "
      "layer { name: 'c' type: 'Convolution' bottom: 'data' top: 'c1' } "
      "layer { name: 'r' type: 'ReLU' bottom: 'c1' top: 'c1' } "
      "layer { name: 'e' type: 'Eltwise' bottom: 'c1' bottom: 'aux' top: 'e1' top: 'e2' } ";
  ASSERT_TRUE(model.loadCaffeDescription(parseNet(net)));
  ASSERT_EQ(model.layerParams.size(), 3u);  // the data layer has none
  std::vector<std::string> names;
  for (const BlobDesc *b : model.blobs) names.push_back(b->name);
  // Blobs appear in order of first mention as an output: net inputs, then data layer tops, then
  // layer tops. c1 is listed once although two layers write it.
  EXPECT_EQ(names, (std::vector<std::string>{"data", "aux", "c1", "e1", "e2"}));
  const LayerParameter *r = model.findLayerParameter("r");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, "ReLU");
  // Parameter objects point back to the model that made them and share its context, which ties
  // them to that model.
  EXPECT_EQ(r->model, &model);
  EXPECT_EQ(r->context, model.context);
  ASSERT_EQ(r->bottoms.size(), 1u);
  EXPECT_EQ(r->bottoms[0], r->tops[0]);  // in place on one description
  const LayerParameter *e = model.findLayerParameter("e");
  // Order matters as much as presence: bottoms must follow the net text, c1 before aux.
  EXPECT_EQ(e->bottoms, (std::vector<Tensor *>{model.findBlob("c1"), model.findBlob("aux")}));
  EXPECT_EQ(e->tops[1], model.findBlob("e2"));
  EXPECT_EQ(model.findBlob("e2")->ndims, 0);  // unshaped until shape inference
  EXPECT_EQ(model.findBlob("e2")->data_type, ELEM_FLOAT32);
  EXPECT_EQ(model.findLayerParameter("nothing"), nullptr);

  // A failing second description leaves the first in place.
  const std::vector<BlobDesc *> blobs = model.blobs;
  testing::internal::CaptureStderr();
  // The first layer is fine and only the second reads an unknown blob, so the failure comes after
  // new objects have been made. Those must be discarded without touching the blobs and layers of
  // the first description.
  EXPECT_FALSE(model.loadCaffeDescription(
      parseNet("input: 'data' input_dim: [1, 1, 1, 1] "
               "layer { name: 'r' type: 'ReLU' bottom: 'data' top: 'x' } "
               "layer { name: 'q' type: 'ReLU' bottom: 'y' top: 'z' }")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            logText(kPb, 147, "Inexistent bottom blob: y\n"));
  EXPECT_EQ(model.blobs, blobs);
  EXPECT_EQ(model.layerParams.size(), 3u);
}

// The weighted test types take two floats per channel of their bottom.
std::string weightedNet(int channels, const std::string &blobs,
                        const char *type = "ChannelAffine") {
  // The weighted layer thus needs 2 x channels floats, for instance 6 for 3 channels. It is layer
  // 1; the unweighted 'r' in front carries two stray values that must not be counted for it.
  return "input: 'data' input_dim: [1, " + std::to_string(channels) +
         ", 2, 2] "
         "layer { name: 'r' type: 'Record' bottom: 'data' top: 'data' blobs { data: [9, 9] } } "
         "layer { name: 'aff' type: '" +
         std::string(type) + "' bottom: 'data' top: 'out' " + blobs + " }";
}

// Values rise by one from first, so checking just the first and last bound weight shows where the
// data starts and in what order blobs were joined. The optional shape text must be a complete
// shape block.
std::string blob(int n, float first, const std::string &shape = "") {
  std::string s = "blobs { " + shape;
  for (int i = 0; i < n; ++i) s += " data: " + std::to_string(first + i);
  return s + " }";
}

TEST(CaffeWeights, CountsAndShapesAreCheckedBeforeBinding) {
  registerTestTypes();
  // Without required shapes only the total counts: 96 + 4 values fit 2 x 50, and the joined run
  // goes from 10 to -4 + 3 = -1. ShapedAffine wants two blobs of C values each, so for 3 channels
  // a single blob of 6 and a 4 + 2 split are refused although both total 6. A stated shape has to
  // agree as well: [1, 3] holds 3 values but is not the required extent.
  struct Row {
    const char *label;
    std::string net;
    std::string error;
    float first, last;  // bound weights
  } rows[] = {
      {"one blob, exact fit", weightedNet(3, blob(6, 1)), "", 1, 6},
      {"one blob too long", weightedNet(48, blob(100, 0)),
       logText(kPb, 219, "Model given: 100, but required: 96 aff\n"), 0, 0},
      {"one blob one short", weightedNet(3, blob(5, 0)),
       logText(kPb, 219, "Model given: 5, but required: 6 aff\n"), 0, 0},
      {"two blobs joined in order", weightedNet(50, blob(96, 10) + blob(4, -4)), "", 10, -1},
      {"two blobs one past", weightedNet(3, blob(3, 0) + blob(4, 0)),
       logText(kPb, 227, "Model given: 7, but required: 6 aff\n"), 0, 0},
      {"no blobs", weightedNet(3, ""), logText(kPb, 227, "Model given: 0, but required: 6 aff\n"),
       0, 0},
      {"shaped: two blobs of C",
       weightedNet(3, blob(3, 2, "shape { dim: 3 }") + blob(3, 0), "ShapedAffine"), "", 2, 2},
      {"shaped: one joined blob", weightedNet(3, blob(6, 0), "ShapedAffine"),
       logText(kPb, 240, "Blob shapes of aff differ from the required ones\n"), 0, 0},
      {"shaped: counts swapped between blobs",
       weightedNet(3, blob(4, 0) + blob(2, 0), "ShapedAffine"),
       logText(kPb, 240, "Blob shapes of aff differ from the required ones\n"), 0, 0},
      {"shaped: a blob claims other extents",
       weightedNet(3, blob(3, 0, "shape { dim: [1, 3] }") + blob(3, 0), "ShapedAffine"),
       logText(kPb, 240, "Blob shapes of aff differ from the required ones\n"), 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    X86ARMModel model(NetModelOptions{});
    // Capture starts before parsing, so anything the parser writes to stderr also fails the row.
    testing::internal::CaptureStderr();
    const caffe::NetParameter net = parseNet(row.net);
    // One message serves as both description and weights, as the layer names then match by
    // construction.
    const bool ok = model.load(net, net);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.error);
    EXPECT_EQ(ok, row.error.empty());
    // The unchecked cast relies on both weighted types being registered as
    // RecordingParam<LayerParameter>. The object is there even after a refusal, because the
    // description had already been loaded when the weights were checked.
    auto *aff = static_cast<RecordingParam<LayerParameter> *>(model.findLayerParameter("aff"));
    ASSERT_TRUE(aff);
    if (ok) {
      ASSERT_FALSE(aff->weights.empty());
      EXPECT_EQ(aff->weights.front(), row.first);
      EXPECT_EQ(aff->weights.back(), row.last);
    } else {
      // The count or shape is refused before binding, so the layer must not hold even part of the
      // values.
      EXPECT_TRUE(aff->weights.empty());
    }
  }
}

TEST(CaffeWeights, MissingLayerAndSkippedObjects) {
  registerTestTypes();
  X86ARMModel model(NetModelOptions{});
  const caffe::NetParameter description = parseNet(weightedNet(2, blob(4, 0)));
  caffe::NetParameter weights = description;
  // Layer 1 is 'aff'. Its data stays in the same position with the right count of 2 x 2 = 4, so
  // the failure shows that weights are found by layer name and not by position.
  weights.mutable_layer(1)->set_name("other");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(model.load(description, weights));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            logText(kPb, 235, "Model not found, but required: 4 aff\n"));
  // The unweighted "r" carries blobs but never receives them.
  events().clear();
  // A second model is used so that the load starts from nothing rather than from the failed
  // attempt.
  X86ARMModel second(NetModelOptions{});
  ASSERT_TRUE(second.load(description, description));
  for (const std::string &e : events()) EXPECT_NE(e, "setWeights r");
}

TEST(LoadSequence, OrderOfTheCallsOnEveryParameterObject) {
  registerTestTypes();
  RecordingModel model;
  // These three settings go in before load because the convolution receives them in its prepare
  // step, recorded below as 1/6/1 with the algorithm in the middle.
  model.setAlgorithmPolicy(1);
  model.setConvolutionAlgorithm(6);
  model.setFreeOriginalWeights(1);
  const caffe::NetParameter net = parseNet(
      "input: 'data' input_dim: [1, 2, 3, 3] "
      "layer { name: 'conv' type: 'Convolution' bottom: 'data' top: 'c' blobs { data: [1, 2, 3, 4] "
      "} } "
      "layer { name: 'aff' type: 'ChannelAffine' bottom: 'c' top: 'a' blobs { data: [5, 6, 7, 8] } "
      "} "
      "layer { name: 'rec' type: 'Record' bottom: 'a' top: 'z' }");
  // Cleared just before load, so the list compared below holds this load's calls and nothing from
  // earlier tests.
  events().clear();
  ASSERT_TRUE(model.load(net, net));
  // The load works in passes over the layers: set up and parse, infer shapes, bind weights,
  // prepare. Shapes must be complete before sizes are asked for, since a weight count depends on
  // the channels of the bottom, here 2 x 2 = 4. In the weight pass each layer is sized and bound
  // before the next; 'rec' is sized but gets no setWeights. Preparation comes last, when weights
  // are in place.
  EXPECT_EQ(events(),
            (std::vector<std::string>{
                "initWeights conv", "parse conv", "initWeights aff", "parse aff", "initWeights rec",
                "parse rec", "inferShape conv", "inferShape aff", "inferShape rec",
                "weightSize conv", "setWeights conv", "weightSize aff", "setWeights aff",
                "weightSize rec", "prepare conv 1/6/1", "prepare aff", "prepare rec"}));
  // Only z is an output: c and a are both read by the layer after them.
  ASSERT_EQ(model.outputs.size(), 1u);
  EXPECT_EQ(model.outputs[0]->name, "z");
  EXPECT_EQ(model.findBlob("z")->dims[2], 2);  // shapes flowed down the chain
}

TEST(LoadSequence, OtherElementTypesBindThroughTheWeightMap) {
  registerTestTypes();
  // Two blobs of 2 values make up the 4 that 2 channels need, so the count itself gives no reason
  // to fail.
  const caffe::NetParameter net = parseNet(weightedNet(2, blob(2, 0) + blob(2, 5)));
  // FLOAT16: the check pass passes, nothing binds, the load fails without a message.
  PlainModel half(ELEM_FLOAT16);
  testing::internal::CaptureStderr();
  // An empty log together with a false result is the point: it separates this failure from a count
  // mismatch, which is reported.
  EXPECT_FALSE(half.load(net, net));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The joined blobs are what the check pass measures.
  PlainModel shortOne(ELEM_FLOAT16);
  // Three values instead of four, so this load is stopped by the count check and does leave a
  // message. Its path differs from the one for the float count errors above.
  const caffe::NetParameter shortNet = parseNet(weightedNet(2, blob(3, 0)));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(shortOne.load(shortNet, shortNet));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            logText(kImpl, 372, "Model given: 3, but required: 4 aff\n"));
}

}  // namespace
