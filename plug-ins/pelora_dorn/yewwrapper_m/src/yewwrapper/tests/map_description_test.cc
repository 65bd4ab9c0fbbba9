// Descriptions from the text parameter map, the weight map, outputs and input shapes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_support.h"
#include "stream_support.h"

namespace {

using namespace hpc::yewwrapper;
using namespace yewwrapper_test;

// Parses the text into a tree and hands the model a map over it. The tree is a local, so after the
// return the tests look only at what the model built from it. Text that does not parse is reported
// as a failure of the test itself, because a plain false would otherwise pass for the refusal that
// many rows expect.
bool loadText(NetModelImpl &model, const std::string &text) {
  MemoryInputStream in(text);
  ParamTree tree;
  if (!tree.parse(in)) {
    ADD_FAILURE() << "test description does not parse";
    return false;
  }
  return model.loadMapDescription(ParamMap(&tree));
}

TEST(MapDescription, InputsLayersAndRefusals) {
  registerTestTypes();
  // Works in place, reading and writing data, so it adds one layer parameter and no new blob name.
  // In the rows it follows whatever declares data, because a bottom has to be known before the
  // layer that reads it.
  const std::string relu = "layer { name: r type: ReLU bottom: data top: data } ";
  struct Row {
    const char *label;
    std::string text;
    // Innermost dimension first, the reverse of the text: input_dim 1, 3, 5, 7 is N, C, H, W and
    // is read back as 7, 5, 3, 1. A short input_shape fills from the outer end, so dims 2 and 3
    // become N = 2 and C = 3, with height and width 1.
    std::vector<int64_t> whcn;  // of the first input, on success
    // A data layer becomes an input and leaves no layer parameter, hence 1 and 0 in the row that
    // has nothing but such a layer.
    size_t inputs, params;
    // Empty means the load succeeds. The marker "no line" stands for a refusal that writes
    // nothing, and other text is the complete stderr output, so an extra line would fail the row
    // too.
    std::string error;
  } rows[] = {
      {"input_dim",
       "input: data input_dim: 1 input_dim: 3 input_dim: 5 input_dim: 7 " + relu,
       {7, 5, 3, 1},
       1,
       1,
       ""},
      {"input_shape two dims",
       "input: data input_shape { dim: 2 dim: 3 } " + relu,
       {1, 1, 3, 2},
       1,
       1,
       ""},
      {"input_shape extra dims ignored",
       "input: data input_shape { dim: 2 dim: 3 dim: 4 dim: 5 dim: 6 } " + relu,
       {5, 4, 3, 2},
       1,
       1,
       ""},
      {"data layer defaults to ones",
       "layer { name: d type: Data top: data } " + relu,
       {1, 1, 1, 1},
       1,
       1,
       ""},
      {"data layer values",
       "layer { name: d type: MemoryData top: data memory_data_param { width: 4 height: 3 "
       "channels: 2 batch_size: 5 } } ",
       {4, 3, 2, 5},
       1,
       0,
       ""},
      {"no layer list",
       "input: data input_dim: 1 input_dim: 1 input_dim: 1 input_dim: 1",
       {},
       0,
       0,
       "no line"},
      {"input without dims",
       "input: data " + relu,
       {},
       0,
       0,
       logText(kImpl, 203, "input_size: 1, input_dim_size: 0\n")},
      {"input_dim and input_shape",
       "input: data input_dim: 1 input_dim: 1 input_dim: 1 input_dim: 1 input_shape { dim: 1 } " +
           relu,
       {},
       0,
       0,
       logText(kImpl, 197, "You cannot specify \"input_dim\" and \"input_shape\" at one time.\n")},
      {"two shapes for one input",
       "input: data input_shape { dim: 1 } input_shape { dim: 2 } " + relu,
       {},
       0,
       0,
       logText(kImpl, 248, "Duplicate input specified: data\n")},
      {"duplicate input_dim input",
       "input: a input: a input_dim: 1 input_dim: 1 input_dim: 1 input_dim: 1 input_dim: 1 "
       "input_dim: 1 input_dim: 1 input_dim: 1 " +
           relu,
       {},
       0,
       0,
       logText(kImpl, 224, "Duplicate input specified: a\n")},
      {"data top repeats an input",
       "input: data input_shape { dim: 1 } layer { name: d type: Data top: data } ",
       {},
       0,
       0,
       logText(kImpl, 290, "Duplicated input specified: data.\n")},
      {"layer value not a block",
       "input: data input_shape { dim: 1 } layer: 3",
       {},
       0,
       0,
       logText(kImpl, 271, "layer is not a map type\n")},
      {"unregistered type",
       "input: data input_shape { dim: 1 } layer { name: q type: relu bottom: data }",
       {},
       0,
       0,
       logText(kImpl, 305, "layer type is not registered: relu q\n")},
      {"bottom from a later layer",
       "input: data input_shape { dim: 1 } "
       "layer { name: a type: ReLU bottom: later top: x } "
       "layer { name: b type: ReLU bottom: data top: later }",
       {},
       0,
       0,
       logText(kImpl, 316, "A bottom blob must be an output of another layer or input of net.\n")},
      {"layer without a type",
       "input: data input_shape { dim: 1 } layer { name: q bottom: data }",
       {},
       0,
       0,
       logText(kImpl, 280, "layer without type or name\n")},
      {"zero input_dim",
       "input: data input_dim: 1 input_dim: 0 input_dim: 1 input_dim: 1 " + relu,
       {},
       0,
       0,
       logText(kImpl, 410, "Invalid shape of input data: 1 x 1 x 0 x 1\n")},
      {"input_dim not a number",
       "input: data input_dim: 1 input_dim: x input_dim: 1 input_dim: 1 " + relu,
       {},
       0,
       0,
       logText(kImpl, 410, "Invalid shape of input data: 1 x 1 x 0 x 1\n")},
      {"shape past the element cap",
       "input: data input_shape { dim: 65536 dim: 65536 } " + relu,
       {},
       0,
       0,
       logText(kImpl, 410, "Invalid shape of input data: 1 x 1 x 65536 x 65536\n")},
      {"data layer past 64 bits",
       "layer { name: d type: Data top: data memory_data_param { width: 18446744073709551615 } }",
       {},
       0,
       0,
       logText(kImpl, 410, "Invalid shape of input data: -1 x 1 x 1 x 1\n")},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    X86ARMModel model(NetModelOptions{});
    testing::internal::CaptureStderr();
    const bool ok = loadText(model, row.text);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, row.error.empty());
    if (row.error == "no line") {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(err, row.error);
    }
    if (!ok) {
      // Refusals come at different depths, some after the input itself was acceptable, as with a
      // bottom from a later layer. The model has to be left without blobs in all of them.
      EXPECT_TRUE(model.blobs.empty());
      continue;
    }
    // Stops the test on a wrong count, because inputs[0] is read just below.
    ASSERT_EQ(model.inputs.size(), row.inputs);
    EXPECT_EQ(model.layerParams.size(), row.params);
    const BlobDesc *in = model.inputs[0];
    EXPECT_EQ((std::vector<int64_t>{in->dims[0], in->dims[1], in->dims[2], in->dims[3]}), row.whcn);
  }
}

// A top is an output when no layer reads it after its last write. In the third row b reads x and
// then c writes x again, so x counts beside y. In the first row the in-place layer rewrites c1 and
// pool reads it afterwards, which leaves only p1. The list is in name order, so tops z and a come
// out as a, z.
TEST(Outputs, UnconsumedTopsInNameOrder) {
  registerTestTypes();
  struct Row {
    const char *label;
    std::string text;
    std::vector<std::string> outputs;
  } rows[] = {
      {"chain with an in-place layer",
       "input: data input_shape { dim: 1 } "
       "layer { name: conv1 type: Record bottom: data top: c1 } "
       "layer { name: relu type: Record bottom: c1 top: c1 } "
       "layer { name: pool type: Record bottom: c1 top: p1 }",
       {"p1"}},
      {"two unconsumed tops",
       "input: data input_shape { dim: 1 } "
       "layer { name: l type: Record bottom: data top: z top: a }",
       {"a", "z"}},
      {"a top read before it is rewritten",
       "input: data input_shape { dim: 1 } "
       "layer { name: a type: Record bottom: data top: x } "
       "layer { name: b type: Record bottom: x top: y } "
       "layer { name: c type: Record bottom: data top: x }",
       {"x", "y"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    X86ARMModel model(NetModelOptions{});
    ASSERT_TRUE(loadText(model, row.text));
    model.collectOutputs();
    std::vector<std::string> names;
    for (const BlobDesc *b : model.outputs) names.push_back(b->name);
    EXPECT_EQ(names, row.outputs);
  }
}

TEST(InputShapes, ByNameBeforeByPosition) {
  registerTestTypes();
  X86ARMModel model(NetModelOptions{});
  // Shapes are recorded before the model has inputs and take effect in applyInputShapes, so the
  // description can be loaded in between.
  model.setInputShape("b", {9, 9, 9, 9});
  model.setInputShape("b", {4, 3, 2, 1});  // replaces the first record
  // Position 1 is input b, which also has a shape by name. The name wins although this call comes
  // later, so the sevens must not show up.
  model.setInputShape(uint64_t{1}, {7, 7, 7, 7});
  model.setInputShape(uint64_t{0}, {5, 6, 1, 1});
  model.setInputShape(uint64_t{2}, {0, 1, 1, 1});  // refused by the tensor: c keeps its shape
  // Twelve input_dim values serve three inputs, four each in N, C, H, W order. The last one, 2, is
  // the width of c; it lets the check tell the kept description shape from a shape of plain ones.
  ASSERT_TRUE(loadText(model,
                       "input: a input: b input: c input_dim: 1 input_dim: 1 input_dim: 1 "
                       "input_dim: 1 input_dim: 1 input_dim: 1 input_dim: 1 input_dim: 1 "
                       "input_dim: 1 input_dim: 1 input_dim: 1 input_dim: 2 "
                       "layer { name: l type: Record bottom: a top: x }"));
  model.applyInputShapes();
  const auto dims = [&](size_t i) {
    const BlobDesc *d = model.inputs[i];
    return std::vector<int64_t>{d->dims[0], d->dims[1], d->dims[2], d->dims[3]};
  };
  EXPECT_EQ(dims(0), (std::vector<int64_t>{5, 6, 1, 1}));
  EXPECT_EQ(dims(1), (std::vector<int64_t>{4, 3, 2, 1}));
  EXPECT_EQ(dims(2), (std::vector<int64_t>{2, 1, 1, 1}));
  EXPECT_EQ(model.inputs[1]->data_type, ELEM_FLOAT32);
}

// Weights are matched to layers by name. The size check covers the weighted layers before the
// first one is bound, so a fault in a2 leaves a1 without weights as well.
TEST(WeightMap, ChecksEveryObjectBeforeBindingAny) {
  registerTestTypes();
  // The input has C = 2 and a ChannelAffine object asks for two floats per channel, so a1 and a2
  // need 4 values each, while r, a Record, needs none. The entry "extra" names no layer and is
  // ignored.
  const std::string text =
      "input: data input_dim: 1 input_dim: 2 input_dim: 1 input_dim: 1 "
      "layer { name: a1 type: ChannelAffine bottom: data top: x } "
      "layer { name: a2 type: ChannelAffine bottom: x top: y } "
      "layer { name: r type: Record bottom: y top: z }";
  struct Row {
    const char *label;
    WeightMap weights;
    std::string error;
  } rows[] = {
      {"all present", {{"a1", {1, 2, 3, 4}}, {"a2", {5, 6, 7, 8}}, {"extra", {1}}}, ""},
      {"second one short",
       {{"a1", {1, 2, 3, 4}}, {"a2", {5, 6, 7}}},
       logText(kImpl, 372, "Model given: 3, but required: 4 a2\n")},
      {"second missing",
       {{"a1", {1, 2, 3, 4}}},
       logText(kImpl, 367, "Model not found, but required: 4 a2\n")},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    X86ARMModel model(NetModelOptions{});
    MemoryInputStream in(text);
    ParamTree tree;
    ASSERT_TRUE(tree.parse(in));
    testing::internal::CaptureStderr();
    const bool ok = model.load(ParamMap(&tree), row.weights);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.error);
    EXPECT_EQ(ok, row.error.empty());
    // The cast holds because registerTestTypes builds ChannelAffine as this recording class. The
    // lookup runs after failed loads too, since the parameters made from the description outlive a
    // failed weight check.
    auto *a1 = static_cast<RecordingParam<LayerParameter> *>(model.findLayerParameter("a1"));
    ASSERT_TRUE(a1);
    if (ok) {
      EXPECT_EQ(a1->weights, (std::vector<float>{1, 2, 3, 4}));
    } else {
      EXPECT_TRUE(a1->weights.empty());  // nothing bound after a failed check
    }
  }
}

TEST(StreamLoad, ABrokenDescriptionFailsQuietly) {
  X86ARMModel model(NetModelOptions{});
  // The description ends inside its block, so parsing fails and the load returns false without a
  // log line.
  MemoryInputStream description("layer { name: x ");
  MemoryInputStream weights("");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(model.load(description, weights));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
