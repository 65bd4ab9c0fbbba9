/*
 * Turns an eltwise description into a mode and a float tensor with one coefficient per bottom.
 * Both parsers start from all ones, overwrite them only for SUM, and finish in storeCoefficients,
 * so MAX and PROD also carry a full set of ones. Shape inference compares the stored count with
 * the actual bottoms and rebuilds the ones when they differ, then shapes the top.
 */
#include "parameters/eltwise_base_param.h"

#include <algorithm>
#include <cstdint>

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/activation_common.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kEltwiseSource[] = "yewwrapper_m/src/yewwrapper/parameters/eltwise_base_param";
const char kPerBottom[] = "Eltwise layer takes one coefficient per bottom.\n";
}  // namespace

void EltwiseParameterBase::initWeights() { initWeightTensor(coefficients); }

void EltwiseParameterBase::parseParamMap(const ParamMap &layer) {
  constexpr int kMessageLine = 94;
  constexpr int kMessageLine2 = 108;
  const size_t n = layer.count("bottom");
  std::vector<float> coeff(n, 1.0f);
  ParamMap m;
  std::string operation = "SUM";
  const bool hasMap = layer.getMap("eltwise_param", m);
  if (hasMap) m.getString("operation", operation);
  if (operation == "SUM") {
    mode = SUM;
    const size_t given = hasMap ? m.count("coeff") : 0;
    // A count mismatch is only reported. Parsing goes on, and the loop bounds below cope with
    // either excess.
    if (given && given != n) logLine(stderr, kEltwiseSource, kMessageLine, kPerBottom);
    // Bounded by both counts: three bottoms with coefficients 2 and 3 give {2, 3, 1}, and surplus
    // coefficients are ignored.
    for (size_t i = 0; i < n && i < given; ++i) m.getFloatAt("coeff", i, coeff[i]);
  } else if (operation == "MAX") {
    mode = MAX;
  } else if (operation == "PROD") {
    mode = PROD;
  } else {
    logLine(stderr, kEltwiseSource, kMessageLine2, "Unsupported eltwise operation mode.\n");
    // Falls back to a sum with every coefficient at 1, since the given ones are not read on this
    // path.
    mode = SUM;
  }
  storeCoefficients(coeff);
}

void EltwiseParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  constexpr int kMessageLine = 42;
  constexpr int kMessageLine2 = 56;
  const size_t n = static_cast<size_t>(layer.bottom_size());
  std::vector<float> coeff(n, 1.0f);
  const caffe::EltwiseParameter &p = layer.eltwise_param();
  switch (p.operation()) {
    case caffe::EltwiseParameter::SUM: {
      mode = SUM;
      const size_t given = static_cast<size_t>(p.coeff_size());
      if (given && given != n) logLine(stderr, kEltwiseSource, kMessageLine, kPerBottom);
      // The same double bound as in parseParamMap, so missing entries stay 1.
      for (size_t i = 0; i < std::min(n, given); ++i) coeff[i] = p.coeff(static_cast<int>(i));
      break;
    }
    case caffe::EltwiseParameter::MAX:
      mode = MAX;
      break;
    case caffe::EltwiseParameter::PROD:
      mode = PROD;
      break;
    default:
      logLine(stderr, kEltwiseSource, kMessageLine2,
              "Eltwise operation mode: %d is not suppored.\n", static_cast<int>(p.operation()));
      mode = SUM;
  }
  storeCoefficients(coeff);
}

void EltwiseParameterBase::storeCoefficients(const std::vector<float> &values) {
  if (values.empty()) return;  // no bottoms: refused at shape inference
  // Floats whatever the model's element type: the operator reads them as floats.
  coefficients.setShape1d(ELEM_FLOAT32, static_cast<int64_t>(values.size()));
  // Storage is sized from the shape just set, so the order is shape, allocate, copy.
  coefficients.allocate();
  coefficients.setFloatMemoryData(values.data());
}

void EltwiseParameterBase::inferShape() {
  // Leaving here skips both the default coefficients and the top's shape. Past this point,
  // coefficients parsed for another number of bottoms are replaced by ones, not padded.
  if (!hasBlobs(*this, 1, SIZE_MAX, 1)) return;
  // Unparsed (no description read): the defaults, one coefficient of 1 per bottom.
  if (coefficients.getCount() != static_cast<int64_t>(bottoms.size()))
    storeCoefficients(std::vector<float>(bottoms.size(), 1.0f));
  copyTopShape(*this);
}

}  // namespace yewwrapper
}  // namespace hpc
