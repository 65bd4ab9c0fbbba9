// The shape family's layer types in the x86/ARM registry, and the sub-pixel executor.
#include "x86_arm/layers/shape_family.h"

#include "x86_arm/layers/channelshuffle_x86_arm.h"
#include "x86_arm/layers/concat_x86_arm.h"
#include "x86_arm/layers/crop_x86_arm.h"
#include "x86_arm/layers/exchange_x86_arm.h"
#include "x86_arm/layers/flatten_x86_arm.h"
#include "x86_arm/layers/mirror_x86_arm.h"
#include "x86_arm/layers/parameter_x86_arm.h"
#include "x86_arm/layers/permute_x86_arm.h"
#include "x86_arm/layers/pixelshuffle_x86_arm.h"
#include "x86_arm/layers/reflectionpad_x86_arm.h"
#include "x86_arm/layers/reshape_x86_arm.h"
#include "x86_arm/layers/reverse_x86_arm.h"
#include "x86_arm/layers/slice_x86_arm.h"
#include "x86_arm/layers/split_x86_arm.h"
#include "x86_arm/layers/subpixeldown_x86_arm.h"
#include "x86_arm/layers/subpixelup_x86_arm.h"
#include "x86_arm/layers/tile_x86_arm.h"
#include "x86_arm/layers/transpose_x86_arm.h"
#include "x86_arm/layers/unpooling_x86_arm.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"

namespace hpc {
namespace yewwrapper {

// Returns a new list on each call, pairing each shape layer with its parameter class under a type
// name. In the "Parameter" entry, ParameterX86_ARM is the layer and ParameterParameterX86_ARM its
// parameter class.
std::vector<FamilyType> shapeFamilyTypes() {
  return {
      familyType<ConcatX86_ARM, ConcatParameterX86_ARM>("Concat"),
      familyType<ReshapeX86_ARM, ReshapeParameterX86_ARM>("Reshape"),
      familyType<SliceX86_ARM, SliceParameterX86_ARM>("Slice"),
      familyType<FlattenX86_ARM, FlattenParameterX86_ARM>("Flatten"),
      familyType<CropX86_ARM, CropParameterX86_ARM>("Crop"),
      familyType<PermuteX86_ARM, PermuteParameterX86_ARM>("Permute"),
      familyType<ChannelShuffleX86_ARM, ChannelShuffleParameterX86_ARM>("ChannelShuffle"),
      familyType<ExchangeX86_ARM, ExchangeParameterX86_ARM>("Exchange"),
      familyType<MirrorX86_ARM, MirrorParameterX86_ARM>("Mirror"),
      familyType<SplitX86_ARM, SplitParameterX86_ARM>("Split"),
      familyType<TileX86_ARM, TileParameterX86_ARM>("Tile"),
      familyType<SubpixelDownX86_ARM, SubpixelDownParameterX86_ARM>("SubpixelDown"),
      familyType<SubpixelUpX86_ARM, SubpixelUpParameterX86_ARM>("SubpixelUp"),
      familyType<PixelShuffleX86_ARM, PixelShuffleParameterX86_ARM>("PixelShuffle"),
      familyType<ReflectionPadX86_ARM, ReflectionPadParameterX86_ARM>("ReflectionPad"),
      familyType<ParameterX86_ARM, ParameterParameterX86_ARM>("Parameter"),
      familyType<ReverseX86_ARM, ReverseParameterX86_ARM>("Reverse"),
      familyType<TransposeX86_ARM, TransposeParameterX86_ARM>("Transpose"),
      familyType<UnpoolingX86_ARM, UnpoolingParameterX86_ARM>("Unpooling"),
  };
}

// Static because prepare needs it before there is an executor to hold any fields.
void SubpixelExecutor::check(const Layer &layer, const yew_x86_subpixel_param *record,
                             const char *source) {
  constexpr int kTensorsLine = 60;
  constexpr int kSubpixelCheckTypeLine = 62;
  // One bottom and one top are required before either list is indexed below.
  requireTensors(layer.bottoms, 1, layer.tops, 1, source, kTensorsLine);
  // A layer without a parameter passes a null context on to the operator instead of being
  // dereferenced here.
  const void *context = layer.parameter ? layer.parameter->context : nullptr;
  checkStatus(yew_x86_subpixel_check_type(context, record, layer.bottoms[0], layer.tops[0]), source,
              kSubpixelCheckTypeLine);
}

// Borrows the record and the tensors by pointer, so they must outlive the executor or be refilled.
// It does not touch source; the layer sets that itself after this call.
void SubpixelExecutor::fill(const Layer &layer, const yew_x86_subpixel_param *r) {
  // With no bottom or no top, every field keeps its earlier value: null in a new executor, the
  // previous tensors in a reused one.
  if (layer.bottoms.empty() || layer.tops.empty()) return;
  context = layer.parameter ? layer.parameter->context : nullptr;
  record = r;
  bottom = layer.bottoms[0];
  bottomData = bottom->getData();
  top = layer.tops[0];
  topData = top->getData();
}

// Works for both sub-pixel directions, since the direction is not chosen here: the call sees just
// the record and the tensors. source names the layer file to which a failing status is attributed,
// which is why each layer must set its own.
void SubpixelExecutor::execute() {
  checkStatus(yew_x86_subpixel_forward(context, record, bottom, bottomData, top, topData), source,
              80);
}

}  // namespace yewwrapper
}  // namespace hpc
