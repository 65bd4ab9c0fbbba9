/*
 * Derives the top's extents by merging a run of axes given by two settings. Both parsers add 4 to
 * negative axes before storing them, and inferShape passes the layer's own tensors to shape, which
 * checks the range and does the arithmetic. Axes count from the outermost extent while dims start
 * at the innermost, so shape reverses the order on the way in and back again on the way out.
 */
#include "parameters/flatten_base_param.h"

#include "caffe_full.pb.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kFlattenSource[] = "yewwrapper_m/src/yewwrapper/parameters/flatten_base_param";

// Negative axes count back from the end, so -1 becomes 3. Anything below -4 stays negative and is
// refused later, in shape.
int32_t raised(int32_t a) { return a < 0 ? a + 4 : a; }

struct FlattenSettings {
  int32_t axis, end_axis;
};
const ParamField<FlattenSettings> kFlattenFields[] = {
    paramField("axis", &FlattenSettings::axis, int32_t{1}),
    paramField("end_axis", &FlattenSettings::end_axis, int32_t{-1}),
};
}  // namespace

void FlattenParameterBase::parseParamMap(const ParamMap &layer) {
  const FlattenSettings s = sectionSettings(kFlattenFields, layer, "flatten_param");
  axis = raised(s.axis);
  endAxis = raised(s.end_axis);
}

void FlattenParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const FlattenSettings s = caffeSettings(kFlattenFields, layer.flatten_param());
  axis = raised(s.axis);
  endAxis = raised(s.end_axis);
}

void FlattenParameterBase::shape(const TensorList &bottoms, const TensorList &tops,
                                 const char *source) const {
  constexpr int kTensorsLine = 30;
  constexpr int kRefusedLine = 31;
  constexpr int kShapeTopLine = 45;
  requireTensors(bottoms, 1, tops, 1, source, kTensorsLine);
  if (axis < 0 || endAxis > 3 || endAxis < axis) checkStatus(7, source, kRefusedLine);
  const Tensor &in = *bottoms[0];
  int64_t e[4];  // outer first
  for (int i = 0; i < 4; ++i) e[i] = 3 - i < in.ndims ? in.dims[3 - i] : 1;
  // With dims {5, 4, 3, 2}, axis 1 and end axis 3, e is {2, 3, 4, 5}, list becomes {2, 60, 1, 1}
  // and the top gets {1, 1, 60, 2}.
  int64_t list[4] = {1, 1, 1, 1};
  int at = 0;
  for (int i = 0; i < axis; ++i) list[at++] = e[i];
  int64_t merged = 1;
  for (int i = axis; i <= endAxis; ++i) merged *= e[i];
  list[at++] = merged;
  for (int i = endAxis + 1; i < 4; ++i) list[at++] = e[i];
  // A top that is its own bottom keeps its extents, but its axis range has been checked by now.
  if (tops[0] == bottoms[0]) return;
  const int64_t dims[4] = {list[3], list[2], list[1], list[0]};
  shapeTop(tops[0], *bottoms[0], dims, source, kShapeTopLine);
}

void FlattenParameterBase::inferShape() { shape(bottoms, tops, kFlattenSource); }

}  // namespace yewwrapper
}  // namespace hpc
