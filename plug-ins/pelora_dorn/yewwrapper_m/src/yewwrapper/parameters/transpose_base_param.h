// Transpose's settings: output axis k takes input axis permutation[k], W first.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_TRANSPOSE_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_TRANSPOSE_PARAM_H

#include "layers/shape_common.h"
#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class TransposeParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  // Top 0 = bottom 0's dims taken through the permutation.
  void shape(const TensorList &bottoms, const TensorList &tops, const char *source) const;
  // The permutation to run; a zero-filled object that no description reached is the identity.
  void runPermutation(int32_t *out) const;

  int32_t permutation[4] = {0, 0, 0, 0};

 private:
  // Outer-first entries; anything but a permutation of the four axes is refused, since the
  // shape and the copy index dims through it.
  void store(const std::vector<int32_t> &entries);
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
