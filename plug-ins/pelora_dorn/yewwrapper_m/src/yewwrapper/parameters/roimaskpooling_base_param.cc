/*
 * Loads the masked region pooling settings through one field table and plans the top from the
 * features and regions. The six values come from a text section or a caffe message, and shape
 * inference then uses just the two pooled sizes. The tensors are passed to shapeTops as arguments,
 * so it can also plan tensors other than the layer's own.
 */
#include "parameters/roimaskpooling_base_param.h"

#include "caffe_full.pb.h"
#include "layers/detection_common.h"
#include "log.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kRoiMaskPoolingSource[] =
    "yewwrapper_m/src/yewwrapper/parameters/roimaskpooling_base_param";

const ParamField<ROIMaskPoolingParameterBase> kROIMaskPoolingFields[] = {
    paramField("pooled_h", &ROIMaskPoolingParameterBase::pooled_h, int32_t{0}),
    paramField("pooled_w", &ROIMaskPoolingParameterBase::pooled_w, int32_t{0}),
    paramField("half_part", &ROIMaskPoolingParameterBase::half_part, int32_t{0}),
    paramField("spatial_scale", &ROIMaskPoolingParameterBase::spatial_scale, 1.0f),
    paramField("roi_scale", &ROIMaskPoolingParameterBase::roi_scale, 1.0f),
    paramField("mask_scale", &ROIMaskPoolingParameterBase::mask_scale, 0.0f),
};
}

void ROIMaskPoolingParameterBase::parseParamMap(const ParamMap &map) {
  readSection(kROIMaskPoolingFields, *this, map, "roi_mask_pooling_param");
}

void ROIMaskPoolingParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copyFields(kROIMaskPoolingFields, *this, layer.roi_mask_pooling_param());
}

void ROIMaskPoolingParameterBase::shapeTops(const std::vector<Tensor *> &bottoms,
                                            const std::vector<Tensor *> &tops,
                                            const char *source, int line) const {
  requireWiring(bottoms, tops, 2, 1, source, line);
  requireFloat(bottoms, tops, source, line);
  // The size of a region is the product of its first three dims, so 1 x 1 x 5 and 5 x 1 x 1 both
  // pass, while 1 x 1 x 4 ends in status 7.
  const Tensor &regions = *bottoms[1];
  // A region is one item of the regions tensor: it must hold the five values read.
  if (regions.dims[0] * regions.dims[1] * regions.dims[2] < 5) checkStatus(7, source, line);
  // Half cutting, masking and the scales do not change the top's shape: it stays pooled_w by
  // pooled_h, with one batch item per region.
  reshapeOrThrow(*tops[0], pooled_w, pooled_h, bottoms[0]->dims[2], regions.dims[3], source,
                 line);
}

void ROIMaskPoolingParameterBase::inferShape() {
  constexpr int kShapeTopsLine = 20;
  shapeTops(bottoms, tops, kRoiMaskPoolingSource, kShapeTopsLine);
}

}  // namespace yewwrapper
}  // namespace hpc
