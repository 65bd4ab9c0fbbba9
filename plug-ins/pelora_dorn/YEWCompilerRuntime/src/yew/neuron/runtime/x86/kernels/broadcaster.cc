/*
 * Works out the shape two inputs broadcast to and pads either input's shape to that rank.
 * broadcast() has to run first, since the getters read the output record it fills. canBroadcast()
 * has to be checked next, because a refusal leaves no broadcast shape in that record.
 */
#include "yew/neuron/runtime/x86/kernels/broadcaster.h"

namespace yew::neuron {

namespace {

TensorShape *alignTo(const TensorShape &own, int32_t rank, TensorShape *shape) {
  *shape = own;
  shape->dimCount = rank;
  const int32_t lead = rank - own.dimCount;
  // Own dims {3, 4} at rank 4 give a lead of 2 and so {1, 1, 3, 4}.
  for (int32_t i = rank - 1; i >= 0; --i) shape->dims[i] = i < lead ? 1 : own.dims[i - lead];
  return shape;
}

}  // namespace

BroadCaster::BroadCaster(const TensorShape &a_, const TensorShape &b_) : a(a_), b(b_) {}
BroadCaster::~BroadCaster() = default;

void MultiDirectionalBroadCaster::broadcast() {
  if (a.dimCount <= 0 || b.dimCount <= 0 || a.dimCount > runtime::kMaxDims ||
      b.dimCount > runtime::kMaxDims) {
    ok = false;
    return;
  }
  const TensorShape &longer = b.dimCount > a.dimCount ? b : a;
  const TensorShape &shorter = b.dimCount > a.dimCount ? a : b;
  output = a;
  TensorShape aligned;
  alignTo(shorter, longer.dimCount, &aligned);
  TensorShape result = output;
  for (int32_t i = 0; i < longer.dimCount; ++i) {
    const int64_t s = aligned.dims[i], l = longer.dims[i];
    if (s != l && s != 1 && l != 1) {
      ok = false;
      return;
    }
    // Where the shorter side is 1 the other extent wins, even a 0. {8, 1, 6} with {7, 1}, aligned
    // to {1, 7, 1}, gives {8, 7, 6}.
    result.dims[i] = s == 1 ? l : s;
  }
  result.dimCount = longer.dimCount;
  output = result;
  ok = true;
}

TensorShape *MultiDirectionalBroadCaster::getOutputShape(TensorShape *shape) const {
  *shape = output;
  return shape;
}

TensorShape *MultiDirectionalBroadCaster::getAlignedShapeA(TensorShape *shape) const {
  return alignTo(a, output.dimCount, shape);
}

TensorShape *MultiDirectionalBroadCaster::getAlignedShapeB(TensorShape *shape) const {
  return alignTo(b, output.dimCount, shape);
}

}  // namespace yew::neuron
