/*
 * Shapes the MainTransform tops by passing the layer's tensors to the parameter object, whose
 * shapeTops holds the rule.
 */
#include "layers/maintransform_base.h"

#include <new>
#include "parameters/maintransform_base_param.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/maintransform_base";

}  // namespace

void MainTransformBase::reshape() {
  constexpr int kMessageLine = 14;
  constexpr int kShapeLine = 16;
  // The cast is unchecked, so parameter must already point to a MainTransformParameterBase.
  static_cast<const MainTransformParameterBase *>(parameter)->shapeTops(bottoms, tops, kBaseSource,
                                                                        kMessageLine, kShapeLine);
}

}  // namespace yewwrapper
}  // namespace hpc
