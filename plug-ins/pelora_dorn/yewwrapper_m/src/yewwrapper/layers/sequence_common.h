// Small pieces the sequence family's layer classes share: the typed parameter object, the
// executor a createExecutor refills or makes and a missing tensor's data.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_SEQUENCE_COMMON_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_SEQUENCE_COMMON_H

#include <new>

#include "layers/layer.h"
#include "log.h"
#include "parameters/sequence_common.h"

namespace hpc {
namespace yewwrapper {

// The registry pairs every layer with the parameter class of its own type.
template <class P>
P *paramOf(const Layer &layer) {
  return static_cast<P *>(layer.parameter);
}

// A tensor's data, or null for a missing (optional) one.
inline void *dataOf(const Tensor *t) { return t ? t->getData() : nullptr; }

}  // namespace yewwrapper
}  // namespace hpc

#endif
