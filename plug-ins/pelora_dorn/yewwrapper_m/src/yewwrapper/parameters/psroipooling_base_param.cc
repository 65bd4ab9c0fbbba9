/*
 * Keeps the pooling settings twice, as members and in an operator record, and shapes the top
 * through the operator. Both parsers fill the members through one field table and then call apply,
 * which copies them into the record. shapeTops uses the members for its own channel test but the
 * record for the output shape and the final check, so a member changed later needs another apply
 * or the two will disagree.
 */
#include "parameters/psroipooling_base_param.h"

#include "caffe_full.pb.h"
#include "layers/detection_common.h"
#include "log.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kPsroiPoolingSource[] =
    "yewwrapper_m/src/yewwrapper/parameters/psroipooling_base_param";

const ParamField<PSROIPoolingParameterBase> kPSROIPoolingFields[] = {
    paramField("output_dim", &PSROIPoolingParameterBase::output_dim, int64_t{0}),
    paramField("group_size", &PSROIPoolingParameterBase::group_size, int64_t{0}),
    paramField("spatial_scale", &PSROIPoolingParameterBase::spatial_scale, 0.0f),
    paramField("roi_scale", &PSROIPoolingParameterBase::roi_scale, 1.0f),
};
}

PSROIPoolingParameterBase::PSROIPoolingParameterBase() {
  constexpr int kPsroiPoolingParamCreateLine = 14;
  checkStatus(yew_x86_psroi_pooling_param_create(&record), kPsroiPoolingSource,
              kPsroiPoolingParamCreateLine);
}

PSROIPoolingParameterBase::~PSROIPoolingParameterBase() {
  if (record) yew_x86_psroi_pooling_param_destroy(record);
}

void PSROIPoolingParameterBase::apply(int line) {
  // group_size is passed twice because the cells form a square grid, as many high as wide.
  checkStatus(yew_x86_psroi_pooling_param_set(record, uint64_t(output_dim), uint64_t(group_size),
                                              uint64_t(group_size), spatial_scale, roi_scale),
              kPsroiPoolingSource, line);
}

void PSROIPoolingParameterBase::parseParamMap(const ParamMap &map) {
  readSection(kPSROIPoolingFields, *this, map, "psroi_pooling_param");
  constexpr int kApplyLine = 69;
  apply(kApplyLine);
}

void PSROIPoolingParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copyFields(kPSROIPoolingFields, *this, layer.psroi_pooling_param());
  constexpr int kApplyLine = 50;
  apply(kApplyLine);
}

void PSROIPoolingParameterBase::shapeTops(const std::vector<Tensor *> &bottoms,
                                          const std::vector<Tensor *> &tops,
                                          yew_x86_tensor_desc &rois, const char *source,
                                          int messageLine, int shapeLine, int checkLine) const {
  requireWiring(bottoms, tops, 2, 1, source, shapeLine);
  requireFloat(bottoms, tops, source, shapeLine);
  const Tensor &features = *bottoms[0], &regions = *bottoms[1];
  const int64_t expected = output_dim * group_size * group_size;
  // A mismatch in either direction is logged, but only too few channels are refused below. With
  // output_dim 8 and group_size 7 the expected count is 392: 400 channels log the message and go
  // on to the operator's check, while 300 stop here.
  if (features.dims[2] != expected)
    logLine(stderr, source, messageLine,
            "The psroi_pooling's input channel is %lld, but outptu_dim * pooled_height * "
            "pooled_width is %lld.\n",
            static_cast<long long>(features.dims[2]), static_cast<long long>(expected));
  // Every cell reads its own channel, and every region its five values.
  if (features.dims[2] < expected || regions.dims[2] < 5) checkStatus(7, source, checkLine);
  // Cleared first so that nothing the caller left in the descriptor survives. The regions are then
  // described in two dimensions, so 300 regions of five values become (5, 300), and this form goes
  // to the operator in place of bottom 1.
  rois = yew_x86_tensor_desc{};
  checkStatus(yew_x86_tensor_desc_set_2d(features.data_type, regions.dims[2], regions.dims[3],
                                         &rois),
              source, shapeLine);
  int64_t ndims = 0;
  int64_t dims[4] = {1, 1, 1, 1};
  checkStatus(yew_x86_psroi_pooling_output_shape(record, &features, &rois, &ndims, dims), source,
              shapeLine);
  reshapeOrThrow(*tops[0], dims[0], dims[1], dims[2], dims[3], source, shapeLine);
  checkStatus(yew_x86_psroi_pooling_check(record, &features, &rois, tops[0]), source, checkLine);
}

void PSROIPoolingParameterBase::inferShape() {
  constexpr int kMessageLine = 31;
  constexpr int kShapeLine = 38;
  constexpr int kCheckLine = 40;
  // Inference needs the descriptor only during this call, so it is dropped afterwards; other
  // callers of shapeTops receive it through the reference.
  yew_x86_tensor_desc rois;
  shapeTops(bottoms, tops, rois, kPsroiPoolingSource, kMessageLine, kShapeLine, kCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
