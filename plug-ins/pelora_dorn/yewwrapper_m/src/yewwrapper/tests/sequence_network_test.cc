// One network holding a layer of every type of the family that computes on this backend, loaded
// from both description paths: the same outputs from each, finite and written.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "sequence_support.h"

namespace yewwrapper_test {
namespace {

// Inputs are shared between layers: x feeds the three recurrent layers and the CTC, and flow
// enters the forward warp twice, once after a and once after b. Changing an input's shape
// therefore affects several layers and the element counts in the test.
const char *const kNetwork = R"(
input: "x" input_shape { dim: 4 dim: 2 dim: 3 dim: 1 }
input: "a" input_shape { dim: 1 dim: 3 dim: 4 dim: 5 }
input: "b" input_shape { dim: 1 dim: 3 dim: 4 dim: 5 }
input: "t" input_shape { dim: 1 dim: 3 dim: 2 dim: 2 }
input: "grid" input_shape { dim: 1 dim: 2 dim: 4 dim: 5 }
input: "points" input_shape { dim: 1 dim: 2 dim: 3 dim: 3 }
input: "flow" input_shape { dim: 1 dim: 2 dim: 4 dim: 5 }
layer { name: "gru" type: "GRU" bottom: "x" top: "gru_y" top: "gru_h"
        gru_param { hidden_size: 2 bidirectional: true } }
layer { name: "lstm" type: "SLLSTM" bottom: "x" top: "lstm_y" recurrent_param { num_output: 2 } }
layer { name: "grnn" type: "SLGRNN" bottom: "x" top: "grnn_y" recurrent_param { num_output: 2 } }
layer { name: "ctc" type: "CTC" bottom: "x" top: "labels" top: "times" top: "scores" }
layer { name: "c1" type: "Correlation1D" bottom: "a" bottom: "b" top: "c1_y"
        correlation_param { kernel_size: 1 pad: 2 max_displacement: 2 } }
layer { name: "c2" type: "Correlation2d" bottom: "t" bottom: "a" top: "c2_y"
        correlation2d_param { groups: 1 } }
layer { name: "bs" type: "BilinearSample" bottom: "grid" bottom: "a" top: "bs_y" }
layer { name: "gs" type: "GridSample3D" bottom: "a" bottom: "points" top: "gs_y"
        grid_sample_3d_param { align_corners: true output_channel: 2 } }
layer { name: "bw" type: "BackwardWarp" bottom: "a" bottom: "flow" top: "bw_y" }
layer { name: "fw" type: "ForwardWarp" bottom: "a" bottom: "flow" bottom: "b" bottom: "flow"
        top: "fw_y" top: "fw_w" }
)";

TEST(SequenceNetwork, EveryComputingTypeRunsFromBothDescriptionPaths) {
  // These totals depend on the 3 values per step of x and on the output sizes of 2, so they must
  // change along with the network text.
  const std::map<std::string, size_t> weightCounts = {{"gru", 84}, {"lstm", 48}, {"grnn", 36}};
  WeightMap weights;
  caffe::NetParameter net;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(kNetwork, &net));
  unsigned seed = 70;
  for (const auto &entry : weightCounts) {
    // The map iterates in key order, so grnn gets seed 70, gru 71 and lstm 72. The same values go
    // into the weight map and into the net's blobs, which makes the two loads comparable.
    weights[entry.first] = seededValues(entry.second, seed++, -0.5f, 0.5f);
    addBlob(net, entry.first, weights[entry.first]);
  }
  // Each count is the product of the input's dims: x has 4 · 2 · 3 · 1 = 24.
  const std::map<std::string, size_t> inputs = {{"x", 24},   {"a", 60},      {"b", 60},
                                                {"t", 12},   {"grid", 40},   {"points", 18},
                                                {"flow", 40}};
  LayerNetRun fromCaffe, fromMap;
  ASSERT_TRUE(fromCaffe.load(net));
  ASSERT_TRUE(fromMap.loadMap(kNetwork, weights));
  for (LayerNetRun *run : {&fromCaffe, &fromMap}) {
    // Restarting the seed gives both runs identical inputs: a gets 80, b 81 and so on up to x with
    // 86.
    seed = 80;
    for (const auto &entry : inputs)
      run->setInput(entry.first, seededValues(entry.second, seed++, -1.2f, 1.2f));
    ASSERT_TRUE(run->forward());
  }
  // The CTC tops times and scores are left out, since the layer leaves some of their steps
  // unwritten and these may hold anything.
  for (const char *top : {"gru_y", "gru_h", "lstm_y", "grnn_y", "labels", "c1_y", "c2_y", "bs_y",
                          "gs_y", "bw_y", "fw_y", "fw_w"}) {
    SCOPED_TRACE(top);
    const std::vector<float> got = fromCaffe.read(top);
    // An empty result would match another empty one.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got, fromMap.read(top));
    bool finite = true, written = false;
    for (float v : got) {
      finite = finite && std::isfinite(v);
      // One value other than zero is enough, so a top that stayed all zero fails.
      written = written || v != 0.0f;
    }
    EXPECT_TRUE(finite);
    EXPECT_TRUE(written);
  }
}

}  // namespace
}  // namespace yewwrapper_test
