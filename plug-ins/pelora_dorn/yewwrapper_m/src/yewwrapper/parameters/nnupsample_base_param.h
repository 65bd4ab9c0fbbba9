// The nearest-neighbour upsampling factor.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_NN_UPSAMPLE_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_NN_UPSAMPLE_PARAM_H

#include <cstdint>

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class NNUpsampleParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  uint64_t factor = 0;
};

// The top shape for a factor; refuses a factor of 0 or one the operator's int cannot hold.
void inferNNUpsampleShape(uint64_t factor, const Tensor &in, Tensor &top, const char *source,
                          int line);

}  // namespace yewwrapper
}  // namespace hpc

#endif
