// Batched matrix product: no settings, shapes from the operator library.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_B_GEMM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_B_GEMM_PARAM_H

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class BGemmParameterBase : public LayerParameter {
 public:
  ~BGemmParameterBase() override;
  void parseParamMap(const ParamMap &) override {}
  void parseCaffe(const caffe::LayerParameter &) override {}
  void inferShape() override;
};

// Output shape and check of a batched product of bottoms into top, failures thrown with the
// given source and lines.
void inferBGemmShape(const std::vector<Tensor *> &bottoms, Tensor *top, const char *source,
                     int shapeLine, int checkLine);

}  // namespace yewwrapper
}  // namespace hpc

#endif
