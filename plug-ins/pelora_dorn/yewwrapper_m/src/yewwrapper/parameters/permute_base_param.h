// Permute's settings: output dim i takes input dim order[i], W first.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_PERMUTE_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_PERMUTE_PARAM_H

#include "layers/shape_common.h"
#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class PermuteParameterBase : public LayerParameter {
 public:
  void parseParamMap(const ParamMap &layer) override;
  void parseCaffe(const caffe::LayerParameter &layer) override;
  void inferShape() override;

  // Top 0 from bottom 0, then the operator's check.
  void shape(const TensorList &bottoms, const TensorList &tops, const char *source) const;
  // The order to run; a zero-filled object that no description reached keeps the axes in place.
  void runOrder(uint64_t &count, uint64_t *out) const;

  uint64_t orderCount = 0;
  uint64_t order[4] = {0, 0, 0, 0};

 private:
  // Outer-first entries to the W-first order; no entries keep the axes in place.
  void store(const std::vector<uint64_t> &entries);
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
