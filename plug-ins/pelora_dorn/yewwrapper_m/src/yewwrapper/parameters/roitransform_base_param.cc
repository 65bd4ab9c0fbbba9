#include "parameters/roitransform_base_param.h"

#include "caffe_full.pb.h"
#include "layers/detection_common.h"
#include "log.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {

namespace {
using ROITransform = ROITransformParameterBase;
// Both messages carry the two sizes; a negative caffe size widens with its sign.
const ParamField<ROITransform> kROITransformFields[] = {
    paramField("roi_pooled_h", &ROITransform::roi_pooled_h, uint64_t{0}),
    paramField("roi_pooled_w", &ROITransform::roi_pooled_w, uint64_t{0}),
};
}  // namespace

const char *ROITransformParameterBase::source() const {
  return "yewwrapper_m/src/yewwrapper/parameters/roitransform_base_param";
}

void ROITransformParameterBase::parseParamMap(const ParamMap &map) {
  readSection(kROITransformFields, *this, map, section());
}

void ROITransformParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  if (layer.type() == "MainTransform")
    copyFields(kROITransformFields, *this, layer.main_transform_param());
  else
    copyFields(kROITransformFields, *this, layer.roi_transform_param());
}

void ROITransformParameterBase::shapeTops(const std::vector<Tensor *> &bottoms,
                                          const std::vector<Tensor *> &tops, const char *src,
                                          int messageLine, int line) const {
  requireWiring(bottoms, tops, 2, 1, src, line);
  requireFloat(bottoms, tops, src, line);
  const Tensor &points = *bottoms[0], &rects = *bottoms[1];
  if (rects.dims[2] != 4)
    logLine(stderr, src, messageLine, "The size of rects 4, but actually it is %zu\n",
            size_t(rects.dims[2]));
  // Item i reads four values of rect i: fewer, or fewer rects than items, would be read past.
  if (rects.dims[0] * rects.dims[1] * rects.dims[2] < 4 || rects.dims[3] < points.dims[3])
    checkStatus(7, src, line);
  if (tops[0] != bottoms[0]) tops[0]->copyShapeFrom(points);
}

void ROITransformParameterBase::inferShape() { shapeTops(bottoms, tops, source(), 14, 16); }

}  // namespace yewwrapper
}  // namespace hpc
