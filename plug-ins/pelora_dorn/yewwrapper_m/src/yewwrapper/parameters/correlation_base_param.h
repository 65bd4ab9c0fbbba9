// The Correlation parameter object: the operator record of the 2-D displacement correlation (shapes only: the x86 layer computes nothing).
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_CORRELATION_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_CORRELATION_PARAM_H

#include "parameters/sequence_common.h"

namespace hpc {
namespace yewwrapper {

class CorrelationParameterBase : public LayerParameter {
 public:
  CorrelationParameterBase();
  ~CorrelationParameterBase() override;
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  void shapeTops(const TensorList &bottoms, const TensorList &tops);

  yew_x86_correlation_param *record = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
