/*
 * Shapes the matrix product's top from the mode and the two bottoms. The operator library works
 * out the dims, the top takes them, and the library then checks all three tensors together.
 */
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
  constexpr int kTensorsLine = 14;
  constexpr int kMatmulOutputShapeLine = 19;
  constexpr int kTopLine = 22;
  constexpr int kMatmulCheckLine = 23;
  constexpr int kTopLine2 = 24;
  requireWiring(bottoms, tops, 2, 1, kSource, kTensorsLine);
  const int mode = static_cast<const MatMulParameterBase *>(parameter)->mode;
  int ndims = 4;
  // Any dim the library call leaves unwritten stays 1; ndims is not read afterwards, since all
  // four entries go into dims.
  uint64_t d[4] = {1, 1, 1, 1};
  checkStatus(yew_x86_matmul_output_shape(mode, bottom(0), bottom(1), &ndims, d), kSource,
              kMatmulOutputShapeLine);
  const Dims4 dims{static_cast<int64_t>(d[0]), static_cast<int64_t>(d[1]),
                   static_cast<int64_t>(d[2]), static_cast<int64_t>(d[3])};
  checkStatus(top(0)->reshapeDims(dims), kSource, kTopLine);
  checkStatus(yew_x86_matmul_check(mode, bottom(0), bottom(1), top(0)), kSource, kMatmulCheckLine);
  // Passes its own line constant, so a failure here is told apart from the first reshapeDims.
  checkStatus(top(0)->reshapeDims(dims), kSource, kTopLine2);
}

}  // namespace yewwrapper
}  // namespace hpc
