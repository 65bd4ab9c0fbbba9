// The shape family's layer types in the x86/ARM registry, and the sub-pixel executor.
#include "x86_arm/layers/shape_family.h"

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

void SubpixelExecutor::check(const Layer &layer, const yew_x86_subpixel_param *record,
                             const char *source) {
  requireTensors(layer.bottoms, 1, layer.tops, 1, source, 60);
  const void *context = layer.parameter ? layer.parameter->context : nullptr;
  checkStatus(yew_x86_subpixel_check_type(context, record, layer.bottoms[0], layer.tops[0]),
              source, 62);
}

void SubpixelExecutor::fill(const Layer &layer, const yew_x86_subpixel_param *r) {
  if (layer.bottoms.empty() || layer.tops.empty()) return;
  context = layer.parameter ? layer.parameter->context : nullptr;
  record = r;
  bottom = layer.bottoms[0];
  bottomData = bottom->getData();
  top = layer.tops[0];
  topData = top->getData();
}

void SubpixelExecutor::execute() {
  checkStatus(yew_x86_subpixel_forward(context, record, bottom, bottomData, top, topData), source,
              80);
}

}  // namespace yewwrapper
}  // namespace hpc
