/*
 * Shapes top 0 from bottom 0 by giving shapeByOperator two callbacks, one asking the operator for
 * the output extents and one checking the pair of tensors. inferShape applies this to the object's
 * own lists.
 */
#include "parameters/exchange_base_param.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kExchangeSource[] = "yewwrapper_m/src/yewwrapper/parameters/exchange_base_param";
}

void ExchangeParameterBase::shape(const TensorList &bottoms, const TensorList &tops,
                                  const char *source) {
  shapeByOperator(
      bottoms, tops, source,
      [&](int64_t *ndims, int64_t *dims) {
        return yew_x86_exchange_output_shape(bottoms[0], ndims, dims);
      },
      [&] { return yew_x86_exchange_check(bottoms[0], tops[0]); });
}

void ExchangeParameterBase::inferShape() { shape(bottoms, tops, kExchangeSource); }

}  // namespace yewwrapper
}  // namespace hpc
