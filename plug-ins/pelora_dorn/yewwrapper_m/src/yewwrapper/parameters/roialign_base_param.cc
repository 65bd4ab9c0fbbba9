/*
 * Reads the pooled size and scale of a region-align layer into members through one field table and
 * sizes the top from them. shapeTops checks counts, float types and region size before it touches
 * the top, and works without an operator record.
 */
#include "parameters/roialign_base_param.h"

#include "caffe_full.pb.h"
#include "layers/detection_common.h"
#include "log.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kRoiAlignSource[] = "yewwrapper_m/src/yewwrapper/parameters/roialign_base_param";

const ParamField<ROIAlignParameterBase> kROIAlignFields[] = {
    paramField("pooled_h", &ROIAlignParameterBase::pooled_h, int32_t{0}),
    paramField("pooled_w", &ROIAlignParameterBase::pooled_w, int32_t{0}),
    paramField("spatial_scale", &ROIAlignParameterBase::spatial_scale, 1.0f),
};
}

void ROIAlignParameterBase::parseParamMap(const ParamMap &map) {
  readSection(kROIAlignFields, *this, map, "roi_align_param");
}

void ROIAlignParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copyFields(kROIAlignFields, *this, layer.roi_align_param());
}

void ROIAlignParameterBase::shapeTops(const std::vector<Tensor *> &bottoms,
                                      const std::vector<Tensor *> &tops, const char *source,
                                      int line) const {
  constexpr int kMessageLine = 12;
  constexpr int kMessageLine2 = 15;
  // These two messages only name the wrong count; requireWiring below does the refusing, and must
  // do so before bottoms[1] is used.
  if (bottoms.size() != 2)
    logLine(stderr, source, kMessageLine, "ROIAlign: The number of bottoms must be 2\n");
  if (tops.size() != 1)
    logLine(stderr, source, kMessageLine2, "ROIAlign: The number of tops must be 1\n");
  requireWiring(bottoms, tops, 2, 1, source, line);
  requireFloat(bottoms, tops, source, line);
  // The five values may lie along any of the three inner dimensions: 5 x 1 x 1 and 1 x 1 x 5 both
  // pass, while 1 x 1 x 4 is refused.
  const Tensor &regions = *bottoms[1];
  // Each region is read as five values at the region item's stride.
  if (regions.dims[0] * regions.dims[1] * regions.dims[2] < 5) checkStatus(7, source, line);
  // Width goes first, though the table lists pooled_h first. The top keeps the feature channels
  // and has one item per region.
  reshapeOrThrow(*tops[0], pooled_w, pooled_h, bottoms[0]->dims[2], regions.dims[3], source,
                 line);
}

void ROIAlignParameterBase::inferShape() {
  constexpr int kShapeTopsLine = 20;
  shapeTops(bottoms, tops, kRoiAlignSource, kShapeTopsLine);
}

}  // namespace yewwrapper
}  // namespace hpc
