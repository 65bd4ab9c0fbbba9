// "Flatten": a view of the bottom with a range of axes merged.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_FLATTEN_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_FLATTEN_X86_ARM_H

#include "layers/flatten_base.h"

namespace hpc {
namespace yewwrapper {

class FlattenX86_ARM : public FlattenBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
