/*
 * Loads the box settings from a text map or a caffe message through one shared field table, and
 * shapes three tops from one landmark bottom. shapeTops works on the tensor lists it is given and
 * changes no setting; inferShape calls it with the object's own lists.
 */
#include "parameters/alignmenttoroi_base_param.h"

#include "caffe_full.pb.h"
#include "layers/detection_common.h"
#include "log.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kAlignmentToRoiSource[] =
    "yewwrapper_m/src/yewwrapper/parameters/alignmenttoroi_base_param";

// These defaults, not the zeros of the header, are what parsing leaves for absent settings.
const ParamField<AlignmentToRoiParameterBase> kAlignmentToRoiFields[] = {
    paramField("mouth_scale", &AlignmentToRoiParameterBase::mouth_scale, 1.0f),
    paramField("eye_scale", &AlignmentToRoiParameterBase::eye_scale, 1.0f),
    paramField("max_width", &AlignmentToRoiParameterBase::max_width, int32_t{256}),
    paramField("max_height", &AlignmentToRoiParameterBase::max_height, int32_t{256}),
};
}

void AlignmentToRoiParameterBase::parseParamMap(const ParamMap &map) {
  readSection(kAlignmentToRoiFields, *this, map, "alignment_to_roi_param");
}

void AlignmentToRoiParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copyFields(kAlignmentToRoiFields, *this, layer.alignment_to_roi_param());
}

void AlignmentToRoiParameterBase::shapeTops(const std::vector<Tensor *> &bottoms,
                                            const std::vector<Tensor *> &tops,
                                            const char *source, int line) const {
  constexpr int kMessageLine = 13;
  constexpr int kMessageLine2 = 17;
  // The two messages only report the counts found and do not end the call; the refusal is left to
  // requireWiring below.
  if (bottoms.size() != 1)
    logLine(stderr, source, kMessageLine,
            "AlignmentToRoi: The number of bottoms must be 1, but which is: %zu.\n",
            bottoms.size());
  if (tops.size() != 3)
    logLine(stderr, source, kMessageLine2,
            "AlignmentToRoi: The number of tops must be 3, but which is: %zu.\n", tops.size());
  requireWiring(bottoms, tops, 1, 3, source, line);
  requireFloat(bottoms, tops, source, line);
  // dims run W, H, C, N, so the product of the first three is the size of one item: 2 x 106 x 1
  // gives the 212 values needed, while 2 x 105 x 1 gives 210 and is refused with status 7.
  const Tensor &in = *bottoms[0];
  // An item shorter than its landmarks would be read past.
  if (in.dims[0] * in.dims[1] * in.dims[2] < kLandmarkValues) checkStatus(7, source, line);
  // Each top holds five values per batch item, so a batch of 8 gives three tops of 40 values.
  for (size_t i = 0; i < 3; ++i) reshapeOrThrow(*tops[i], 1, 1, 5, in.dims[3], source, line);
}

void AlignmentToRoiParameterBase::inferShape() {
  constexpr int kShapeTopsLine = 20;
  shapeTops(bottoms, tops, kAlignmentToRoiSource, kShapeTopsLine);
}

}  // namespace yewwrapper
}  // namespace hpc
