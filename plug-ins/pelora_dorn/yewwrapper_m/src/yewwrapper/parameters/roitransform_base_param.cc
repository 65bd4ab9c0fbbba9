#include "parameters/roitransform_base_param.h"

#include "caffe_full.pb.h"
#include "layers/detection_common.h"
#include "log.h"

namespace hpc {
namespace yewwrapper {

const char *ROITransformParameterBase::source() const {
  return "yewwrapper_m/src/yewwrapper/parameters/roitransform_base_param";
}

void ROITransformParameterBase::parseParamMap(const ParamMap &map) {
  ParamMap m;
  map.getMap(section(), m);
  roi_pooled_h = 0;
  roi_pooled_w = 0;
  m.getUInt64("roi_pooled_h", roi_pooled_h);
  m.getUInt64("roi_pooled_w", roi_pooled_w);
}

void ROITransformParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const bool main = layer.type() == "MainTransform";
  const int32_t h = main ? layer.main_transform_param().roi_pooled_h()
                         : layer.roi_transform_param().roi_pooled_h();
  const int32_t w = main ? layer.main_transform_param().roi_pooled_w()
                         : layer.roi_transform_param().roi_pooled_w();
  roi_pooled_h = uint64_t(int64_t(h));
  roi_pooled_w = uint64_t(int64_t(w));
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
