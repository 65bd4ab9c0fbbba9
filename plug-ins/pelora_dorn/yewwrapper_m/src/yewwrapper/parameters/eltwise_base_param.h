// Eltwise settings: the combination (maximum, weighted sum, product) and one coefficient per
// bottom.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_ELTWISE_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_ELTWISE_PARAM_H

#include <vector>

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class EltwiseParameterBase : public LayerParameter {
 public:
  // The underlying type matches the mode field, so an enumerator is stored there without
  // narrowing.
  enum Mode : uint8_t { MAX = 0, SUM = 1, PROD = 2 };

  void initWeights() override;
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;
  // Takes the list by value and moves it in, so the object owns its copy; indices() likewise
  // returns a copy.
  void setIndices(std::vector<uint64_t> indices) override { indexVector = std::move(indices); }
  std::vector<uint64_t> indices() override { return indexVector; }

  // 32-bit floats whatever the model's type, one per bottom once shape inference has accepted the
  // wiring.
  Tensor coefficients;
  uint8_t mode = SUM;
  std::vector<uint64_t> indexVector;

 private:
  void storeCoefficients(const std::vector<float> &values);
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
