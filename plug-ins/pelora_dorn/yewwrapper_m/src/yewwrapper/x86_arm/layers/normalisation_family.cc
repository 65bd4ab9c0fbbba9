// The normalisation family's layer types in the x86/ARM registry.
#include "x86_arm/layers/batchnorm_x86_arm.h"
#include "x86_arm/layers/bn_x86_arm.h"
#include "x86_arm/layers/instance_norm_x86_arm.h"
#include "x86_arm/layers/layer_types.h"
#include "x86_arm/layers/lrn_x86_arm.h"
#include "x86_arm/layers/mean_x86_arm.h"
#include "x86_arm/layers/normalize_x86_arm.h"
#include "x86_arm/layers/reduce_x86_arm.h"
#include "x86_arm/layers/scale_x86_arm.h"
#include "x86_arm/layers/scales_x86_arm.h"
#include "x86_arm/layers/variance_x86_arm.h"
#include "x86_arm/layers/zxybn_x86_arm.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"
#include "x86_arm/parameters/bn_x86_arm_param.h"

namespace hpc {
namespace yewwrapper {

// Each entry ties a type name to a layer class and the parameter class that goes with it. The
// pairing matters because layers such as LRNX86_ARM and NormalizeX86_ARM static_cast their
// parameter to the paired class without a check, so a wrong pair would compile and then read the
// wrong object. A new member of the family needs its own entry here; BN and BatchNorm are separate
// types with separate classes.
std::vector<FamilyType> normalisationFamilyTypes() {
  return {
      familyType<BNX86_ARM, BNParameterX86_ARM>("BN"),
      familyType<BatchNormX86_ARM, BatchNormParameterX86_ARM>("BatchNorm"),
      familyType<LRNX86_ARM, LRNParameterX86_ARM>("LRN"),
      familyType<NormalizeX86_ARM, NormalizeParameterX86_ARM>("Normalize"),
      familyType<InstanceNormX86_ARM, InstanceNormParameterX86_ARM>("InstanceNorm"),
      familyType<ZXYBNX86_ARM, ZXYBNParameterX86_ARM>("ZXYBN"),
      familyType<ScaleX86_ARM, ScaleParameterX86_ARM>("Scale"),
      familyType<ScalesX86_ARM, ScalesParameterX86_ARM>("Scales"),
      familyType<ReduceX86_ARM, ReduceParameterX86_ARM>("Reduce"),
      familyType<MeanX86_ARM, MeanParameterX86_ARM>("Mean"),
      familyType<VarianceX86_ARM, VarianceParameterX86_ARM>("Variance"),
  };
}

}  // namespace yewwrapper
}  // namespace hpc
