// The convolution family's layer types in the x86/ARM registry.
#include "x86_arm/layers/x86/convolution_x86.h"
#include "x86_arm/layers/deconvolution_x86_arm.h"
#include "x86_arm/layers/interp_x86_arm.h"
#include "x86_arm/layers/layer_types.h"
#include "x86_arm/layers/localconvolution_x86_arm.h"
#include "x86_arm/layers/nnupsample_x86_arm.h"
#include "x86_arm/layers/pooling_x86_arm.h"
#include "x86_arm/layers/reflection_pad_convolution_x86_arm.h"
#include "x86_arm/parameters/deconvolution_x86_arm_param.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"
#include "x86_arm/parameters/x86/convolution_x86_param.h"

namespace hpc {
namespace yewwrapper {

// Ties each type name to a layer class and its parameter class, so a new layer of this family
// needs an entry here. ReflectionPadConvolution uses the plain LayerParameter, having no parameter
// class of its own in this table. Convolution and ReflectionPadConvolution pass false as the third
// template argument, while the others take the default. Names are given as spelled:
// "Localconvolution" has a small c, unlike its class.
std::vector<FamilyType> convolutionFamilyTypes() {
  return {
      familyType<ConvolutionX86, ConvolutionParameterX86, false>("Convolution"),
      familyType<DeconvolutionX86_ARM, DeconvolutionParameterX86_ARM>("Deconvolution"),
      familyType<NNUpsampleX86_ARM, NNUpsampleParameterX86_ARM>("NNUpsample"),
      familyType<PoolingX86_ARM, PoolingParameterX86_ARM>("Pooling"),
      familyType<InterpX86_ARM, InterpParameterX86_ARM>("Interp"),
      familyType<LocalConvolutionX86_ARM, LocalConvolutionParameterX86_ARM>("Localconvolution"),
      familyType<ReflecConvolutionX86, LayerParameter, false>("ReflectionPadConvolution"),
  };
}

}  // namespace yewwrapper
}  // namespace hpc
