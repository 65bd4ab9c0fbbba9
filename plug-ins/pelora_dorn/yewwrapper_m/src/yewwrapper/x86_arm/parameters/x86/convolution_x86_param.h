// The x86 convolution's parameter object: for now the algorithm settings that the x86 model hands
// to every convolution before preparation and reads back into its cache string.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_X86_CONVOLUTION_X86_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_X86_CONVOLUTION_X86_PARAM_H

#include <cstdint>
#include <string>

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

class ConvolutionParameterX86 : public LayerParameter {
 public:
  std::string algorithmName() override { return std::to_string(algorithm); }

  int32_t algorithm = -1;  // -1: none chosen
  int32_t algorithmPolicy = 2;
  int32_t freeOriginalWeights = 0;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
