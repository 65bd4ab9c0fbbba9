// How a family of layer classes hands its types to the x86/ARM registry table. Each family file
// lists the types it builds; those entries take the place of the pending defaults, keeping the
// table's zero-fill choice for the parameter object.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_LAYER_TYPES_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_LAYER_TYPES_H

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "layer_registry.h"
#include "layers/layer.h"
#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

// Most creators clear the storage first, so that members a constructor leaves alone start at 0.
template <class T, bool ZeroFill>
LayerParameter *newParameter() {
  void *storage = ::operator new(sizeof(T), std::nothrow);
  if (!storage) return nullptr;
  if (ZeroFill) memset(storage, 0, sizeof(T));
  return new (storage) T();
}

template <class T>
Layer *newLayer() {
  return new (std::nothrow) T();
}

struct FamilyType {
  const char *name;
  LayerCreator layer;
  ParameterCreator zeroFilled;  // used where the table zero-fills
  ParameterCreator plain;       // used where it does not
};

template <class L, class P>
FamilyType familyType(const char *name) {
  return {name, newLayer<L>, newParameter<P, true>, newParameter<P, false>};
}

// The families, one file each under x86_arm/layers/.
std::vector<FamilyType> convolutionFamilyTypes();    // convolution, pooling, resampling
std::vector<FamilyType> classifierFamilyTypes();     // fully connected, matrix, softmax, argmax
std::vector<FamilyType> activationFamilyTypes();     // activations and element-wise
std::vector<FamilyType> normalisationFamilyTypes();  // normalisation, scaling, reduction
std::vector<FamilyType> shapeFamilyTypes();          // shape and data movement
std::vector<FamilyType> detectionFamilyTypes();      // detection and regions of interest
std::vector<FamilyType> sequenceFamilyTypes();       // sequence, recurrent, correlation, warping

// The types whose family has not built their classes: their layers compute nothing.
std::vector<std::string> pendingLayerTypes();

}  // namespace yewwrapper
}  // namespace hpc

#endif
