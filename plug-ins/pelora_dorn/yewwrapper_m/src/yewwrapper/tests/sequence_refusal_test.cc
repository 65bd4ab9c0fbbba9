// Descriptions the sequence family refuses at load: tensor counts below what a type reads,
// inputs whose extents the operators would read past, recurrent settings that disagree with the
// weight blobs; and the types this backend loads but cannot run.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <string>

#include "sequence_support.h"

namespace yewwrapper_test {
namespace {

// Builds one layer entry of text format. The name is fixed to l, which is the name the weight blob
// is attached to below, so a description can hold only one layer that takes weights.
std::string layer(const std::string &type, const std::vector<std::string> &bottoms,
                  const std::vector<std::string> &tops, const std::string &extra = "") {
  std::string text = "layer { name: \"l\" type: \"" + type + "\" ";
  for (const std::string &b : bottoms) text += "bottom: \"" + b + "\" ";
  for (const std::string &t : tops) text += "top: \"" + t + "\" ";
  return text + extra + " }";
}

const char *const kImpl = "yewwrapper_m/src/yewwrapper/netmodelimpl.pb";

// Rebuilds a log line exactly as it is expected on stderr, version included. The message brings
// its own newline, so two results can be joined to demand two consecutive lines. The pinned source
// positions must follow when the named sources shift.
std::string logText(const char *source, int line, const std::string &message) {
  return std::string("[YEWWrapper ") + getVersion() + "][" + source + ":" + std::to_string(line) +
         "]" + message;
}

// Each description differs from a loadable one in the point its label names, and two exact fits
// with status 0 show that the checks do not refuse too much. The GRU numbers follow 3HI + 3HH +
// 6H: I 3 and H 2 need 18 + 12 + 12 = 42, twice that when bidirectional, while a blob made for H 3
// holds 27 + 27 + 18 = 72. The SLLSTM case needs 16 + 8 + 32 = 56 values and gets 54.
TEST(SequenceRefusal, BadDescriptionsFailTheLoad) {
  const std::string img = shape("a", 1, 3, 4, 5), img2 = shape("b", 1, 3, 4, 5);
  struct Case {
    const char *label;
    std::string text;
    // An empty vector means that no blob is added at all, so such a case must be settled by the
    // description alone.
    std::vector<float> weights;  // one blob for the layer, when given
    // The two kinds of refusal stay apart: a failed parameter check throws and brings its own
    // status, while the pinned weight count mismatches make the load return false. 0 stands for a
    // load that succeeds.
    int status;                  // the check_error status; -1 for a load that returns false
    // An empty string pins nothing, and then the status alone decides.
    std::string log;             // a line the refusal writes, when the case pins one
  } cases[] = {
      {"CTC without its third top", shape("p", 3, 2, 4, 1) + layer("CTC", {"p"}, {"x", "y"}), {},
       7, ""},
      {"CTC with scores of other steps",
       shape("i", 3, 2, 1, 1) + shape("p", 4, 2, 5, 1) + layer("CTC", {"i", "p"}, {"x", "y", "z"}),
       {}, 7, ""},
      {"GridSample3D without its grid",
       shape("v", 1, 2, 2, 2) + layer("GridSample3D", {"v"}, {"o"},
                                      "grid_sample_3d_param { output_channel: 1 }"),
       {}, 7, ""},
      {"GridSample3D with a grid of pairs",
       shape("v", 1, 2, 2, 2) + shape("g", 1, 1, 4, 2) +
           layer("GridSample3D", {"v", "g"}, {"o"}, "grid_sample_3d_param { output_channel: 1 }"),
       {}, 7, ""},
      {"GridSample3D without output channels",
       shape("v", 1, 2, 2, 2) + shape("g", 1, 1, 4, 3) +
           layer("GridSample3D", {"v", "g"}, {"o"}, "grid_sample_3d_param { output_channel: 0 }"),
       {}, 7, ""},
      {"AdaptiveBilateralSliceApply without its fifth bottom",
       img + layer("AdaptiveBilateralSliceApply", {"a", "a", "a", "a"}, {"o"}), {}, 7, ""},
      {"BilinearSample with a 3-channel grid",
       shape("g", 1, 3, 4, 5) + img + layer("BilinearSample", {"g", "a"}, {"o"}), {}, 7, ""},
      {"BilinearSample with a grid of another batch",
       shape("g", 2, 2, 4, 5) + img + layer("BilinearSample", {"g", "a"}, {"o"}), {}, 7, ""},
      {"BilinearSample exact fit", shape("g", 1, 2, 4, 5) + img +
                                       layer("BilinearSample", {"g", "a"}, {"o"}), {}, 0, ""},
      {"Correlation1D over inputs of two shapes",
       img + shape("b", 1, 3, 4, 6) +
           layer("Correlation1D", {"a", "b"}, {"o"},
                 "correlation_param { kernel_size: 1 pad: 1 max_displacement: 1 }"),
       {}, 7, ""},
      {"Correlation1D with an even kernel",
       img + img2 + layer("Correlation1D", {"a", "b"}, {"o"},
                          "correlation_param { kernel_size: 2 pad: 2 max_displacement: 1 }"),
       {}, 7, ""},
      {"Correlation2d with a negative group count",
       img + img2 + layer("Correlation2d", {"a", "b"}, {"o"}, "correlation2d_param { groups: 0 }"),
       {}, 7, ""},
      {"BackwardWarp with a 3-channel flow",
       img + shape("f", 1, 3, 4, 5) + layer("BackwardWarp", {"a", "f"}, {"o"}), {}, 7,
       logText("yewwrapper_m/src/yewwrapper/x86_arm/parameters/backwardwarp_x86_arm_param", 24,
               "The 2nd input Flow should have 2 channels: x-flow and y-flow\n") +
           logText("yewwrapper_m/src/yewwrapper/x86_arm/parameters/backwardwarp_x86_arm_param", 25,
                   "yew check failed, 7\n")},
      {"BackwardWarp with a flow of another batch",
       img + shape("f", 2, 2, 4, 5) + layer("BackwardWarp", {"a", "f"}, {"o"}), {}, 7,
       logText("yewwrapper_m/src/yewwrapper/x86_arm/parameters/backwardwarp_x86_arm_param", 20,
               "Num of the inputs should be the same\n")},
      {"ForwardWarp with one top",
       img + shape("f", 1, 2, 4, 5) + layer("ForwardWarp", {"a", "f", "a", "f"}, {"o"}), {}, 7,
       logText("yewwrapper_m/src/yewwrapper/x86_arm/parameters/forwardwarp_x86_arm_param", 11,
               "yew check failed, 7\n")},
      {"ForwardWarp with a second image of fewer channels",
       img + shape("f", 1, 2, 4, 5) + shape("c", 1, 1, 4, 5) +
           layer("ForwardWarp", {"a", "f", "c", "f"}, {"o", "w"}),
       {}, 7, ""},
      {"GRU without a hidden size",
       shape("x", 2, 1, 1, 3) + layer("GRU", {"x"}, {"y"}, "gru_param { hidden_size: 0 }"), {}, 7,
       ""},
      {"GRU whose blob holds another hidden size",
       shape("x", 2, 1, 1, 3) + layer("GRU", {"x"}, {"y"}, "gru_param { hidden_size: 2 }"),
       std::vector<float>(3 * 3 * 3 + 3 * 3 * 3 + 6 * 3), -1,
       logText(kImpl, 219, "Model given: 72, but required: 42 l\n")},
      {"GRU exact fit",
       shape("x", 2, 1, 1, 3) + layer("GRU", {"x"}, {"y"}, "gru_param { hidden_size: 2 }"),
       std::vector<float>(42), 0, ""},
      {"bidirectional GRU given one direction's weights",
       shape("x", 2, 1, 1, 3) +
           layer("GRU", {"x"}, {"y"}, "gru_param { hidden_size: 2 bidirectional: true }"),
       std::vector<float>(42), -1, logText(kImpl, 219, "Model given: 42, but required: 84 l\n")},
      {"SLLSTM whose blob is one gate block short",
       shape("x", 2, 1, 4, 1) + layer("SLLSTM", {"x"}, {"y"}, "recurrent_param { num_output: 2 }"),
       std::vector<float>(4 * 2 * 2 + 4 * 2 + 4 * 2 * 4 - 2), -1, ""},
      {"SLGRNN over an input wider than one",
       shape("x", 2, 1, 4, 2) + layer("SLGRNN", {"x"}, {"y"}, "recurrent_param { num_output: 2 }"),
       {}, 9, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    caffe::NetParameter net;
    // The text must parse, or the case would fail on its own syntax instead of on the check it is
    // meant to reach. This ASSERT stands before the capture starts, so leaving early cannot keep
    // stderr captured.
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.text, &net)) << c.text;
    if (!c.weights.empty()) addBlob(net, "l", c.weights);
    LayerNetRun run;
    // Stays 0 only if the load returns true without throwing, which is what the exact fits expect.
    int status = 0;
    testing::internal::CaptureStderr();
    try {
      if (!run.load(net)) status = -1;
    } catch (const check_error &e) {
      status = e.status;
    }
    // Ends the capture on every route through the try block, since googletest allows one stderr
    // capture at a time and the next case starts its own. The text is also printed when an
    // expectation fails.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << err;
    // A substring search, so other output may surround the pinned text, but the pinned lines must
    // follow each other directly.
    if (!c.log.empty()) { EXPECT_NE(err.find(c.log), std::string::npos) << err; }
  }
}

// Here the description is valid and the load has to succeed; the refusal comes only when the net
// is prepared to run. AdaptiveBilateralSliceApply shows the difference: with four bottoms the test
// above expects a failed load, with five it loads and is stopped here.
TEST(SequenceRefusal, TypesThatComputeNothingLoadButDoNotRun) {
  const std::string img = shape("a", 1, 3, 4, 5);
  const std::string cases[] = {
      img + shape("b", 1, 3, 4, 5) +
          layer("Correlation", {"a", "b"}, {"o"},
                "correlation_param { kernel_size: 1 pad: 1 max_displacement: 1 }"),
      img + shape("b", 1, 3, 4, 5) + layer("BTCostVolume", {"a", "b"}, {"o"}),
      shape("guide", 1, 1, 4, 5) + shape("grid", 1, 12, 2, 2) + img +
          layer("BilateralSliceApply", {"guide", "grid", "a"}, {"o"},
                "bilateral_slice_apply_param { coefficient_len: 12 }"),
      img + layer("AdaptiveBilateralSliceApply", {"a", "a", "a", "a", "a"}, {"o"}),
  };
  for (const std::string &text : cases) {
    SCOPED_TRACE(text);
    caffe::NetParameter net;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &net));
    // Declared before the Net, which is given a bare pointer to it: locals are destroyed in
    // reverse order, so the model outlives its user.
    std::unique_ptr<NetModel> model(NetModel::create(NetModelOptions{}));
    ASSERT_TRUE(model->load(net, net));
    Net run;
    testing::internal::CaptureStderr();
    // reshape is called only if init succeeds, so the type may be refused at either step; the
    // message checked below is the same for both.
    const bool ready = run.init(model.get()) && run.reshape();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ready);
    EXPECT_NE(err.find("cannot run on this backend"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace yewwrapper_test
