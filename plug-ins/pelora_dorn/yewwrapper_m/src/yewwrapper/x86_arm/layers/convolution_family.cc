// The convolution family's layer types in the x86/ARM registry.
#include "x86_arm/layers/layer_types.h"

namespace hpc {
namespace yewwrapper {

std::vector<FamilyType> convolutionFamilyTypes() { return {}; }

}  // namespace yewwrapper
}  // namespace hpc
