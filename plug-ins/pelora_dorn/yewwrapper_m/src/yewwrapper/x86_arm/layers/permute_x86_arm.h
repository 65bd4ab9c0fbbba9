// "Permute": reorders the four axes.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_PERMUTE_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_PERMUTE_X86_ARM_H

#include "layers/permute_base.h"

namespace hpc {
namespace yewwrapper {

class PermuteX86_ARM : public PermuteBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
