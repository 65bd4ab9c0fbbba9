// The classifier family's layer types in the x86/ARM registry.
#include "x86_arm/layers/argmax_x86_arm.h"
#include "x86_arm/layers/bgemm_x86_arm.h"
#include "x86_arm/layers/fc_x86_arm.h"
#include "x86_arm/layers/layer_types.h"
#include "x86_arm/layers/matmul_x86_arm.h"
#include "x86_arm/layers/softmax_x86_arm.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"
#include "x86_arm/parameters/inner_product_x86_arm_param.h"

namespace hpc {
namespace yewwrapper {

// Ties each type name to a layer class and its parameter class. The pair must be kept in step,
// because layers reach their own settings through the parameter object. InnerProduct alone passes
// false as the third template argument; the others take the default.
std::vector<FamilyType> classifierFamilyTypes() {
  return {
      familyType<FCX86_ARM, FCParameterX86_ARM, false>("InnerProduct"),
      familyType<ArgMaxX86_ARM, ArgMaxParameterX86_ARM>("ArgMax"),
      familyType<MatMulX86_ARM, MatMulParameterX86_ARM>("MatMul"),
      familyType<BGemmX86_ARM, BGemmParameterX86_ARM>("BGemm"),
      familyType<SoftmaxX86_ARM, SoftmaxParameterX86_ARM>("Softmax"),
  };
}

}  // namespace yewwrapper
}  // namespace hpc
