// "SubpixelDown": space to depth through the operator library.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SUBPIXELDOWN_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SUBPIXELDOWN_X86_ARM_H

#include "layers/subpixeldown_base.h"

namespace hpc {
namespace yewwrapper {

class SubpixelDownX86_ARM : public SubpixelDownBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
