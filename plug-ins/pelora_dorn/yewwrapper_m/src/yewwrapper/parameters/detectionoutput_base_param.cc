/*
 * Translates the detection settings of either description into one operator record. Two field
 * tables are needed because the suppression settings sit in a nested nms_param section; apply
 * joins both sets and writes the record in a single call. Shape inference uses none of these
 * settings: the top has a fixed size, whatever the class count or limits.
 */
#include "parameters/detectionoutput_base_param.h"

#include "caffe_full.pb.h"
#include "layers/detection_common.h"
#include "log.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kDetectionOutputSource[] =
    "yewwrapper_m/src/yewwrapper/parameters/detectionoutput_base_param";

// Read as unsigned 64-bit, so the text -1 lands as -1 in the signed fields.
struct DetectionOutputSettings {
  // keep_top_k is the overall limit, unlike top_k in the nested section, which applies per class.
  uint64_t num_classes, background_label_id, keep_top_k;
  float confidence_threshold;
};
const ParamField<DetectionOutputSettings> kDetectionOutputFields[] = {
    paramField("num_classes", &DetectionOutputSettings::num_classes, uint64_t{0}),
    paramField("background_label_id", &DetectionOutputSettings::background_label_id, uint64_t{0}),
    paramField("keep_top_k", &DetectionOutputSettings::keep_top_k, uint64_t{0}),
    paramField("confidence_threshold", &DetectionOutputSettings::confidence_threshold, 0.0f),
};
struct SuppressionSettings {
  uint64_t top_k;
  float nms_threshold;
};
const ParamField<SuppressionSettings> kSuppressionFields[] = {
    paramField("top_k", &SuppressionSettings::top_k, uint64_t{0}),
    paramField("nms_threshold", &SuppressionSettings::nms_threshold, 0.3f),
};

// Refused settings surface when the layer prepares.
void apply(yew_x86_detection_output_param *record, const DetectionOutputSettings &s,
           const SuppressionSettings &nms) {
  // The casts carry the sign back: -1 read as 18446744073709551615 becomes -1 again in int64_t.
  // num_classes is passed on without such a cast.
  yew_x86_detection_output_param_set(
      record, s.num_classes, static_cast<int64_t>(s.background_label_id), nms.nms_threshold,
      static_cast<int64_t>(nms.top_k), static_cast<int64_t>(s.keep_top_k), s.confidence_threshold);
}
}

DetectionOutputParameterBase::DetectionOutputParameterBase() {
  constexpr int kDetectionOutputParamCreateLine = 12;
  checkStatus(yew_x86_detection_output_param_create(&record), kDetectionOutputSource,
              kDetectionOutputParamCreateLine);
}

DetectionOutputParameterBase::~DetectionOutputParameterBase() {
  // The pointer starts as null, so the guard skips the call when there is no record to destroy.
  if (record) yew_x86_detection_output_param_destroy(record);
}

void DetectionOutputParameterBase::parseParamMap(const ParamMap &map) {
  const DetectionOutputSettings s =
      sectionSettings(kDetectionOutputFields, map, "detection_output_param");
  // Looks up nms_param inside detection_output_param, not at the layer's top level.
  const SuppressionSettings nms =
      sectionSettings(kSuppressionFields, map.child("detection_output_param"), "nms_param");
  apply(record, s, nms);
}

void DetectionOutputParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::DetectionOutputParameter &p = layer.detection_output_param();
  apply(record, caffeSettings(kDetectionOutputFields, p),
        caffeSettings(kSuppressionFields, p.nms_param()));
}

void DetectionOutputParameterBase::inferShape() {
  constexpr int kTensorsLine = 30;
  requireWiring(bottoms, tops, 3, 1, kDetectionOutputSource, kTensorsLine);
  // Seven values by 64 rows, so the top holds 448 elements however many detections are found. Code
  // that reads it cannot take the number of detections from the shape.
  reshapeOrThrow(*tops[0], 7, kDetectionRows, 1, 1, kDetectionOutputSource, kTensorsLine);
}

}  // namespace yewwrapper
}  // namespace hpc
