#include "parameters/roimaskpooling_base_param.h"

#include "caffe_full.pb.h"
#include "layers/detection_common.h"
#include "log.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kRoiMaskPoolingSource[] =
    "yewwrapper_m/src/yewwrapper/parameters/roimaskpooling_base_param";
}

void ROIMaskPoolingParameterBase::parseParamMap(const ParamMap &map) {
  ParamMap m;
  map.getMap("roi_mask_pooling_param", m);
  pooled_h = pooled_w = half_part = 0;
  spatial_scale = roi_scale = 1.0f;
  mask_scale = 0;
  m.getInt("pooled_h", pooled_h);
  m.getInt("pooled_w", pooled_w);
  m.getInt("half_part", half_part);
  m.getFloat("spatial_scale", spatial_scale);
  m.getFloat("roi_scale", roi_scale);
  m.getFloat("mask_scale", mask_scale);
}

void ROIMaskPoolingParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::ROIMaskPoolingParameter &p = layer.roi_mask_pooling_param();
  pooled_h = p.pooled_h();
  pooled_w = p.pooled_w();
  half_part = p.half_part();
  spatial_scale = p.spatial_scale();
  roi_scale = p.roi_scale();
  mask_scale = p.mask_scale();
}

void ROIMaskPoolingParameterBase::shapeTops(const std::vector<Tensor *> &bottoms,
                                            const std::vector<Tensor *> &tops,
                                            const char *source, int line) const {
  requireWiring(bottoms, tops, 2, 1, source, line);
  requireFloat(bottoms, tops, source, line);
  const Tensor &regions = *bottoms[1];
  // A region is one item of the regions tensor: it must hold the five values read.
  if (regions.dims[0] * regions.dims[1] * regions.dims[2] < 5) checkStatus(7, source, line);
  reshapeOrThrow(*tops[0], pooled_w, pooled_h, bottoms[0]->dims[2], regions.dims[3], source,
                 line);
}

void ROIMaskPoolingParameterBase::inferShape() {
  shapeTops(bottoms, tops, kRoiMaskPoolingSource, 20);
}

}  // namespace yewwrapper
}  // namespace hpc
