/*
 * Holds the fully connected layer's 8-bit weight settings and turns its float weights and bias
 * into what that mode stores. Either parser, for a ParamMap or a caffe message, runs the base's
 * parsing first and then picks one of the weight tensor's quantisation setters by which keys are
 * present. initWeights changes the bias tensor's type for 8-bit weights, and setWeights later
 * splits one float array into weights and bias. The bias levels depend on both the weight scale
 * and the scale of bottoms[0], so both must be in place when setWeights runs. Weights of another
 * type go through the base alone.
 */
#include "x86_arm/parameters/inner_product_x86_arm_param.h"

#include <cmath>
#include <vector>

#include "caffe_full.pb.h"

namespace hpc {
namespace yewwrapper {

FCParameterX86_ARM::~FCParameterX86_ARM() = default;

// The bias type changes only for ELEM_UINT8 weights, the one case in which setWeights fills the
// bias itself, with int32_t levels; otherwise the base's choice stands.
void FCParameterX86_ARM::initWeights() {
  FCParameterBase::initWeights();
  if (weights.getDataType() == ELEM_UINT8) bias.data_type = 31;
}

// Chooses the setter by how complete the keys are: all four give full parameters, step with
// zero_point gives a scale, and a full range without that pair gives a range. With step 0.5 and
// zero_point 10 but no range_max, the result is setQuantScale(0.5, 10), and a range_min on its own
// has no effect.
void FCParameterX86_ARM::parseParamMap(const ParamMap &map) {
  FCParameterBase::parseParamMap(map);
  const ParamMap q = map.child("inner_product_param").child("quantize_param");
  float step = 1, rangeMin = 0, rangeMax = 255;
  uint32_t zeroPoint = 0;
  // The reads stop at the first missing key of the four.
  const bool hasStep = q.getFloat("step", step);
  const bool hasZero = hasStep && q.getUInt("zero_point", zeroPoint);
  const bool hasMin = hasZero && q.getFloat("range_min", rangeMin);
  const bool hasMax = hasMin && q.getFloat("range_max", rangeMax);
  // Keeps the low 8 bits, so a zero_point of 300 becomes 44 rather than being clamped to 255.
  const uint8_t zero = static_cast<uint8_t>(zeroPoint & 0xff);
  if (hasMax) {
    weights.setQuantParams(step, rangeMin, rangeMax, zero);
  } else if (hasStep && hasZero) {
    weights.setQuantScale(step, zero);
  } else {
    // The chained reads above stop early when step or zero_point is missing, so the range keys may
    // not have been looked up yet and are read again here into their own variables.
    float lo = 0, hi = 255;
    if (q.getFloat("range_min", lo) && q.getFloat("range_max", hi)) {
      bool adjust = false;
      // The result is ignored because adjust_range is optional; adjust starts as false for a map
      // without it.
      q.getBool("adjust_range", adjust);
      weights.setQuantRange(lo, hi, adjust);
    } else {
      // Reached without a full range and without the step and zero_point pair. A step found on its
      // own is still used: step 0.5 alone gives (0.5, 0, 255, 0).
      weights.setQuantParams(step, rangeMin, rangeMax, zero);
    }
  }
}

// Works from the presence flags of the message. Step with zero_point is tested ahead of the range,
// so a message with those two and only range_min takes the scale. adjust_range is passed without a
// presence test, so an unset field gives its protobuf default.
void FCParameterX86_ARM::parseCaffe(const caffe::LayerParameter &layer) {
  FCParameterBase::parseCaffe(layer);
  const caffe::QuantizeParameter &q = layer.inner_product_param().quantize_param();
  if (q.has_step() && q.has_range_min() && q.has_range_max() && q.has_zero_point())
    weights.setQuantParams(1, 0, 255, 0);
  else if (q.has_step() && q.has_zero_point())
    weights.setQuantScale(q.step(), static_cast<uint8_t>(q.zero_point()));
  else if (q.has_range_min() && q.has_range_max())
    weights.setQuantRange(q.range_min(), q.range_max(), q.adjust_range());
  else
    weights.setQuantParams(1, 0, 255, 0);
}

int32_t quantizedBias(float b, float weightScale, float inputScale) {
  // Both divisions are done in float, and only the quotient is widened for rounding. For example,
  // 0.3 / 0.5 / 0.25 is about 2.4 and gives 2, while 1 / 0.5 / 0.25 gives 8.
  const double v = std::round(static_cast<double>(b / weightScale / inputScale));
  // NaN must be caught first: it fails both range tests below and would reach the cast, which is
  // undefined for it. It comes from 0 / 0, whereas a non-zero bias over a zero scale is infinite
  // and saturates instead.
  if (std::isnan(v)) return 0;
  // The limits are tested in double, which holds both exactly, because casting a value outside the
  // int32_t range is undefined.
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// For 8-bit weights, data must hold weights.getCount() floats, followed by num_output bias floats
// when bias_term is set. With 12 weights and 3 outputs, the weights are data[0] to data[11] and
// the bias is data[12] to data[14].
void FCParameterX86_ARM::setWeights(const float *data) {
  if (weights.getDataType() != ELEM_UINT8) {
    FCParameterBase::setWeights(data);
    return;
  }
  weights.setFloatMemoryData(data);
  // Without a bias term the bias tensor is cleared rather than left as it was, and nothing past
  // the weights is read from data.
  if (!bias_term) {
    bias.zeroMemory();
    return;
  }
  const float *b = data + weights.getCount();
  // Each level is the bias in units of weight scale times input scale. bottoms[0] is dereferenced
  // for every output, so the input must be wired up before this call.
  std::vector<int32_t> levels(static_cast<size_t>(num_output));
  for (int32_t i = 0; i < num_output; ++i)
    levels[static_cast<size_t>(i)] = quantizedBias(b[i], weights.quant.scale, bottoms[0]->quant.scale);
  bias.setMemoryData(levels.data());
}

}  // namespace yewwrapper
}  // namespace hpc
