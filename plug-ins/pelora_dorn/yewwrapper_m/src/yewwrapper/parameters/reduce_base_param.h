// Mean over one axis through the operator library.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_REDUCE_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_REDUCE_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class ReduceParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  int32_t axis = 0;  // W-first
  int32_t mode = 0;  // 0: mean

 private:
  void setAxis(int32_t described, const std::string &layerType, const std::string &layerName);
};

// Top shape and check, shared by shape inference and the layer's reshape.
void reduceTopShape(int32_t axis, int32_t mode, Tensor *bottom, Tensor *top, const char *source,
                    int line);

}  // namespace yewwrapper
}  // namespace hpc

#endif
