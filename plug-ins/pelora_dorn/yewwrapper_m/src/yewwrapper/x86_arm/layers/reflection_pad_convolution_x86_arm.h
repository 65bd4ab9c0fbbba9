// The reflection-padded convolution on x86: its parameter object carries no record or weights, so
// the layer only passes the bottom's shape on and computes nothing (the engine refuses to run it
// rather than hand on whatever the top held).
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_REFLECTION_PAD_CONVOLUTION_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_REFLECTION_PAD_CONVOLUTION_X86_ARM_H

#include "layers/convolution_base.h"

namespace hpc {
namespace yewwrapper {

class ReflecConvolutionX86 : public ConvolutionBase {
 public:
  bool computesNothing() const override { return true; }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
