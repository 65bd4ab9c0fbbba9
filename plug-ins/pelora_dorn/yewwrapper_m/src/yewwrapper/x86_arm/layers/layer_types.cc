// The layer types of the x86/ARM registry: every family's entries, in name order.
#include "x86_arm/layers/layer_types.h"

#include <algorithm>
#include <cstring>

namespace hpc {
namespace yewwrapper {
namespace {

// A family's name and the function that lists its types.
struct Family {
  const char *name;
  std::vector<FamilyType> (*types)();
};

// The order of the families does not show in the result, because buildTable() sorts by type name.
const Family kFamilies[] = {
    {"convolution", convolutionFamilyTypes}, {"classifier", classifierFamilyTypes},
    {"activation", activationFamilyTypes},   {"normalisation", normalisationFamilyTypes},
    {"shape", shapeFamilyTypes},             {"detection", detectionFamilyTypes},
    {"sequence", sequenceFamilyTypes},
};

std::vector<LayerTypeInfo> buildTable() {
  std::vector<LayerTypeInfo> table;
  for (const Family &family : kFamilies)
    for (const FamilyType &t : family.types())
      table.push_back({t.name, family.name, t.layer, t.parameter, t.zeroFilled});
  // strcmp orders by byte value, so capitals come before small letters. std::sort is not stable:
  // entries with equal names would end up in no fixed order.
  std::sort(table.begin(), table.end(), [](const LayerTypeInfo &x, const LayerTypeInfo &y) {
    return strcmp(x.name, y.name) < 0;
  });
  return table;
}

}  // namespace

const std::vector<LayerTypeInfo> &x86ARMLayerTypes() {
  // Built on the first call and then shared, so the returned reference stays valid for later
  // callers.
  static const std::vector<LayerTypeInfo> types = buildTable();
  return types;
}

int registerX86ARMLayers(LayerRegistry &registry) {
  int added = 0;
  // Counts only the types the registry accepted, so the result can be smaller than the table.
  for (const LayerTypeInfo &t : x86ARMLayerTypes())
    added += registry.add(t.name, t.layer, t.parameter, 0) ? 1 : 0;
  return added;
}

}  // namespace yewwrapper
}  // namespace hpc
