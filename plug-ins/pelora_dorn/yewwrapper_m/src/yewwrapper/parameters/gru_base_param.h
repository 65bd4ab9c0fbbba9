// The GRU parameter object: hidden size, direction flag and the eight weight tensors (the
// reverse direction's four used only when bidirectional).
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_GRU_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_GRU_PARAM_H

#include "parameters/sequence_common.h"

namespace hpc {
namespace yewwrapper {

class GRUParameterBase : public LayerParameter {
 public:
  void initWeights() override;
  void parseParamMap(const ParamMap &map) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  uint64_t weightSize() override;
  void setWeights(const float *data) override;

  // Tops from the operator's shape call (Y and, with a second top, the final state), then the
  // operator's check of the tensors against the weights.
  void shapeTops(const TensorList &bottoms, const TensorList &tops);
  std::vector<Tensor *> weights();
  // All eight in the operator's argument order (the reverse four unshaped in one direction).
  std::vector<Tensor *> allWeights() { return {&W, &R, &Wb, &Rb, &Wr, &Rr, &Wbr, &Rbr}; }

  Tensor W, R, Wb, Rb, Wr, Rr, Wbr, Rbr;
  uint64_t hidden_size = 0;
  uint8_t bidirectional = 0;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
