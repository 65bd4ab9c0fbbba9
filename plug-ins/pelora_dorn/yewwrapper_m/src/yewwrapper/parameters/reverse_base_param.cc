/*
 * Gives the top the shape of the data bottom, with no settings or operator call involved.
 */
#include "parameters/reverse_base_param.h"

namespace hpc {
namespace yewwrapper {

void ReverseParameterBase::shape(const TensorList &bottoms, const TensorList &tops,
                                 const char *source) {
  constexpr int kTensorsLine = 10;
  requireTensors(bottoms, 1, tops, 1, source, kTensorsLine);
  const Tensor *data = bottoms.size() == 2 ? bottoms[1] : bottoms[0];
  // In place, the top is the data tensor itself and already has the right shape.
  if (tops[0] != data) tops[0]->copyShapeFrom(*data);
}

void ReverseParameterBase::inferShape() {
  shape(bottoms, tops, "yewwrapper_m/src/yewwrapper/parameters/reverse_base_param");
}

}  // namespace yewwrapper
}  // namespace hpc
