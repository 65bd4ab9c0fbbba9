// The x86/ARM deconvolution parameter object: shapes the bias; the operator computes one group.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_DECONVOLUTION_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_DECONVOLUTION_X86_ARM_PARAM_H

#include "parameters/deconvolution_base_param.h"

namespace hpc {
namespace yewwrapper {

class DeconvolutionParameterX86_ARM : public DeconvolutionParameterBase {
 public:
  void inferShape() override;
  void prepare() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
