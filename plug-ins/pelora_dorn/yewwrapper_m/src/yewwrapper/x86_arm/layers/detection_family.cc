// The detection family's layer types in the x86/ARM registry.
#include "parameters/alignmenttoroi_base_param.h"
#include "parameters/detectionoutput_base_param.h"
#include "parameters/heatmap2coord_base_param.h"
#include "parameters/maintransform_base_param.h"
#include "parameters/poolingspecific_base_param.h"
#include "parameters/priorbox_base_param.h"
#include "parameters/psroialignpooling_base_param.h"
#include "parameters/psroipooling_base_param.h"
#include "parameters/roialign_base_param.h"
#include "parameters/roialignpooling_base_param.h"
#include "parameters/roialignpoolingpod_base_param.h"
#include "parameters/roimaskpooling_base_param.h"
#include "parameters/roipooling_base_param.h"
#include "parameters/roitransform_base_param.h"
#include "parameters/rpnproposal_base_param.h"
#include "x86_arm/parameters/rpnproposal_clamped_x86_arm_param.h"
#include "x86_arm/layers/alignmenttoroi_x86_arm.h"
#include "x86_arm/layers/detectionoutput_x86_arm.h"
#include "x86_arm/layers/heatmap2coord_x86_arm.h"
#include "x86_arm/layers/layer_types.h"
#include "x86_arm/layers/main_transform_x86_arm.h"
#include "x86_arm/layers/poolingspecific_x86_arm.h"
#include "x86_arm/layers/priorbox_x86_arm.h"
#include "x86_arm/layers/psroialignpooling_x86_arm.h"
#include "x86_arm/layers/psroipooling_x86_arm.h"
#include "x86_arm/layers/roialignpoolingpod_x86_arm.h"
#include "x86_arm/layers/roialignpooling_x86_arm.h"
#include "x86_arm/layers/roialign_x86_arm.h"
#include "x86_arm/layers/roimaskpooling_x86_arm.h"
#include "x86_arm/layers/roipooling_x86_arm.h"
#include "x86_arm/layers/roi_transform_x86_arm.h"
#include "x86_arm/layers/rpnproposal_x86_arm.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"

namespace hpc {
namespace yewwrapper {

// Builds the family's table by value on each call, so a caller may change its copy freely. An
// entry ties a type name to a layer class and the parameter class that goes with it. That pairing
// matters beyond this table: DetectionOutputX86_ARM, for one, reaches its settings with a
// static_cast of the layer's parameter, which is not checked at run time. A layer listed with an
// unrelated parameter class would read its fields from the wrong kind of object.
std::vector<FamilyType> detectionFamilyTypes() {
  // The strings are written out by hand and not derived from the class names:
  // RpnProposalClampedX86_ARM is listed as "RpnProposal_Clamped", with an underscore. Several
  // names differ by a suffix or prefix alone, such as ROIAlign, ROIAlignPooling,
  // ROIAlignPoolingPod and PSROIAlignPooling, yet they stand for separate layer and parameter
  // classes. A new type needs its layer and parameter headers included above and one entry here.
  return {
      familyType<PriorBoxX86_ARM, PriorBoxParameterX86_ARM>("PriorBox"),
      familyType<DetectionOutputX86_ARM, DetectionOutputParameterX86_ARM>("DetectionOutput"),
      familyType<RpnProposalX86_ARM, RpnProposalParameterX86_ARM>("RpnProposal"),
      familyType<RpnProposalClampedX86_ARM, RpnProposalClampedParameterX86_ARM>(
          "RpnProposal_Clamped"),
      familyType<ROIPoolingX86_ARM, ROIPoolingParameterX86_ARM>("ROIPooling"),
      familyType<ROIAlignX86_ARM, ROIAlignParameterX86_ARM>("ROIAlign"),
      familyType<PSROIAlignPoolingX86_ARM, PSROIAlignPoolingParameterX86_ARM>(
          "PSROIAlignPooling"),
      familyType<AlignmentToRoiX86_ARM, AlignmentToRoiParameterX86_ARM>("AlignmentToRoi"),
      familyType<PoolingSpecificX86_ARM, PoolingSpecificParameterX86_ARM>("PoolingSpecific"),
      familyType<PSROIPoolingX86_ARM, PSROIPoolingParameterX86_ARM>("PSROIPooling"),
      familyType<ROIAlignPoolingX86_ARM, ROIAlignPoolingParameterX86_ARM>("ROIAlignPooling"),
      familyType<ROIMaskPoolingX86_ARM, ROIMaskPoolingParameterX86_ARM>("ROIMaskPooling"),
      familyType<ROIAlignPoolingPodX86_ARM, ROIAlignPoolingPodParameterX86_ARM>(
          "ROIAlignPoolingPod"),
      familyType<ROITransformX86_ARM, ROITransformParameterX86_ARM>("ROITransform"),
      familyType<MainTransformX86_ARM, MainTransformParameterX86_ARM>("MainTransform"),
      familyType<HeatMap2CoordX86_ARM, HeatMap2CoordParameterX86_ARM>("HeatMap2Coord"),
  };
}

}  // namespace yewwrapper
}  // namespace hpc
