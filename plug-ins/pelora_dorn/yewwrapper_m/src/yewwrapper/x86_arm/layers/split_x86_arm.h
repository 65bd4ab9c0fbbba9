// "Split": every top is a view of the bottom; nothing runs.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SPLIT_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SPLIT_X86_ARM_H

#include "layers/split_base.h"

namespace hpc {
namespace yewwrapper {

class SplitX86_ARM : public SplitBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
