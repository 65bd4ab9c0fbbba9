// The Correlation1D parameter object: the operator record of the horizontal correlation.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_CORRELATION1D_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_CORRELATION1D_PARAM_H

#include "parameters/sequence_common.h"

namespace hpc {
namespace yewwrapper {

class Correlation1DParameterBase : public LayerParameter {
 public:
  Correlation1DParameterBase();
  ~Correlation1DParameterBase() override;
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  void shapeTops(const TensorList &bottoms, const TensorList &tops);

  yew_x86_correlation1d_param *record = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
