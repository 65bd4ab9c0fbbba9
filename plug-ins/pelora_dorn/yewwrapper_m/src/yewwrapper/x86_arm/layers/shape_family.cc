// The shape family's layer types in the x86/ARM registry.
#include "layers/shape_common.h"
#include "x86_arm/layers/layer_types.h"

namespace hpc {
namespace yewwrapper {

std::vector<FamilyType> shapeFamilyTypes() {
  return {concatFamilyType(),        reshapeFamilyType(),       sliceFamilyType(),
          flattenFamilyType(),       cropFamilyType(),          permuteFamilyType(),
          channelShuffleFamilyType(), exchangeFamilyType(),      mirrorFamilyType(),
          splitFamilyType(),         tileFamilyType(),          subpixelDownFamilyType(),
          subpixelUpFamilyType(),    pixelShuffleFamilyType(),  reflectionPadFamilyType(),
          parameterFamilyType(),     reverseFamilyType(),       transposeFamilyType(),
          unpoolingFamilyType()};
}

}  // namespace yewwrapper
}  // namespace hpc
