/*
 * Shapes top 0 from bottom 0 in explicit steps: the operator supplies the extents, the top takes
 * them, and the operator checks the pair.
 */
#include "parameters/exchange_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kSource[] = "yewwrapper_m/src/yewwrapper/parameters/exchange_base_param";
}

void ExchangeParameterBase::shape(const TensorList &bottoms, const TensorList &tops,
                                  const char *source) {
  requireTensors(bottoms, 1, tops, 1, source, 12);
  // Running in place is refused, since shaping the top would change the bottom it is derived from.
  if (tops[0] == bottoms[0]) checkStatus(7, source, 13);
  int64_t ndims = 4;
  int64_t dims[6] = {1, 1, 1, 1, 1, 1};
  checkStatus(yew_x86_exchange_output_shape(bottoms[0], &ndims, dims), source, 16);
  shapeTop(tops[0], *bottoms[0], dims, source, 17);
  checkStatus(yew_x86_exchange_check(bottoms[0], tops[0]), source, 18);
}

void ExchangeParameterBase::inferShape() { shape(bottoms, tops, kSource); }

}  // namespace yewwrapper
}  // namespace hpc
