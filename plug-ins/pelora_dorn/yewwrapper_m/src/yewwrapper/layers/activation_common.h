// Pieces shared by the activation and element-wise layers: the executor fields most of them
// carry and the refill of an executor the layer made before.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_ACTIVATION_COMMON_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_ACTIVATION_COMMON_H

#include <new>

#include "layers/layer.h"
#include "log.h"
#include "parameters/layer_param.h"

namespace hpc {
namespace yewwrapper {

// Executors keep plain copies of the descriptors and the data pointers of their creation; a
// reshape or a memory change refills them.
struct UnaryFields {
  void capture(const Layer &layer);

  void *context = nullptr;
  yew_x86_tensor_desc bottom{};
  const void *bottomData = nullptr;
  yew_x86_tensor_desc top{};
  void *topData = nullptr;
};

// The executor the layer was given (it made it, so it is of type E), or a new one, refilled.
template <class E, class L>
Executor *refillExecutor(L &layer, Executor *reuse) {
  E *e = reuse ? static_cast<E *>(reuse) : new (std::nothrow) E();
  if (e) e->fill(layer);
  return e;
}

// Logs one line and throws check_error(7) when the layer's bottoms or tops do not fit its type:
// a description the layer cannot run from is refused before anything is read through them.
void checkBlobCounts(const Layer &layer, size_t minBottoms, size_t maxBottoms, size_t tops);

// One bottom, one top of its shape (the default reshape once the counts are checked).
class OneToOneLayer : public Layer {
 public:
  void reshape() override;
};

// The layer parameter object as the class the registry paired with the layer.
template <class P>
P &paramOf(const Layer &layer) {
  return *static_cast<P *>(layer.getParameter());
}

}  // namespace yewwrapper
}  // namespace hpc

#endif
