// The clamped proposal layer's settings: one or three tops and anchors with unrounded corners.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_RPNPROPOSAL_CLAMPED_X86_ARM_PARAM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_PARAMETERS_RPNPROPOSAL_CLAMPED_X86_ARM_PARAM_H

#include "parameters/rpnproposal_base_param.h"

namespace hpc {
namespace yewwrapper {

class RpnProposalClampedParameterX86_ARM : public RpnProposalParameterBase {
 public:
  void inferShape() override;
  void prepare() override {}
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
