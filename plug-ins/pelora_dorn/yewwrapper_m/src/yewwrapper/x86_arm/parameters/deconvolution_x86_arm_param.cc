#include "x86_arm/parameters/deconvolution_x86_arm_param.h"

#include "log.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/parameters/deconvolution_x86_arm_param";

}  // namespace

void DeconvolutionParameterX86_ARM::inferShape() {
  if (numOutput >= 1) {
    checkStatus(bias.reshape1d(numOutput), kSource, 15);
    bias.allocate();
  }
  DeconvolutionParameterBase::inferShape();
}

void DeconvolutionParameterX86_ARM::prepare() {
  if (group != 1) logLine(stderr, kSource, 22, "group is not supported for x86 & arm.\n");
}

}  // namespace yewwrapper
}  // namespace hpc
