// ReflectionPad's settings: the pads of W and H.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_REFLECTIONPAD_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_REFLECTIONPAD_PARAM_H

#include "layers/shape_common.h"
#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class ReflectionPadParameterBase : public LayerParameter {
 public:
  ReflectionPadParameterBase();
  ~ReflectionPadParameterBase() override;
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  // Top 0 from bottom 0, then the operator's check, which refuses a pad without a mirror
  // source inside the plane (negative, or at least W or H).
  void shape(const TensorList &bottoms, const TensorList &tops, const char *source) const;

  int32_t padW = 0;
  int32_t padH = 0;
  yew_x86_reflection_pad_param *record = nullptr;

 private:
  void set(int line);
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
