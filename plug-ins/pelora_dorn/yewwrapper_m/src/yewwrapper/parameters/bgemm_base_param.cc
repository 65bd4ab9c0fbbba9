/*
 * Shapes the top of a batched matrix product by asking the operator library for the output extents
 * and then having it check operands and top together. The work sits in a free function that takes
 * its lists, source and lines from the caller, so other code can use it without a BGemm object.
 */
#include "parameters/bgemm_base_param.h"

#include "layers/classifier_common.h"
#include "log.h"
#include "yew_x86_matrix.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr const char *kBGemmSource = "yewwrapper_m/src/yewwrapper/parameters/bgemm_base_param";
}

BGemmParameterBase::~BGemmParameterBase() = default;

void inferBGemmShape(const std::vector<Tensor *> &bottoms, Tensor *top, const char *source,
                     int shapeLine, int checkLine) {
  // Only pointers are copied, because the library wants an array of const descriptors; the tensors
  // stay with the caller.
  const std::vector<const yew_x86_tensor_desc *> inputs(bottoms.begin(), bottoms.end());
  const int count = static_cast<int>(inputs.size());
  int ndims = 4;
  // Extents start at 1, so one the library leaves unwritten does not reach reshapeDims as garbage.
  uint64_t dims[4] = {1, 1, 1, 1};
  checkStatus(yew_x86_bgemm_output_shape(count, inputs.data(), &ndims, dims), source, shapeLine);
  checkStatus(top->reshapeDims({static_cast<int64_t>(dims[0]), static_cast<int64_t>(dims[1]),
                                static_cast<int64_t>(dims[2]), static_cast<int64_t>(dims[3])}),
              source, shapeLine);
  checkStatus(yew_x86_bgemm_check(count, inputs.data(), top), source, checkLine);
}

void BGemmParameterBase::inferShape() {
  constexpr int kTensorsLine = 20;
  constexpr int kShapeLine = 23;
  constexpr int kCheckLine = 26;
  requireWiring(bottoms, tops, 0, 1, kBGemmSource, kTensorsLine);
  inferBGemmShape(bottoms, tops[0], kBGemmSource, kShapeLine, kCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
