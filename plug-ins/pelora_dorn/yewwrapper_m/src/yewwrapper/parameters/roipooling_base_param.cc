/*
 * Keeps the region max pooling settings in an operator record instead of in class members. The
 * constructor creates the record, either parser writes into it, and shape inference hands it to
 * the operator, which works out the output shape and checks the tensors. A parser must therefore
 * run before inferShape, and the record has to live as long as the object.
 */
#include "parameters/roipooling_base_param.h"

#include "caffe_full.pb.h"
#include "layers/detection_common.h"
#include "log.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kRoiPoolingSource[] = "yewwrapper_m/src/yewwrapper/parameters/roipooling_base_param";

// Carries the parsed values from the field table to the record's setter; nothing keeps them
// afterwards.
struct ROIPoolingSettings {
  uint64_t pooled_w, pooled_h;
  float spatial_scale;
};
const ParamField<ROIPoolingSettings> kROIPoolingFields[] = {
    paramField("pooled_w", &ROIPoolingSettings::pooled_w, uint64_t{0}),
    paramField("pooled_h", &ROIPoolingSettings::pooled_h, uint64_t{0}),
    paramField("spatial_scale", &ROIPoolingSettings::spatial_scale, 1.0f),
};
}

ROIPoolingParameterBase::ROIPoolingParameterBase() {
  constexpr int kRoiPoolingParamCreateLine = 12;
  checkStatus(yew_x86_roi_pooling_param_create(&record), kRoiPoolingSource,
              kRoiPoolingParamCreateLine);
}

// The object owns the record, and this is the one place that releases it.
ROIPoolingParameterBase::~ROIPoolingParameterBase() {
  if (record) yew_x86_roi_pooling_param_destroy(record);
}

void ROIPoolingParameterBase::parseParamMap(const ParamMap &map) {
  constexpr int kRoiPoolingParamSetLine = 57;
  const ROIPoolingSettings s = sectionSettings(kROIPoolingFields, map, "roi_pooling_param");
  checkStatus(yew_x86_roi_pooling_param_set(record, s.pooled_w, s.pooled_h, s.spatial_scale),
              kRoiPoolingSource, kRoiPoolingParamSetLine);
}

void ROIPoolingParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  constexpr int kRoiPoolingParamSetLine = 44;
  const ROIPoolingSettings s = caffeSettings(kROIPoolingFields, layer.roi_pooling_param());
  checkStatus(yew_x86_roi_pooling_param_set(record, s.pooled_w, s.pooled_h, s.spatial_scale),
              kRoiPoolingSource, kRoiPoolingParamSetLine);
}

void ROIPoolingParameterBase::shapeTops(const std::vector<Tensor *> &bottoms,
                                        const std::vector<Tensor *> &tops,
                                        yew_x86_tensor_desc &rois, const char *source,
                                        int messageLine, int shapeLine, int checkLine) const {
  requireWiring(bottoms, tops, 2, 1, source, checkLine);
  const Tensor &features = *bottoms[0], &regions = *bottoms[1];
  const int64_t R = regions.dims[3];
  const int64_t perRegion = regions.dims[2];  // the row stride
  if (perRegion < 5)
    logLine(stderr, source, messageLine,
            "The channels of roi must equal to or be greater than 5, but actually it is %zu.\n",
            size_t(regions.dims[2]));
  // A region shorter than its five values would be read past its row.
  if (perRegion < 5) checkStatus(7, source, checkLine);
  // The caller may pass an uninitialised descriptor, as inferShape does, so it is cleared before
  // being set. Regions of 5 values and a batch of 300 become a 5 by 300 matrix, which the caller
  // gets back through rois.
  rois = yew_x86_tensor_desc{};
  checkStatus(yew_x86_tensor_desc_set_2d(features.data_type, perRegion, R, &rois), source,
              checkLine);
  int64_t ndims = 0;
  int64_t dims[4] = {1, 1, 1, 1};
  // The status is held back because a caller passing shapeLine 0 wants it ignored; dims starts at
  // ones so that it is defined in that case too.
  const int status = yew_x86_roi_pooling_output_shape(record, &features, &rois, &ndims, dims);
  if (shapeLine) checkStatus(status, source, shapeLine);
  // Only the first two sizes come from the operator. Channels follow the features and the batch
  // follows the region count, R.
  reshapeOrThrow(*tops[0], dims[0], dims[1], features.dims[2], R, source, checkLine);
  // The check reads the top's description, so it has to come after the reshape.
  checkStatus(yew_x86_roi_pooling_check(record, &features, &rois, tops[0]), source, checkLine);
}

void ROIPoolingParameterBase::inferShape() {
  constexpr int kMessageLine = 24;
  constexpr int kShapeLine = 33;
  constexpr int kCheckLine = 35;
  yew_x86_tensor_desc rois;
  shapeTops(bottoms, tops, rois, kRoiPoolingSource, kMessageLine, kShapeLine, kCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
