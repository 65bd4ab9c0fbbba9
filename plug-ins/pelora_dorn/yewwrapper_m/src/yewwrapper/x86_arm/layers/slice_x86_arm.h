// "Slice": cuts the bottom along one axis into the tops.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SLICE_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SLICE_X86_ARM_H

#include "layers/slice_base.h"

namespace hpc {
namespace yewwrapper {

class SliceX86_ARM : public SliceBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
