// "SubpixelUp": depth to space through the operator library.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SUBPIXELUP_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SUBPIXELUP_X86_ARM_H

#include "layers/subpixelup_base.h"

namespace hpc {
namespace yewwrapper {

class SubpixelUpX86_ARM : public SubpixelUpBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
