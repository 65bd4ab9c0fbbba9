// The host and simulator backend models: options, the convolution-algorithm cache string and the
// quantisation records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hexagon/simulator/simmemory.h"
#include "hexagon/simulator/simmodel.h"
#include "model_support.h"
#include "stream_support.h"
#include "x86_arm/cpumemory.h"

namespace {

using namespace hpc::yewwrapper;
using namespace yewwrapper_test;

// Checks how the host and simulator models settle their options, how one algorithm byte per
// convolution is saved to and restored from a string, and how quantisation entries reach tensors.
// Nets are parsed from short text, loaded, and then inspected through the model's own lists and
// lookups. Expected quantisation records come from literals or from the tensor setters called
// directly by viaScale and viaRange. Captured stderr is compared whole, so a changed path, number
// or wording in a log call fails a row here.
const char kCpu[] = "yewwrapper_m/src/yewwrapper/x86_arm/cpumodel";
const char kSim[] = "yewwrapper_m/src/yewwrapper/hexagon/simulator/simmodel";

// The constructor overrides part of what the caller asks for: ELEM_UINT8 and CHANNEL_BLOCKED4 come
// back as ELEM_FLOAT32 and PLAIN. A context parameter of 0 is raised to 1, which also becomes the
// thread count, while 4 is kept as 4.
TEST(HostModel, ForcedOptions) {
  X86ARMModel model(NetModelOptions{ELEM_UINT8, 1, 0, CHANNEL_BLOCKED4});
  EXPECT_EQ(model.options.elemType, ELEM_FLOAT32);
  EXPECT_EQ(model.options.dataOrder, PLAIN);
  EXPECT_EQ(model.options.contextParam, 1);
  ASSERT_TRUE(model.context);
  EXPECT_EQ(model.context->threads, 1);
  EXPECT_EQ(model.freeOriginalWeights, 0);
  EXPECT_EQ(model.algorithmPolicy, 2);
  EXPECT_EQ(model.convolutionAlgorithm, -1);
  X86ARMModel four(NetModelOptions{ELEM_FLOAT32, 1, 4, PLAIN});
  EXPECT_EQ(four.context->threads, 4);
  // The caller owns the object createMemory returns, hence the unique_ptr.
  std::unique_ptr<Memory> memory(model.createMemory(0));
  EXPECT_TRUE(dynamic_cast<CPUMemory *>(memory.get()));
  // Type names are matched with their case: nets in the next test load 'ReLU', while 'relu' finds
  // nothing and gives null rather than an error.
  EXPECT_EQ(model.createLayer("relu", 0), nullptr);
  EXPECT_EQ(model.createLayerParameter("relu", 0), nullptr);
}

// The ReLU between the convolutions shows that other layers take no byte in the algorithm string:
// four layers, but three algorithms.
std::string threeConvolutions() {
  return "input: 'data' input_dim: [1, 1, 2, 2] "
         "layer { name: 'c0' type: 'Convolution' bottom: 'data' top: 'a' blobs { data: [1, 2] } } "
         "layer { name: 'r' type: 'ReLU' bottom: 'a' top: 'a' } "
         "layer { name: 'c1' type: 'Convolution' bottom: 'a' top: 'b' blobs { data: [1, 2] } } "
         "layer { name: 'c2' type: 'Convolution' bottom: 'b' top: 'c' blobs { data: [1, 2] } }";
}

// Collects the algorithms in layer order, the same order as the bytes after the header. The cast
// gives null for layers that are not convolutions, and those are skipped.
std::vector<int> algorithms(const NetModelImpl &model) {
  std::vector<int> out;
  for (LayerParameter *p : model.layerParams)
    if (auto *c = dynamic_cast<ConvolutionParameterX86 *>(p)) out.push_back(c->algorithm);
  return out;
}

TEST(AlgorithmString, WrittenAfterLoadAndReadBeforePreparation) {
  const caffe::NetParameter net = parseNet(threeConvolutions());
  // Recording convolutions keep the algorithms the model hands them: nothing re-chooses.
  RecordingModel first;
  // One setting reaches all three convolutions, so the string ends in 03 03 03.
  first.setConvolutionAlgorithm(3);
  ASSERT_TRUE(first.load(net, net));
  // The explicit length is needed because byte 2 is zero: built from the bare literal, the string
  // would stop after two bytes. Seven is the 4-byte header plus one byte per convolution.
  EXPECT_EQ(first.getAlgorithmString(), std::string("\x07\x09\x00\x10\x03\x03\x03", 7));
  // A net without convolutions still writes the header, so the result is 4 bytes and not empty.
  X86ARMModel none(NetModelOptions{});
  const caffe::NetParameter plain = parseNet(
      "input: 'data' input_dim: [1, 1, 1, 1] layer { name: 'r' type: 'ReLU' bottom: 'data' }");
  ASSERT_TRUE(none.load(plain, plain));
  EXPECT_EQ(none.getAlgorithmString(), std::string("\x07\x09\x00\x10", 4));

  const std::string header("\x07\x09\x00\x10", 4);
  // A cache shorter than the 4-byte header is ignored silently. A longer one needs version 7, 9,
  // magic 0x10 and exactly 4 + 3 bytes; otherwise one line is logged and all algorithms stay at
  // -1, with no partial use. Bytes are taken as signed, so 0x80 gives -128 and 0xff gives -1, the
  // same as no choice, and magic 0x90 is printed sign-extended as 0xffffff90.
  struct Row {
    const char *label;
    std::string cache;
    std::vector<int> algorithms;
    std::string error;
  } rows[] = {
      {"empty", "", {-1, -1, -1}, ""},
      {"three bytes", std::string("\x07\x09\x00", 3), {-1, -1, -1}, ""},
      {"three algorithms", header + std::string("\x02\x06\xff", 3), {2, 6, -1}, ""},
      {"byte 2 is not read", std::string("\x07\x09\x55\x10\x01\x7f\x80", 7), {1, 127, -128}, ""},
      {"wrong minor",
       std::string("\x07\x08\x00\x10\x01\x01\x01", 7),
       {-1, -1, -1},
       logText(kCpu, 151, "Invalid version: 7, 8 <> 7, 9\n")},
      {"wrong major",
       std::string("\x08\x09\x00\x10\x01\x01\x01", 7),
       {-1, -1, -1},
       logText(kCpu, 151, "Invalid version: 8, 9 <> 7, 9\n")},
      {"wrong magic",
       std::string("\x07\x09\x00\x11\x01\x01\x01", 7),
       {-1, -1, -1},
       logText(kCpu, 156, "Invalid magic number of algorithm string: 0x11 vs 0x10\n")},
      {"magic with the high bit",
       std::string("\x07\x09\x00\x90\x01\x01\x01", 7),
       {-1, -1, -1},
       logText(kCpu, 156, "Invalid magic number of algorithm string: 0xffffff90 vs 0x10\n")},
      {"one byte too many",
       header + std::string("\x01\x01\x01\x01", 4),
       {-1, -1, -1},
       logText(kCpu, 160,
               "Invalid length of algorithm string: 8, the number of convolutions: 3\n")},
      {"one byte short",
       header + std::string("\x01\x01", 2),
       {-1, -1, -1},
       logText(kCpu, 160,
               "Invalid length of algorithm string: 6, the number of convolutions: 3\n")},
      {"header only",
       header,
       {-1, -1, -1},
       logText(kCpu, 160,
               "Invalid length of algorithm string: 4, the number of convolutions: 3\n")},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    RecordingModel model;
    // Has to come before load, because the string is checked and handed to the convolutions during
    // loading.
    model.setAlgorithmString(row.cache);
    testing::internal::CaptureStderr();
    // A refused cache is not a load failure: the rows with an error line must load as well.
    ASSERT_TRUE(model.load(net, net));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.error);
    EXPECT_EQ(algorithms(model), row.algorithms);
    // Only accepted caches with a full set of three algorithms can be compared. Byte 2 is written
    // as 0 whatever was read, so 0x55 in the input is expected back as 0.
    if (row.error.empty() && row.cache.size() == 7) {
      std::string back = row.cache;
      back[2] = 0;
      EXPECT_EQ(model.getAlgorithmString(), back);  // the string round-trips
    }
  }
}

struct Quant {
  float scale, min, max;
  int zero;
};

Quant quantOf(const Tensor &t) {
  return {t.quant.scale, t.quant.min, t.quant.max, t.quant.zero_point};
}

// Floats are compared within a few units in the last place, the zero point exactly. Non-fatal
// checks let one run report every differing field.
void expectQuant(const Tensor &t, const Quant &q) {
  EXPECT_FLOAT_EQ(t.quant.scale, q.scale);
  EXPECT_FLOAT_EQ(t.quant.min, q.min);
  EXPECT_FLOAT_EQ(t.quant.max, q.max);
  EXPECT_EQ(t.quant.zero_point, q.zero);
}

// Uses the tensor's own setter as the reference, so the rows test which setter and arguments a
// loader picks, not the arithmetic inside it. The uint8_t parameter limits the zero point to
// 0..255.
Quant viaScale(float step, uint8_t zero) {
  Tensor t;
  t.setQuantScale(step, zero);
  return quantOf(t);
}

// The same kind of reference for entries that give a range; adjust is passed through because it
// belongs to the entry being tested.
Quant viaRange(float lo, float hi, bool adjust) {
  Tensor t;
  t.setQuantRange(lo, hi, adjust);
  return quantOf(t);
}

// Runs each entry through both loaders, the schema message and the text map, and expects one
// record from both. A complete entry is stored as given, step with zero point goes by scale, and a
// range alone goes by range. Zero point 300 is cut to its low byte, 300 - 256 = 44. An empty entry
// still writes a record: scale 1, range 0 to 255, zero point 0.
TEST(Quantization, CaffeEntriesAndTextEntriesGiveTheSameRecords) {
  registerTestTypes();
  struct Row {
    const char *label;
    std::string caffeEntry, mapEntry;  // one "bottom" entry
    Quant want;
  } rows[] = {
      {"all four given",
       "step: 0.5 range_min: -2 range_max: 3 zero_point: 7",
       "step: 0.5 range_min: -2 range_max: 3 zero_point: 7",
       {0.5f, -2, 3, 7}},
      {"step and zero point", "step: 0.25 zero_point: 4", "step: 0.25 zero_point: 4",
       viaScale(0.25f, 4)},
      {"range with adjust", "range_min: -1 range_max: 1 adjust_range: true",
       "range_min: -1 range_max: 1 adjust_range: true", viaRange(-1, 1, true)},
      {"range without adjust", "range_min: 0.5 range_max: 2", "range_min: 0.5 range_max: 2",
       viaRange(0.5f, 2, false)},
      {"zero point keeps its low byte", "step: 2 zero_point: 300", "step: 2 zero_point: 300",
       viaScale(2, 44)},
      {"nothing given", "", "", {1, 0, 255, 0}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    X86ARMModel fromCaffe(NetModelOptions{});
    const caffe::NetParameter net = parseNet(
        "input: 'data' input_dim: [1, 1, 1, 1] layer { name: 'l' type: 'Record' bottom: 'data' "
        "top: 'out' quantize_param { type: 'bottom' " +
        row.caffeEntry + " } }");
    ASSERT_TRUE(fromCaffe.load(net, net));
    // The entry is of type 'bottom', so its record lands on the layer's input tensor, not on
    // 'out'.
    expectQuant(*fromCaffe.findBlob("data"), row.want);
    X86ARMModel fromMap(NetModelOptions{});
    MemoryInputStream text(
        "input: data input_dim: 1 input_dim: 1 input_dim: 1 input_dim: 1 "
        "layer { name: l type: Record bottom: data top: out quantize_param { type: bottom " +
        row.mapEntry + " } }");
    // The layer in this net brings no weights, so an empty weight stream is enough for the load to
    // succeed.
    MemoryInputStream noWeights("");
    ASSERT_TRUE(fromMap.load(text, noWeights));
    expectQuant(*fromMap.findBlob("data"), row.want);
  }
}

// Bottoms and tops are counted separately, whatever the order of the entries. Steps 1 and 2 go to
// a and b although a 'top' entry comes first and a 'weights' entry stands between them. The
// surplus entries with step 8 are dropped and do not overwrite earlier records.
TEST(Quantization, EntriesAreDealtToBottomsThenTopsInTurn) {
  registerTestTypes();
  X86ARMModel model(NetModelOptions{});
  const caffe::NetParameter net = parseNet(
      "input: 'a' input: 'b' input_dim: [1, 1, 1, 1, 1, 1, 1, 1] "
      "layer { name: 'l' type: 'Record' bottom: 'a' bottom: 'b' top: 't' "
      "  quantize_param { type: 'top' step: 3 zero_point: 0 } "
      "  quantize_param { type: 'bottom' step: 1 zero_point: 1 } "
      "  quantize_param { type: 'weights' step: 9 zero_point: 9 } "
      "  quantize_param { type: 'bottom' step: 2 zero_point: 2 } "
      "  quantize_param { type: 'bottom' step: 8 zero_point: 8 } "  // no third bottom
      "  quantize_param { type: 'top' step: 8 zero_point: 8 } }");
  ASSERT_TRUE(model.load(net, net));
  expectQuant(*model.findBlob("a"), viaScale(1, 1));
  expectQuant(*model.findBlob("b"), viaScale(2, 2));
  expectQuant(*model.findBlob("t"), viaScale(3, 0));
}

TEST(Quantization, TextWalkEndsAtAValueThatIsNotABlock) {
  registerTestTypes();
  // Both backends must behave alike here; only the path and number in the log line differ.
  for (const bool simulator : {false, true}) {
    SCOPED_TRACE(simulator ? "simulator" : "host");
    std::unique_ptr<NetModelImpl> model;
    if (simulator)
      model.reset(new SimulatorModel(NetModelOptions{}));
    else
      model.reset(new X86ARMModel(NetModelOptions{}));
    LayerParameter param;
    Tensor a, b, untouched;
    // Two bottoms tell stopping from skipping: if the walk merely skipped the scalar 7, b would
    // receive step 5. It must instead keep the zeros of a fresh tensor.
    param.bottoms = {&a, &b};
    param.tops = {&untouched};
    MemoryInputStream in(
        "quantize_param { type: bottom step: 4 zero_point: 1 } quantize_param: 7 "
        "quantize_param { type: bottom step: 5 zero_point: 1 }");
    ParamTree tree;
    ASSERT_TRUE(tree.parse(in));
    testing::internal::CaptureStderr();
    model->applyQuantizationMap(&param, ParamMap(&tree));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              logText(simulator ? kSim : kCpu, simulator ? 78 : 213, "layer is not a map type\n"));
    expectQuant(a, viaScale(4, 1));
    expectQuant(b, Quant{0, 0, 0, 0});
    // A layer block without quantisation entries changes nothing.
    ParamTree empty;
    model->applyQuantizationMap(&param, ParamMap(&empty));
    expectQuant(untouched, Quant{0, 0, 0, 0});
  }
}

// The simulator forces ELEM_UINT8 where the host forces ELEM_FLOAT32. It keeps contextParam at 3,
// yet its context holds 1, so the context does not follow the parameter. Its algorithm string is
// empty, without even the header the host writes.
TEST(SimulatorModel, CreatesNoLayers) {
  SimulatorModel model(NetModelOptions{ELEM_FLOAT32, 16, 3, CHANNEL_BLOCKED4});
  EXPECT_EQ(model.options.elemType, ELEM_UINT8);
  EXPECT_EQ(model.options.dataOrder, PLAIN);
  EXPECT_EQ(model.options.contextParam, 3);
  ASSERT_TRUE(model.context);
  EXPECT_EQ(*model.context, 1);
  EXPECT_EQ(model.getAlgorithmString(), "");
  std::unique_ptr<Memory> memory(model.createMemory(1));
  EXPECT_TRUE(dynamic_cast<SimulatorMemory *>(memory.get()));
  // Correctly spelled names give null too, so the refusal does not depend on the type asked for.
  for (const char *type : {"ReLU", "Convolution", "Abs"}) {
    EXPECT_EQ(model.createLayer(type, 0), nullptr);
    EXPECT_EQ(model.createLayerParameter(type, 0), nullptr);
  }
  const caffe::NetParameter net = parseNet(
      "input: 'data' input_dim: [1, 1, 1, 1] "
      "layer { name: 'r' type: 'ReLU' bottom: 'data' top: 'data' }");
  testing::internal::CaptureStderr();
  // With no layer parameter to be had, loading stops at the first layer, and the message is the
  // loader's own one for unregistered types.
  EXPECT_FALSE(model.load(net, net));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            logText("yewwrapper_m/src/yewwrapper/netmodelimpl.pb", 132,
                    "layer type is not registered, which type and name are ReLU, r\n"));
}

}  // namespace
