/*
 * Sets up a scaling layer whose factors come from a weight tensor or from a second bottom, with an
 * optional bias. Parsing gives the axis range, shape inference turns it into weight shapes, and
 * weightSize and setWeights then rely on those shapes. Inference must therefore run before weights
 * are counted or loaded.
 */
#include "parameters/scale_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/normalisation_common.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kScaleSource[] = "yewwrapper_m/src/yewwrapper/parameters/scale_base_param";

const ParamField<ScaleParameterBase> kScaleFields[] = {
    paramField("axis", &ScaleParameterBase::axis, int32_t{1}),
    paramField("num_axes", &ScaleParameterBase::numAxes, int32_t{1}),
    paramField("bias_term", &ScaleParameterBase::biasTerm, uint8_t{0}),
};
}

void ScaleParameterBase::initWeights() {
  initWeightTensor(scale);
  initWeightTensor(bias);
}

void ScaleParameterBase::parseParamMap(const ParamMap &layer) {
  readSection(kScaleFields, *this, layer, "scale_param");
}

void ScaleParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copyFields(kScaleFields, *this, layer.scale_param());
}

void ScaleParameterBase::inferShape() {
  constexpr int kTensorsLine = 22;
  constexpr int kMessageLine = 25;
  constexpr int kMessageLine2 = 29;
  constexpr int kShapeWeightLine = 45;
  constexpr int kShapeWeightLine2 = 46;
  requireTensors(bottoms, tops, 1, kScaleSource, kTensorsLine);
  if (bottoms.size() != 1 && bottoms.size() != 2)
    logLine(stderr, kScaleSource, kMessageLine,
            "The number of inputs of Scale must be 1 or 2, but it is: %zu\n", bottoms.size());
  if (axis < -4 || axis > 3)
    logLine(stderr, kScaleSource, kMessageLine2, "axis out of bound(-4, 3), it is %d\n", axis);
  // Counts a negative axis from the end, so -3 becomes 1. The result is stored, and a repeated
  // inference leaves it alone.
  if (axis < 0) axis += 4;
  if (numAxes < 0) numAxes = 4;
  // Weight dim 3 - i takes bottom dim 3 - axis - i; dims that do not exist are not taken.
  const Dims4 in = dimsOf(*bottoms[0]);
  // Sizes are listed from width to batch while axis counts from batch to width, hence the 3 -
  // below. For axis 1, two axes and a bottom of w 32, h 24, c 16, n 2, w[3] takes 16 and w[2]
  // takes 24. With numAxes 0 the weight stays a single value.
  const int64_t src[4] = {in.w, in.h, in.c, in.n};
  int64_t w[4] = {1, 1, 1, 1};
  for (int64_t i = 0; i < numAxes && i < 4; ++i) {
    const int64_t from = 3 - static_cast<int64_t>(axis) - i;
    if (from >= 0 && from <= 3) w[3 - i] = src[from];
  }
  if (!factorsFromInput())
    shapeWeight(scale, w[0], w[1], w[2], w[3], kScaleSource, kShapeWeightLine);
  if (biasTerm) shapeWeight(bias, w[0], w[1], w[2], w[3], kScaleSource, kShapeWeightLine2);
  LayerParameter::inferShape();
}

uint64_t ScaleParameterBase::weightSize() {
  const int64_t factors = factorsFromInput() ? 0 : scale.getCount();
  return static_cast<uint64_t>(factors + (biasTerm ? bias.getCount() : 0));
}

// Factors come first and the bias follows, in step with weightSize: 16 factors with a bias use
// values 0 to 15, then 16 to 31. With two bottoms the bias starts at value 0.
void ScaleParameterBase::setWeights(const float *values) {
  if (!factorsFromInput()) values = takeWeights(scale, values);
  if (biasTerm) takeWeights(bias, values);
}

}  // namespace yewwrapper
}  // namespace hpc
