/*
 * Stores the target extents and the range of axes they replace, then shapes the top by the
 * operator's reshape rule. Both parsers collect dims and let store normalise the axis and count,
 * so shape can rely on resolved values.
 */
#include "parameters/reshape_base_param.h"

#include "caffe_full.pb.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kReshapeSource[] = "yewwrapper_m/src/yewwrapper/parameters/reshape_base_param";
}

void ReshapeParameterBase::store(int32_t axisValue, bool hasCount, int32_t countValue) {
  // A negative axis counts from the end of four: -1 becomes 3. Without a count, or with -1, the
  // range runs to the last axis, so axis 1 gives a count of 3.
  axis = axisValue < 0 ? axisValue + 4 : axisValue;
  axisCount = !hasCount || countValue == -1 ? 4 - axis : countValue;
}

void ReshapeParameterBase::parseParamMap(const ParamMap &layer) {
  const ParamMap p = layer.child("reshape_param");
  const ParamMap s = p.child("shape");
  dims.clear();
  int32_t d = 0;
  for (size_t i = 0; s.getIntAt("dim", i, d); ++i) dims.push_back(d);
  int32_t a = 0, n = -1;
  p.getInt("axis", a);
  const bool hasCount = p.getInt("num_axes", n);
  store(a, hasCount, n);
}

void ReshapeParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::ReshapeParameter &p = layer.reshape_param();
  dims.clear();
  for (int64_t d : p.shape().dim()) dims.push_back(static_cast<int32_t>(d));
  store(p.has_axis() ? p.axis() : 0, p.has_num_axes(), p.num_axes());
}

void ReshapeParameterBase::shape(const TensorList &bottoms, const TensorList &tops,
                                 const char *source) const {
  constexpr int kTensorsLine = 30;
  constexpr int kReshapeOutputShapeLine = 35;
  constexpr int kRefusedLine = 39;
  constexpr int kShapeTopLine = 42;
  requireTensors(bottoms, 1, tops, 1, source, kTensorsLine);
  int64_t ndims = 4;
  int64_t out[6] = {1, 1, 1, 1, 1, 1};
  checkStatus(yew_x86_reshape_output_shape(axis, axisCount, static_cast<int64_t>(dims.size()),
                                           dims.data(), bottoms[0], &ndims, out),
              source, kReshapeOutputShapeLine);
  // Products stay far below 64 bits: each extent is bounded by the bottom's element count.
  int64_t count = 1;
  for (int i = 0; i < 4; ++i) {
    if (out[i] < 1 || out[i] > bottoms[0]->count) checkStatus(7, source, kRefusedLine);
    count *= out[i];
    if (count > bottoms[0]->count) checkStatus(7, source, kRefusedLine);
  }
  // For a bottom of 24 elements, {4, 3, 2, 1} passes, while {4, 3, 1, 1} gets through the loop
  // with 12 and is refused here. More than four dimensions are refused because only the first four
  // extents were multiplied.
  if (ndims > 4 || count != bottoms[0]->count) checkStatus(7, source, kRefusedLine);
  // An in-place top is still checked above, but its shape is left alone.
  if (tops[0] == bottoms[0]) return;
  shapeTop(tops[0], *bottoms[0], out, source, kShapeTopLine);
}

void ReshapeParameterBase::inferShape() { shape(bottoms, tops, kReshapeSource); }

}  // namespace yewwrapper
}  // namespace hpc
