/*
 * Shapes the proposal tops through the parameter object, then checks the three bottoms against the
 * anchor count.
 */
#include "layers/rpnproposal_base.h"

#include "layers/detection_common.h"
#include "log.h"
#include "parameters/rpnproposal_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
// The network's tensors must hold what the anchors imply before any value is read.
void checkInputs(const Layer &layer, size_t anchorCount) {
  constexpr int kRefusedLine = 45;
  // Dereferences bottoms 0 to 2, so all three must be wired by now.
  const Tensor &s = *layer.bottom(0), &d = *layer.bottom(1), &info = *layer.bottom(2);
  const int64_t A = static_cast<int64_t>(anchorCount);
  // With 9 anchors, s needs dims[2] of at least 18 and d at least 36 on the same plane; info must
  // reach past its first two planes, so a 1 x 1 plane needs 3 values.
  const bool fits = s.dims[2] >= 2 * A && d.dims[0] == s.dims[0] && d.dims[1] == s.dims[1] &&
                    d.dims[2] >= 4 * A && info.getCount() > 2 * info.dims[0] * info.dims[1];
  if (!fits) checkStatus(7, RpnProposalBase::kBaseSource, kRefusedLine);
}

}  // namespace

void RpnProposalBase::reshape() {
  constexpr int kShapeLine = 25;
  constexpr int kCheckLine = 37;
  const auto &p = *static_cast<const RpnProposalParameterBase *>(getParameter());
  p.shapeProposals(bottoms, tops, kBaseSource, kShapeLine, kCheckLine);
  checkInputs(*this, p.anchors.size());
}

}  // namespace yewwrapper
}  // namespace hpc
