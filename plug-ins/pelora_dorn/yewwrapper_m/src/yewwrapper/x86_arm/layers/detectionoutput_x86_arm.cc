/*
 * Turns box offsets, confidences and prior boxes into a table of detections with seven floats to a
 * row. prepare builds reduced views of the first two bottoms and has them checked, so it must run
 * before createExecutor copies those views. execute then works from the executor's own descriptors
 * and pads the unused rows of the table.
 */
#include "x86_arm/layers/detectionoutput_x86_arm.h"

#include <new>

#include "layers/detection_common.h"
#include "log.h"
#include "parameters/detectionoutput_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/layers/detectionoutput_x86_arm";

// The cast is unchecked: the layer must carry a DetectionOutputParameterBase, and the reference
// lasts as long as that parameter.
const DetectionOutputParameterBase &settings(const Layer &layer) {
  return *static_cast<const DetectionOutputParameterBase *>(layer.getParameter());
}
}  // namespace

void DetectionOutputX86_ARM::prepare() {
  constexpr int kTensorDescSet4dLine = 28;
  constexpr int kTensorDescSet4dLine2 = 31;
  constexpr int kDetectionOutputCheckLine = 34;
  constexpr int kDetectionOutputCheckArgsLine = 37;
  const DetectionOutputParameterBase &p = settings(*this);
  const Tensor &loc = *bottom(0), &conf = *bottom(1);
  // Axes 2 and 3 of the bottom become axes 0 and 1 of the view. With dims[2] = 8 and dims[3] = 2,
  // the view is (8, 2, 1, 1): eight offsets for each of two images.
  checkStatus(yew_x86_tensor_desc_set_4d(loc.data_type, loc.dims[2], loc.dims[3], 1, 1, &offsets),
              kSource, kTensorDescSet4dLine);
  checkStatus(
      yew_x86_tensor_desc_set_4d(loc.data_type, conf.dims[2], conf.dims[3], 1, 1, &confidences),
      kSource, kTensorDescSet4dLine2);
  checkStatus(yew_x86_detection_output_check(p.record, &offsets, &confidences, bottom(2), top(0)),
              kSource, kDetectionOutputCheckLine);
  checkStatus(yew_x86_detection_output_check_args(p.context, p.record, bottom(0), bottom(1),
                                                  bottom(2), top(0)),
              kSource, kDetectionOutputCheckArgsLine);
}

Executor *DetectionOutputX86_ARM::createExecutor(Executor *reuse) {
  auto *e = reuse ? static_cast<DetectionOutputExecutorX86_ARM *>(reuse)
                  : new (std::nothrow) DetectionOutputExecutorX86_ARM();
  if (!e || !wired(*this, 3, 1)) return e;
  const DetectionOutputParameterBase &p = settings(*this);
  e->context = p.context;
  e->record = p.record;
  e->offsets = offsets;
  e->offsetData = bottom(0)->getData();
  e->confidences = confidences;
  e->confidenceData = bottom(1)->getData();
  e->priors = *bottom(2);
  e->priorData = bottom(2)->getData();
  // Copied by value, so the row count written during execute does not alter the layer's own top.
  e->top = *top(0);
  e->topData = top(0)->getData();
  return e;
}

void DetectionOutputExecutorX86_ARM::execute() {
  constexpr int kDetectionOutputForwardLine = 62;
  // The previous run left its row count in this field, so it is reset before each call.
  top.dims[2] = 1;
  checkStatus(yew_x86_detection_output_forward(context, record, &offsets, offsetData, &confidences,
                                               confidenceData, &priors, priorData, &top, topData),
              kSource, kDetectionOutputForwardLine);
  // Rows past the last detection read as image -1, so a reader knows where the table ends.
  if (top.data_type != ELEM_FLOAT32) return;
  float *rows = static_cast<float *>(topData);
  // dims[1] is the row capacity and dims[2] the rows found. With 100 and 3, elements 21 to 699
  // become -1; a full table leaves nothing to pad.
  for (int64_t i = top.dims[2] * 7; i < top.dims[1] * 7; ++i) rows[i] = -1.0f;
}

}  // namespace yewwrapper
}  // namespace hpc
