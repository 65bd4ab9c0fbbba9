// Defines the vector-family members of one level: the template of the family's generated
// per-level sources, which include the level header (simd/level_<set>.h) first.
#include "vec_kernels.h"

namespace yew_x86 {

#define YEW_VEC_SET(name, level, traits, w32, w64)                                        \
  PELORA_AT_##name(                                                                   \
      static_assert(traits<float>::W == w32 && traits<double>::W == w64, "table width"); \
      constexpr VecOps<float> kVec_##name##_f32 =                                        \
          makeVecOps<traits<float>, ProductThenSum>(#name "_f32", Level::level);         \
      constexpr VecOps<double> kVec_##name##_f64 =                                       \
          makeVecOps<traits<double>, ProductThenSum>(#name "_f64", Level::level);)
#include "vec_kernels.inc"
#undef YEW_VEC_SET

}  // namespace yew_x86
