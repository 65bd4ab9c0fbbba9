// Decodes box offsets against the default boxes and writes the fixed table of detections.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_DETECTION_OUTPUT_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_DETECTION_OUTPUT_X86_ARM_H

#include "layers/detectionoutput_base.h"
#include "layers/layer.h"
#include "yew_x86_detect.h"

namespace hpc {
namespace yewwrapper {

class DetectionOutputX86_ARM : public DetectionOutputBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;

  // The offsets and confidences seen as (values per image, images, 1, 1).
  yew_x86_tensor_desc offsets{};
  yew_x86_tensor_desc confidences{};
};

class DetectionOutputExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  yew_x86_context *context = nullptr;
  const yew_x86_detection_output_param *record = nullptr;
  yew_x86_tensor_desc offsets{};
  const void *offsetData = nullptr;
  yew_x86_tensor_desc confidences{};
  const void *confidenceData = nullptr;
  yew_x86_tensor_desc priors{};
  const void *priorData = nullptr;
  yew_x86_tensor_desc top{};  // the operator writes its row count into this copy
  void *topData = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
