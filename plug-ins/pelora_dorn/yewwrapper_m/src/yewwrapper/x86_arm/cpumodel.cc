/*
 * Runs a network on the host CPU through one operator-library context, which the constructor
 * creates and createLayerParameter hands to each parameter object. Layers and parameters are built
 * from the x86/ARM registry, and memory is plain host memory. Convolution algorithm choices travel
 * as a byte string: getAlgorithmString writes them out, and prepareLayers applies them before the
 * base class prepares the layers. Both walk the list from convolutions(), so a string fits only a
 * network with the same convolutions in the same order.
 */
#include "x86_arm/cpumodel.h"

#include "layer_registry.h"
#include "layers/layer.h"
#include "log.h"
#include "x86_arm/cpumemory.h"
#include "x86_arm/parameters/x86/convolution_x86_param.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/cpumodel";
constexpr unsigned char kMajor = 7, kMinor = 9, kMagic = 0x10;

// The base class is constructed from this adjusted copy, so a caller's element type and data order
// are overridden, and a contextParam of zero or less becomes 1.
NetModelOptions hostOptions(NetModelOptions o) {
  o.elemType = ELEM_FLOAT32;
  o.dataOrder = PLAIN;
  if (o.contextParam <= 0) o.contextParam = 1;
  return o;
}

}  // namespace

X86ARMModel::X86ARMModel(const NetModelOptions &opts) : NetModelImpl(hostOptions(opts)) {
  constexpr int kContextCreateLine = 78;
  freeOriginalWeights = 0;
  checkStatus(yew_x86_context_create(&context, options.contextParam), kSource, kContextCreateLine);
}

X86ARMModel::~X86ARMModel() {
  clear();  // the parameter objects go before the context they point to
  if (context) yew_x86_context_destroy(context);
}

Memory *X86ARMModel::createMemory(int) { return new CPUMemory(); }

Layer *X86ARMModel::createLayer(const std::string &type, int64_t key) {
  return layerFrom(LayerRegistry::instanceX86ARM(), type, key);
}

LayerParameter *X86ARMModel::createLayerParameter(const std::string &type, int64_t key) {
  return parameterFrom(LayerRegistry::instanceX86ARM(), type, key, context);
}

std::vector<ConvolutionParameterX86 *> X86ARMModel::convolutions() const {
  std::vector<ConvolutionParameterX86 *> out;
  for (LayerParameter *p : layerParams) {
    // The type name is compared first and the cast decides second, so a parameter needs both the
    // name and the x86 class to be listed.
    if (p->type != "Convolution") continue;
    if (auto *conv = dynamic_cast<ConvolutionParameterX86 *>(p)) out.push_back(conv);
  }
  return out;
}

// Two convolutions with algorithms 2 and 5 give the bytes 7, 9, 0, 0x10, 2, 5. Only the low eight
// bits are kept, and prepareLayers reads them back as signed: -1 is stored as 0xff and returns as
// -1, while values outside -128 to 127 do not survive the trip.
std::string X86ARMModel::getAlgorithmString() {
  const std::vector<ConvolutionParameterX86 *> convs = convolutions();
  std::string s;
  s.reserve(convs.size() + 8);
  s += static_cast<char>(kMajor);
  s += static_cast<char>(kMinor);
  s += '\0';
  s += static_cast<char>(kMagic);
  for (const ConvolutionParameterX86 *c : convs) s += static_cast<char>(c->algorithm & 0xff);
  return s;
}

void X86ARMModel::applyQuantization(LayerParameter *param, const caffe::LayerParameter &layer) {
  quantizeFromCaffe(param, layer);
}

void X86ARMModel::applyQuantizationMap(LayerParameter *param, const ParamMap &layer) {
  constexpr int kQuantizeFromMapLine = 213;
  quantizeFromMap(param, layer, kSource, kQuantizeFromMapLine);
}

// Every convolution first gets the model-wide settings, so these stay in force when the algorithm
// string is shorter than its four-byte header or is rejected with a log line. A rejected string
// does not stop preparation.
void X86ARMModel::prepareLayers() {
  constexpr int kMessageLine = 151;
  constexpr int kMessageLine2 = 156;
  constexpr int kMessageLine3 = 160;
  const std::vector<ConvolutionParameterX86 *> convs = convolutions();
  for (ConvolutionParameterX86 *c : convs) {
    c->algorithmPolicy = algorithmPolicy;
    c->algorithm = convolutionAlgorithm;
    c->freeOriginalWeights = freeOriginalWeights;
  }
  const std::string &s = algorithmString;
  if (s.size() >= 4) {
    const auto byte = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
    if (byte(0) != kMajor || byte(1) != kMinor) {
      logLine(stderr, kSource, kMessageLine, "Invalid version: %d, %d <> %d, %d\n", byte(0),
              byte(1), kMajor, kMinor);
    } else if (byte(3) != kMagic) {
      // The byte is sign-extended for the message, so 0x90 is printed as 0xffffff90.
      logLine(stderr, kSource, kMessageLine2,
              "Invalid magic number of algorithm string: 0x%x vs 0x10\n",
              static_cast<int>(static_cast<signed char>(s[3])));
    } else if (s.size() - 4 != convs.size()) {
      // The header takes four bytes, so a network with three convolutions needs a string of
      // exactly seven.
      logLine(stderr, kSource, kMessageLine3,
              "Invalid length of algorithm string: %zu, the number of convolutions: %zu\n",
              s.size(), convs.size());
    } else {
      for (size_t j = 0; j < convs.size(); ++j)
        convs[j]->algorithm = static_cast<signed char>(s[4 + j]);
    }
  }
  // Comes last so that the base preparation already sees the final algorithm of each convolution.
  NetModelImpl::prepareLayers();
}

}  // namespace yewwrapper
}  // namespace hpc
