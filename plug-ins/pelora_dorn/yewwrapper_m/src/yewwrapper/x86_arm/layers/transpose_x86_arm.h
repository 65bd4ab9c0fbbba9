// "Transpose": permutes the four axes with the layer's own copy.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_TRANSPOSE_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_TRANSPOSE_X86_ARM_H

#include "layers/transpose_base.h"

namespace hpc {
namespace yewwrapper {

class TransposeX86_ARM : public TransposeBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
