// Local response normalisation, across neighbouring channels or within each channel's plane.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_LRN_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_LRN_PARAM_H

#include "parameters/layer_param.h"
#include "yew_x86_elementwise.h"

namespace hpc {
namespace yewwrapper {

class LRNParameterBase : public LayerParameter {
 public:
  LRNParameterBase();
  ~LRNParameterBase() override;
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  yew_x86_lrn_param_t *record = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
