/*
 * Converts the joined axis from the description's N-first numbering to the W-first numbering of
 * the tensors, then shapes top 0 from all bottoms along it. Both parse methods end in store, which
 * sets the axis that shape later hands to the operator.
 */
#include "parameters/concat_base_param.h"

#include "caffe_full.pb.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kConcatSource[] = "yewwrapper_m/src/yewwrapper/parameters/concat_base_param";
}

// A bad axis is logged and still stored. The unsigned comparison catches negatives too: concat_dim
// 4 gives 3 - 4 = -1, which compares as 4294967295.
void ConcatParameterBase::store(int32_t stored, const std::string &layerType,
                                const std::string &layerName) {
  constexpr int kMessageLine = 29;
  axis = stored;
  // An axis past N is refused by the operator when the shapes are inferred.
  if (static_cast<uint32_t>(axis) > 3)
    logLine(stderr, kConcatSource, kMessageLine,
            "Concat: Invalid concat dim %d. Layer info: %s %s\n", axis, layerType.c_str(),
            layerName.c_str());
}

void ConcatParameterBase::parseParamMap(const ParamMap &layer) {
  const ParamMap p = layer.child("concat_param");
  int32_t dim = 0;
  int32_t value = 1;
  int32_t stored;
  // concat_dim wins when both keys are present, and unlike axis it gets no wrap for negative
  // values.
  if (p.getInt("concat_dim", dim)) {
    stored = 3 - dim;
  } else {
    p.getInt("axis", value);
    // Axis 1, the channels, becomes 3 - 1 = 2. Axis -1 first wraps to 3 and becomes 0, the width.
    stored = 3 - (value < 0 ? value + 4 : value);
  }
  std::string layerType, layerName;
  layer.getString("type", layerType);
  layer.getString("name", layerName);
  store(stored, layerType, layerName);
}

void ConcatParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::ConcatParameter &p = layer.concat_param();
  int32_t stored;
  if (p.has_concat_dim()) {
    stored = 3 - static_cast<int32_t>(p.concat_dim());
  } else {
    const int32_t value = p.axis();
    stored = 3 - (value < 0 ? value + 4 : value);
  }
  store(stored, layer.type(), layer.name());
}

void ConcatParameterBase::shape(const TensorList &bottoms, const TensorList &tops,
                                const char *source) const {
  constexpr int kTensorsLine = 40;
  constexpr int kConcatOutputShapeLine = 45;
  constexpr int kShapeTopLine = 46;
  constexpr int kConcatCheckLine = 48;
  requireTensors(bottoms, 1, tops, 1, source, kTensorsLine);
  std::vector<const yew_x86_pool_desc *> list(bottoms.begin(), bottoms.end());
  int64_t ndims = 4;
  int64_t dims[6] = {0, 0, 0, 0, 0, 0};
  // A negative axis turns into a huge unsigned one, -1 into 2^64 - 1, so it cannot pass for one of
  // the axes 0 to 3.
  const uint64_t a = static_cast<uint64_t>(static_cast<int64_t>(axis));
  checkStatus(yew_x86_concat_output_shape(a, list.size(), list.data(), &ndims, dims), source,
              kConcatOutputShapeLine);
  shapeTop(tops[0], *bottoms[0], dims, source, kShapeTopLine);
  checkStatus(yew_x86_concat_check(a, list.size(), list.data(), tops[0]), source, kConcatCheckLine);
}

void ConcatParameterBase::inferShape() { shape(bottoms, tops, kConcatSource); }

}  // namespace yewwrapper
}  // namespace hpc
