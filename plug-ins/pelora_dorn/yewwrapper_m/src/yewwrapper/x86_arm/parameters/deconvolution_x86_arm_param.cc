/*
 * Shapes and allocates the bias, then lets the base infer the remaining shapes.
 */
#include "x86_arm/parameters/deconvolution_x86_arm_param.h"

#include "log.h"

namespace hpc {
namespace yewwrapper {
namespace {

const char kSource[] = "yewwrapper_m/src/yewwrapper/x86_arm/parameters/deconvolution_x86_arm_param";

}  // namespace

void DeconvolutionParameterX86_ARM::inferShape() {
  constexpr int kReshape1dLine = 15;
  // With numOutput below 1 the bias is left as it is, and the base still runs.
  if (numOutput >= 1) {
    checkStatus(bias.reshape1d(numOutput), kSource, kReshape1dLine);
    bias.allocate();
  }
  DeconvolutionParameterBase::inferShape();
}

void DeconvolutionParameterX86_ARM::prepare() {
  constexpr int kMessageLine = 22;
  // Only logs; a group other than 1 does not stop preparation.
  if (group != 1) logLine(stderr, kSource, kMessageLine, "group is not supported for x86 & arm.\n");
}

}  // namespace yewwrapper
}  // namespace hpc
