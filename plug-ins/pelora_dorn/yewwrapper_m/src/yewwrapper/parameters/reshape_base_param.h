// Reshape's settings, outer first as the description gives them.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_RESHAPE_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_RESHAPE_PARAM_H

#include "layers/shape_common.h"
#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class ReshapeParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  // Top 0 from bottom 0 by the reshape rule. The top is a view of the bottom's bytes, so a rule
  // that is refused or that changes the element count fails rather than leave a top whose size
  // differs from the bytes it shares.
  void shape(const TensorList &bottoms, const TensorList &tops, const char *source) const;

  std::vector<int32_t> dims;
  int32_t axis = 0;
  int32_t axisCount = 0;

 private:
  void store(int32_t axisValue, bool hasCount, int32_t countValue);
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
