// The sequence family's layer types in the x86/ARM registry: sequence and recurrent layers,
// correlation and cost volumes, sampling and warping.
#include "x86_arm/layers/adaptive_bilateral_slice_apply_x86_arm.h"
#include "x86_arm/layers/backwardwarp_x86_arm.h"
#include "x86_arm/layers/bilateral_slice_apply_x86_arm.h"
#include "x86_arm/layers/bilinearsample_x86_arm.h"
#include "x86_arm/layers/btcostvolume_x86_arm.h"
#include "x86_arm/layers/correlation1d_x86_arm.h"
#include "x86_arm/layers/correlation2d_x86_arm.h"
#include "x86_arm/layers/correlation_x86_arm.h"
#include "x86_arm/layers/ctc_x86_arm.h"
#include "x86_arm/layers/forwardwarp_x86_arm.h"
#include "x86_arm/layers/gridsample3d_x86_arm.h"
#include "x86_arm/layers/gru_x86_arm.h"
#include "x86_arm/layers/layer_types.h"
#include "x86_arm/layers/slgrnn_x86_arm.h"
#include "x86_arm/layers/sllstm_x86_arm.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"

namespace hpc {
namespace yewwrapper {

// Builds a new list on each call, tying a layer class and its parameter class to a type name. The
// name is a separate string and need not match the class: "AdaptiveBilateralSliceApply" stands for
// ABSAX86_ARM, and "SLGRNN" for SlgrnnX86_ARM. Spelling also varies within the list, as in
// "Correlation1D" beside "Correlation2d", so copy a name exactly.
std::vector<FamilyType> sequenceFamilyTypes() {
  // The first entry alone passes an explicit false as third template argument; the others take the
  // default. A new type needs its layer header included above and both of its classes named here,
  // with the parameter class belonging to the same layer.
  return {
      familyType<ABSAX86_ARM, ABSAParameterX86_ARM, false>("AdaptiveBilateralSliceApply"),
      familyType<BTCostVolumeX86_ARM, BTCostVolumeParameterX86_ARM>("BTCostVolume"),
      familyType<BackwardWarpX86_ARM, BackwardWarpParameterX86_ARM>("BackwardWarp"),
      familyType<BilateralSliceApplyX86_ARM, BilateralSliceApplyParameterX86_ARM>(
          "BilateralSliceApply"),
      familyType<BilinearSampleX86_ARM, BilinearSampleParameterX86_ARM>("BilinearSample"),
      familyType<CTCX86_ARM, CTCParameterX86_ARM>("CTC"),
      familyType<CorrelationX86_ARM, CorrelationParameterX86_ARM>("Correlation"),
      familyType<Correlation1DX86_ARM, Correlation1DParameterX86_ARM>("Correlation1D"),
      familyType<Correlation2dX86_ARM, Correlation2dParameterX86_ARM>("Correlation2d"),
      familyType<ForwardWarpX86_ARM, ForwardWarpParameterX86_ARM>("ForwardWarp"),
      familyType<GRUX86_ARM, GRUParameterX86_ARM>("GRU"),
      familyType<GridSample3DX86_ARM, GridSample3DParameterX86_ARM>("GridSample3D"),
      familyType<SlgrnnX86_ARM, SlgrnnParameterX86_ARM>("SLGRNN"),
      familyType<SllstmX86_ARM, SllstmParameterX86_ARM>("SLLSTM"),
  };
}

}  // namespace yewwrapper
}  // namespace hpc
