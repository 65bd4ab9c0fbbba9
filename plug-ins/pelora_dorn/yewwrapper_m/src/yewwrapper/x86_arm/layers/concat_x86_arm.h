// "Concat": joins the bottoms along one axis.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_CONCAT_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_CONCAT_X86_ARM_H

#include "layers/concat_base.h"

namespace hpc {
namespace yewwrapper {

class ConcatX86_ARM : public ConcatBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
