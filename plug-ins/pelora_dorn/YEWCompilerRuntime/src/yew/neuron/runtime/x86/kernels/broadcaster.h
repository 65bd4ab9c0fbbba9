// The output shape of two-input operators that broadcast: in every dim the inputs' extents are
// equal or one of them is 1, the shorter shape right-aligned to the longer.
#ifndef YEW_NEURON_RUNTIME_X86_KERNELS_BROADCASTER_H
#define YEW_NEURON_RUNTIME_X86_KERNELS_BROADCASTER_H

#include "yew/neuron/runtime/tensor.h"

namespace yew::neuron {

using runtime::TensorShape;

class BroadCaster {
 public:
  BroadCaster(const TensorShape &a, const TensorShape &b);
  virtual ~BroadCaster();
  // Computes the output shape and sets the flag canBroadcast reports.
  virtual void broadcast() = 0;
  virtual const TensorShape &getOutputShape() const = 0;
  // The output shape into the caller's record; returns it.
  virtual TensorShape *getOutputShape(TensorShape *shape) const = 0;
  // A (B) right-aligned to the output's dimCount, leading dims 1; returns the caller's record.
  virtual TensorShape *getAlignedShapeA(TensorShape *shape) const = 0;
  virtual TensorShape *getAlignedShapeB(TensorShape *shape) const = 0;
  bool canBroadcast() const { return ok; }

 protected:
  bool ok = false;
  TensorShape a{}, b{}, output{};
};

// Either input may be the repeated one in any dim. The output keeps A's whole record (data
// type, format and paddings) but for dims and dimCount.
class MultiDirectionalBroadCaster : public BroadCaster {
 public:
  using BroadCaster::BroadCaster;
  void broadcast() override;
  const TensorShape &getOutputShape() const override { return output; }
  TensorShape *getOutputShape(TensorShape *shape) const override;
  TensorShape *getAlignedShapeA(TensorShape *shape) const override;
  TensorShape *getAlignedShapeB(TensorShape *shape) const override;
};

}  // namespace yew::neuron

#endif
