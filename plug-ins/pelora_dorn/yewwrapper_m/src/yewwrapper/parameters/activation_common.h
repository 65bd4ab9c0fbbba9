// Helpers shared by the parameter objects of the activation and element-wise layer types.
#ifndef PELORA_DORN_YEWWRAPPER_PARAMETERS_ACTIVATION_COMMON_H
#define PELORA_DORN_YEWWRAPPER_PARAMETERS_ACTIVATION_COMMON_H

#include <cstddef>

#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

// Whether the bottoms and tops fit the type. Shape inference leaves a description that does not
// fit alone (as the base class does without blobs); the layer refuses it when it is reshaped.
bool hasBlobs(const LayerParameter &p, size_t minBottoms, size_t maxBottoms, size_t tops);

// One bottom and one top that takes its shape; nothing when the description does not fit (the
// layer refuses it when it is reshaped).
void shapeLikeBottom(LayerParameter &p);

// Top 0 takes the shape of bottom `from`, keeping its own quantisation values; nothing when both
// are one tensor.
void copyTopShape(LayerParameter &p, size_t from = 0);

// A one-value slope tensor, quantised with the slope itself where the x86 class asks for it.
void fillSlopeTensor(Tensor &t, float slope, bool quantise);

// One float of a nested text map, keeping `value` when the key is absent.
void readFloat(const ParamMap &map, const char *key, float &value);

}  // namespace yewwrapper
}  // namespace hpc

#endif
