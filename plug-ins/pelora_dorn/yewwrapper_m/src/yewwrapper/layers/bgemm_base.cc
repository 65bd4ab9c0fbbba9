/*
 * Shapes the top of a batched matrix product. The wiring check asks for no bottoms, only for the
 * top; the whole bottom list then goes to inferBGemmShape.
 */
#include "layers/bgemm_base.h"

#include "layers/classifier_common.h"
#include "parameters/bgemm_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr const char *kSource = "yewwrapper_m/src/yewwrapper/layers/bgemm_base";
}

void BGemmBase::reshape() {
  constexpr int kTensorsLine = 12;
  constexpr int kShapeLine = 13;
  constexpr int kCheckLine = 14;
  requireWiring(bottoms, tops, 0, 1, kSource, kTensorsLine);
  inferBGemmShape(bottoms, top(0), kSource, kShapeLine, kCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
