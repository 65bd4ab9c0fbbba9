#include "parameters/roialignpooling_base_param.h"

#include "caffe_full.pb.h"
#include "layers/detection_common.h"
#include "log.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kRoiAlignPoolingSource[] =
    "yewwrapper_m/src/yewwrapper/parameters/roialignpooling_base_param";
}

void ROIAlignPoolingParameterBase::read(const ParamMap &m) {
  pooled_w = 0;
  pooled_h = 0;
  spatial_scale = 1.0f;
  sample_num = 1;
  m.getUInt64("pooled_w", pooled_w);
  m.getUInt64("pooled_h", pooled_h);
  m.getFloat("spatial_scale", spatial_scale);
  m.getInt("sample_num", sample_num);
}

void ROIAlignPoolingParameterBase::parseParamMap(const ParamMap &map) {
  ParamMap m;
  map.getMap("roi_align_pooling_param", m);
  read(m);
}

void ROIAlignPoolingParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copy(layer.roi_align_pooling_param());
}

void ROIAlignPoolingParameterBase::shapeTops(const std::vector<Tensor *> &bottoms,
                                             const std::vector<Tensor *> &tops,
                                             const char *source, int messageLine,
                                             int line) const {
  requireWiring(bottoms, tops, 2, 1, source, line);
  requireFloat(bottoms, tops, source, line);
  const Tensor &regions = *bottoms[1];
  if (regions.dims[2] != 5)
    logLine(stderr, source, messageLine, "The channels of roi must be 5, but actually it is %zu.\n",
            size_t(regions.dims[2]));
  // A region row shorter than five values would be read past.
  if (regions.dims[2] < 5) checkStatus(7, source, line);
  reshapeOrThrow(*tops[0], int64_t(pooled_w), int64_t(pooled_h), bottoms[0]->dims[2],
                 regions.dims[3], source, line);
}

void ROIAlignPoolingParameterBase::inferShape() {
  shapeTops(bottoms, tops, kRoiAlignPoolingSource, 16, 18);
}

}  // namespace yewwrapper
}  // namespace hpc
