// How a family of layer classes hands its types to the x86/ARM registry table. Each family file
// lists the types it builds; the table is the families' entries, in name order.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_LAYER_TYPES_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_LAYER_TYPES_H

#include <cstring>
#include <new>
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

// One entry of a family: the type's name, its creators and whether its parameter creator clears
// the storage first. Most do; the nine parameter classes that set every member themselves are
// created plain (familyType<L, P, false>).
struct FamilyType {
  const char *name;
  LayerCreator layer;
  ParameterCreator parameter;
  bool zeroFilled;
};

template <class L, class P, bool ZeroFill = true>
FamilyType familyType(const char *name) {
  return {name, newLayer<L>, newParameter<P, ZeroFill>, ZeroFill};
}

// The families, one file each under x86_arm/layers/.
std::vector<FamilyType> convolutionFamilyTypes();    // convolution, pooling, resampling
std::vector<FamilyType> classifierFamilyTypes();     // fully connected, matrix, softmax, argmax
std::vector<FamilyType> activationFamilyTypes();     // activations and element-wise
std::vector<FamilyType> normalisationFamilyTypes();  // normalisation, scaling, reduction
std::vector<FamilyType> shapeFamilyTypes();          // shape and data movement
std::vector<FamilyType> detectionFamilyTypes();      // detection and regions of interest
std::vector<FamilyType> sequenceFamilyTypes();       // sequence, recurrent, correlation, warping

}  // namespace yewwrapper
}  // namespace hpc

#endif
