/*
 * Shapes the top of a fully connected layer: the bottom's outermost extent stays, num_output goes
 * into one dim and the other two become 1.
 */
#include "layers/fc_base.h"

#include "layers/classifier_common.h"
#include "log.h"
#include "parameters/fc_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr const char *kSource = "yewwrapper_m/src/yewwrapper/layers/fc_base";
}

void FCBase::reshape() {
  constexpr int kTensorsLine = 14;
  constexpr int kMessageLine = 27;
  requireWiring(bottoms, tops, 1, 1, kSource, kTensorsLine);
  const auto *p = static_cast<const FCParameterBase *>(parameter);
  const int64_t m = p->num_output, n = extentOf(*bottom(0), 3);
  // The axis counts from the outermost dim, reshape4d from the innermost: num_output 10 and N 2
  // give (1, 1, 10, 2) for axis 1 and (10, 1, 1, 2) for axis 3.
  switch (p->axis) {
    case 1: top(0)->reshape4d(1, 1, m, n); break;
    case 2: top(0)->reshape4d(1, m, 1, n); break;
    case 3: top(0)->reshape4d(m, 1, 1, n); break;
    default:
      logLine(stderr, kSource, kMessageLine, "Invalid axis number: %d\n", p->axis);
  }
}

}  // namespace yewwrapper
}  // namespace hpc
