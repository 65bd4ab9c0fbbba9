// One network written by the protobuf Python runtime as a NetParameter with blobs, and as a text
// description with a weights container: both loads give the same model.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "model_support.h"
#include "stream_support.h"
#include "testing/read_file.h"

namespace {

using namespace hpc::yewwrapper;
using namespace yewwrapper_test;

std::string modelFile(const char *name) { return std::string(YEWWRAPPER_MODELS) + "/" + name; }

// The two models own separate objects, so their lists are compared by name, in order, rather than
// by pointer.
std::vector<std::string> names(const std::vector<BlobDesc *> &list) {
  std::vector<std::string> out;
  for (const BlobDesc *b : list) out.push_back(b->name);
  return out;
}

std::vector<std::string> names(const std::vector<Tensor *> &list) {
  std::vector<std::string> out;
  for (const Tensor *t : list) out.push_back(static_cast<const BlobDesc *>(t)->name);
  return out;
}

void expectSameDescription(const BlobDesc &a, const BlobDesc &b) {
  SCOPED_TRACE(a.name);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.ndims, b.ndims);
  // Runs over all six slots whatever ndims is, so both loaders must also fill the unused
  // dimensions and strides alike.
  for (int d = 0; d < 6; ++d) {
    EXPECT_EQ(a.dims[d], b.dims[d]);
    EXPECT_EQ(a.strides[d], b.strides[d]);
  }
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(a.data_type, b.data_type);
  EXPECT_EQ(a.layout, b.layout);
  // Exact float equality is intended: both paths should store the given number, not one recomputed
  // with rounding.
  EXPECT_EQ(a.quant.scale, b.quant.scale);
  EXPECT_EQ(a.quant.min, b.quant.min);
  EXPECT_EQ(a.quant.max, b.quant.max);
  EXPECT_EQ(a.quant.zero_point, b.quant.zero_point);
}

TEST(PeerModel, SchemaAndTextFormsLoadTheSameModel) {
  // Comes before both loads, since the casts to RecordingParam below need layers built as the test
  // types.
  registerTestTypes();
  const std::string bytes = pelora_testing::readFile(modelFile("model.bin"));
  caffe::NetParameter net;
  ASSERT_TRUE(net.ParseFromString(bytes)) << "missing fixture " << modelFile("model.bin");

  X86ARMModel fromSchema(NetModelOptions{});
  // The same message serves as description and as weights, because it carries the blobs itself.
  ASSERT_TRUE(fromSchema.load(net, net));
  X86ARMModel fromText(NetModelOptions{});
  FileInputStream description, weights;
  ASSERT_TRUE(description.open(modelFile("model.txt")));
  ASSERT_TRUE(weights.open(modelFile("model.ywc")));
  ASSERT_TRUE(fromText.load(description, weights));

  // Inputs by name and by position.
  EXPECT_EQ(names(fromSchema.inputs), (std::vector<std::string>{"data", "aux"}));
  // Compared with the list just checked against literals, so the literals hold for both models.
  EXPECT_EQ(names(fromText.inputs), names(fromSchema.inputs));
  const BlobDesc *data = fromSchema.findBlob("data");
  EXPECT_EQ((std::vector<int64_t>{data->dims[0], data->dims[1], data->dims[2], data->dims[3]}),
            (std::vector<int64_t>{8, 8, 3, 1}));
  const BlobDesc *aux = fromText.inputs[1];
  // Four different extents, so any swapped pair of dimensions would show; the two 8s of data could
  // hide one.
  EXPECT_EQ((std::vector<int64_t>{aux->dims[0], aux->dims[1], aux->dims[2], aux->dims[3]}),
            (std::vector<int64_t>{6, 5, 4, 2}));

  // Every description, in creation order, shaped and quantised alike.
  ASSERT_EQ(names(fromText.blobs), names(fromSchema.blobs));
  // The lists of names matched above, so their lengths agree and one index is valid in both.
  for (size_t i = 0; i < fromSchema.blobs.size(); ++i)
    expectSameDescription(*fromSchema.blobs[i], *fromText.blobs[i]);
  // Comparing the paths with each other would also pass if both ignored the quantisation; these
  // literals show that it was read.
  EXPECT_EQ(data->quant.scale, 0.5f);  // the given values on both paths
  EXPECT_EQ(data->quant.min, -2.0f);
  EXPECT_EQ(data->quant.zero_point, 7);

  // Layer objects wired alike, with the same weights bound.
  ASSERT_EQ(fromSchema.layerParams.size(), 5u);
  // Has to stop the test on a mismatch, as the loop indexes both lists by the length of the first.
  ASSERT_EQ(fromText.layerParams.size(), fromSchema.layerParams.size());
  for (size_t i = 0; i < fromSchema.layerParams.size(); ++i) {
    const LayerParameter *a = fromSchema.layerParams[i];
    const LayerParameter *b = fromText.layerParams[i];
    SCOPED_TRACE(a->name);
    EXPECT_EQ(a->name, b->name);
    EXPECT_EQ(a->type, b->type);
    EXPECT_EQ(names(a->bottoms), names(b->bottoms));
    EXPECT_EQ(names(a->tops), names(b->tops));
  }
  for (const char *layer : {"aff1", "aff2"}) {
    const auto *a =
        static_cast<RecordingParam<LayerParameter> *>(fromSchema.findLayerParameter(layer));
    const auto *b =
        static_cast<RecordingParam<LayerParameter> *>(fromText.findLayerParameter(layer));
    // Two empty weight lists would be equal, so the check for content comes first.
    EXPECT_FALSE(a->weights.empty()) << layer;
    EXPECT_EQ(a->weights, b->weights) << layer;
  }
  // Pins the actual numbers and their order, which a mistake common to both loaders would
  // otherwise escape.
  EXPECT_EQ(
      static_cast<RecordingParam<LayerParameter> *>(fromText.findLayerParameter("aff1"))->weights,
      (std::vector<float>{0.5f, 1.5f, -2.0f, 0.125f, 0.0f, 4.0f}));

  // Outputs sorted by name.
  EXPECT_EQ(names(fromSchema.outputs), (std::vector<std::string>{"pool1", "zz"}));
  EXPECT_EQ(names(fromText.outputs), names(fromSchema.outputs));
}

}  // namespace
