// The proposal layer's checks on its description and on the tensors its anchors imply.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_RPNPROPOSAL_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_RPNPROPOSAL_BASE_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class RpnProposalBase : public Layer {
 public:
  static constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/rpnproposal_base";

  void reshape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
