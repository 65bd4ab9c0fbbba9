// The interpolation's output-size settings, turned into the interpolation operator's record.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_INTERP_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_INTERP_PARAM_H

#include "parameters/layer_param.h"
#include "yew_x86_pool.h"

namespace hpc {
namespace yewwrapper {

class InterpParameterBase : public LayerParameter {
 public:
  InterpParameterBase();
  ~InterpParameterBase() override;

  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  yew_x86_interp_param *record = nullptr;
};

// With two bottoms the top takes bottom 1's plane, else the operator's output shape; then the
// check.
void inferInterpShape(const yew_x86_interp_param *record, const Tensor &in, const Tensor *like,
                      Tensor &top, const char *source, int shapeLine, int checkLine);

}  // namespace yewwrapper
}  // namespace hpc

#endif
