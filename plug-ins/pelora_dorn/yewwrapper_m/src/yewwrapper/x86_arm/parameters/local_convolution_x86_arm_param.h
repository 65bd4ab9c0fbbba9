// The x86/ARM LocalConvolution parameter object: the base's settings; nothing to prepare.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_LOCAL_CONVOLUTION_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_LOCAL_CONVOLUTION_X86_ARM_PARAM_H

#include "parameters/localconvolution_base_param.h"

namespace hpc {
namespace yewwrapper {

class LocalConvolutionParameterX86_ARM : public LocalConvolutionParameterBase {
 public:
  void prepare() override {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
