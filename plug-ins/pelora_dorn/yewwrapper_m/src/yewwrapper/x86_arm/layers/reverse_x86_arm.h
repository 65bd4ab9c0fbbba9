// "Reverse": reverses the outermost axis, or each marked sequence of a batch of sequences.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_REVERSE_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_REVERSE_X86_ARM_H

#include "layers/reverse_base.h"

namespace hpc {
namespace yewwrapper {

class ReverseX86_ARM : public ReverseBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
