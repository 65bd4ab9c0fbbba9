/*
 * Treats the input as a matrix, with the first three extents flattened into one input vector per
 * batch entry, and sizes weights and bias to match. The parsers only fill in fields; shape
 * inference validates them, allocates both tensors and places the outputs on the chosen axis.
 * Loading weights depends on that step, because the position of the bias in the data is taken from
 * the weight tensor's count.
 */
#include "parameters/fc_base_param.h"

#include "caffe_full.pb.h"
#include "layers/classifier_common.h"
#include "log.h"
#include "netmodelimpl.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr const char *kInnerProductSource = "yewwrapper_m/src/yewwrapper/parameters/fc_base_param";

const ParamField<FCParameterBase> kFCFields[] = {
    paramField("num_output", &FCParameterBase::num_output, int32_t{0}),
    paramField("axis", &FCParameterBase::axis, int32_t{1}),
    paramField("bias_term", &FCParameterBase::bias_term, uint8_t{1}),
};
}

FCParameterBase::~FCParameterBase() = default;

void FCParameterBase::initWeights() {
  initWeightTensor(weights);
  initWeightTensor(bias);
}

void FCParameterBase::parseParamMap(const ParamMap &map) {
  readSection(kFCFields, *this, map, "inner_product_param");
}

void FCParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copyFields(kFCFields, *this, layer.inner_product_param());
}

int64_t FCParameterBase::inputCount() const {
  const Tensor &in = *bottoms[0];
  // A 7 x 7 x 512 input gives 25088 values; the fourth extent is the batch and stays out.
  return extentOf(in, 0) * extentOf(in, 1) * extentOf(in, 2);
}

void FCParameterBase::inferShape() {
  constexpr int kTensorsLine = 30;
  constexpr int kMessageLine = 36;
  constexpr int kReshape2dLine = 40;
  constexpr int kReshape2dLine2 = 42;
  constexpr int kMessageLine2 = 49;
  requireWiring(bottoms, tops, 1, 1, kInnerProductSource, kTensorsLine);
  // Safe to call only after requireWiring, as inputCount dereferences bottom 0. The test below
  // checks num_output < 1 first to avoid dividing by zero, and divides the limit because k *
  // num_output could overflow.
  const int64_t k = inputCount();
  const Tensor &in = *bottoms[0];
  // A weight matrix past the description limit would only fail later, at allocation.
  if (num_output < 1 || k > kMaxTensorElements / num_output) {
    logLine(stderr, kInnerProductSource, kMessageLine, "Invalid num_output: %d for %lld inputs\n",
            num_output, static_cast<long long>(k));
    throw check_error{7};
  }
  checkStatus(weights.reshape2d(k, num_output), kInnerProductSource, kReshape2dLine);
  weights.allocate();
  checkStatus(bias.reshape2d(num_output, 1), kInnerProductSource, kReshape2dLine2);
  // Allocated even without a bias term, since setWeights then fills it with zeros.
  bias.allocate();
  Tensor *out = tops[0];
  const int64_t n = extentOf(in, 3);
  // With num_output 10 and a batch of 4, axis 1 gives (1, 1, 10, 4), axis 2 (1, 10, 1, 4) and axis
  // 3 (10, 1, 1, 4).
  switch (axis) {
    case 1: out->reshape4d(1, 1, num_output, n); break;
    case 2: out->reshape4d(1, num_output, 1, n); break;
    case 3: out->reshape4d(num_output, 1, 1, n); break;
    default:
      logLine(stderr, kInnerProductSource, kMessageLine2, "Invalid axis number: %d\n", axis);
      return;
  }
}

uint64_t FCParameterBase::weightSize() {
  // For 2048 inputs and 1000 outputs this is 2048000, or 2049000 with bias.
  return static_cast<uint64_t>(weights.getCount()) +
         (bias_term ? static_cast<uint64_t>(num_output) : 0);
}

void FCParameterBase::setWeights(const float *data) {
  // The data is one run, weights first and bias directly after, so it must hold weightSize()
  // floats.
  weights.setMemoryData(data);
  if (bias_term)
    bias.setMemoryData(data + weights.getCount());
  else
    bias.zeroMemory();
}

std::vector<std::vector<int64_t>> FCParameterBase::blobShapes() {
  // Guards the division below; a layer without outputs reports no blobs.
  if (num_output < 1) return {};
  // Outputs come first here, the reverse of the tensor's (inputs, outputs) extents. The input
  // count is recovered by division, so it is right only after inferShape.
  std::vector<std::vector<int64_t>> shapes = {{num_output, weights.getCount() / num_output}};
  if (bias_term) shapes.push_back({num_output});
  return shapes;
}

}  // namespace yewwrapper
}  // namespace hpc
