#include "layers/matmul_base.h"

#include "layers/classifier_common.h"
#include "log.h"
#include "parameters/mat_mul_param.h"
#include "yew_x86_matrix.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr const char *kSource = "yewwrapper_m/src/yewwrapper/layers/matmul_base";
}

void MatMulBase::reshape() {
  requireWiring(bottoms, tops, 2, 1, kSource, 14);
  const int mode = static_cast<const MatMulParameterBase *>(parameter)->mode;
  int ndims = 4;
  uint64_t d[4] = {1, 1, 1, 1};
  checkStatus(yew_x86_matmul_output_shape(mode, bottom(0), bottom(1), &ndims, d), kSource, 19);
  const Dims4 dims{static_cast<int64_t>(d[0]), static_cast<int64_t>(d[1]),
                   static_cast<int64_t>(d[2]), static_cast<int64_t>(d[3])};
  checkStatus(top(0)->reshapeDims(dims), kSource, 22);
  checkStatus(yew_x86_matmul_check(mode, bottom(0), bottom(1), top(0)), kSource, 23);
  checkStatus(top(0)->reshapeDims(dims), kSource, 24);
}

}  // namespace yewwrapper
}  // namespace hpc
