#include "parameters/detectionoutput_base_param.h"

#include "caffe_full.pb.h"
#include "layers/detection_common.h"
#include "log.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kDetectionOutputSource[] =
    "yewwrapper_m/src/yewwrapper/parameters/detectionoutput_base_param";
}

DetectionOutputParameterBase::DetectionOutputParameterBase() {
  checkStatus(yew_x86_detection_output_param_create(&record), kDetectionOutputSource, 12);
}

DetectionOutputParameterBase::~DetectionOutputParameterBase() {
  if (record) yew_x86_detection_output_param_destroy(record);
}

void DetectionOutputParameterBase::parseParamMap(const ParamMap &map) {
  ParamMap m, nms;
  map.getMap("detection_output_param", m);
  m.getMap("nms_param", nms);
  // Read as unsigned 64-bit, so the text -1 lands as -1 in the signed fields.
  uint64_t classes = 0, background = 0, topK = 0, keepTopK = 0;
  float nmsThreshold = 0.3f, confidence = 0.0f;
  m.getUInt64("num_classes", classes);
  m.getUInt64("background_label_id", background);
  nms.getUInt64("top_k", topK);
  m.getUInt64("keep_top_k", keepTopK);
  nms.getFloat("nms_threshold", nmsThreshold);
  m.getFloat("confidence_threshold", confidence);
  // Refused settings surface when the layer prepares.
  yew_x86_detection_output_param_set(record, classes, static_cast<int64_t>(background),
                                     nmsThreshold, static_cast<int64_t>(topK),
                                     static_cast<int64_t>(keepTopK), confidence);
}

void DetectionOutputParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::DetectionOutputParameter &p = layer.detection_output_param();
  const caffe::NonMaximumSuppressionParameter &nms = p.nms_param();
  yew_x86_detection_output_param_set(record, uint64_t{p.num_classes()},
                                     int64_t{p.background_label_id()}, nms.nms_threshold(),
                                     int64_t{nms.top_k()}, int64_t{p.keep_top_k()},
                                     p.confidence_threshold());
}

void DetectionOutputParameterBase::inferShape() {
  requireWiring(bottoms, tops, 3, 1, kDetectionOutputSource, 30);
  reshapeOrThrow(*tops[0], 7, kDetectionRows, 1, 1, kDetectionOutputSource, 30);
}

}  // namespace yewwrapper
}  // namespace hpc
