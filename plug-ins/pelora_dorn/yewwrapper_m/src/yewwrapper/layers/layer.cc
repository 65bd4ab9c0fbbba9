/*
 * Default behaviour for layers that override nothing: the top copies the bottom's shape, and a
 * plain Executor is made once and reused.
 */
#include "layers/layer.h"

#include <new>

namespace hpc {
namespace yewwrapper {

Executor::~Executor() = default;
Layer::~Layer() = default;

void Layer::reshape() {
  Tensor *in = bottom(0);
  Tensor *out = top(0);
  // An in-place layer, whose top is its bottom, already has the right shape.
  if (in && out && in != out) out->copyShapeFrom(*in);
}

Executor *Layer::createExecutor(Executor *reuse) {
  if (reuse) return reuse;
  // Gives null when memory runs out instead of throwing.
  return new (std::nothrow) Executor();
}

}  // namespace yewwrapper
}  // namespace hpc
