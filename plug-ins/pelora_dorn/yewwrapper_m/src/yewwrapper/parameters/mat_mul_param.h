// Matrix product settings: the transpose mode (1 NN, 2 NT, 3 TN, 4 TT). No weights.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_MAT_MUL_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_MAT_MUL_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class MatMulParameterBase : public LayerParameter {
 public:
  ~MatMulParameterBase() override;
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;

  int32_t mode = 1;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
