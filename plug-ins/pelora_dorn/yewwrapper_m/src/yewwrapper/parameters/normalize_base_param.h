// L2 normalisation of each batch item, times a coefficient.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_NORMALIZE_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_NORMALIZE_PARAM_H

#include "parameters/layer_param.h"
#include "yew_x86_elementwise.h"

namespace hpc {
namespace yewwrapper {

class NormalizeParameterBase : public LayerParameter {
 public:
  NormalizeParameterBase();
  ~NormalizeParameterBase() override;
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  yew_x86_normalize_param_t *record = nullptr;
};

// The top's dims from the operator, shared by shape inference and the layer's reshape.
void normalizeTopShape(const yew_x86_normalize_param_t *record, Tensor *bottom, Tensor *top,
                       const char *source, int line);

}  // namespace yewwrapper
}  // namespace hpc

#endif
