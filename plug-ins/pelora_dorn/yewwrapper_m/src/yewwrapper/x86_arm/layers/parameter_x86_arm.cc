// "Parameter": outputs the constant tensor that the model stores for it.
#include <algorithm>
#include <cstring>

#include "layers/parameter_base.h"
#include "x86_arm/layers/shape_family.h"
#include "parameters/parameter_base_param.h"
#include "x86_arm/parameters/plain_x86_arm_params.h"

namespace hpc {
namespace yewwrapper {
class ParameterExecutorX86_ARM : public Executor {
 public:
  void execute() override {
    if (src && dst && bytes) memcpy(dst, src, bytes);
  }

  const Tensor *stored = nullptr;
  const void *src = nullptr;
  const Tensor *top = nullptr;
  void *dst = nullptr;
  uint64_t bytes = 0;
};

class ParameterX86_ARM : public ParameterBase {
 public:
  Executor *createExecutor(Executor *reuse) override {
    auto *e = executorFor<ParameterExecutorX86_ARM>(reuse);
    if (!e || tops.empty()) return e;
    const auto &p = parameterOf<ParameterParameterBase>(*this, ParameterBase::kBaseSource, 45);
    e->stored = &p.weights;
    e->src = p.weights.getData();
    e->top = tops[0];
    e->dst = tops[0]->getData();
    const int32_t type = tops[0]->data_type;
    // Never more than the stored tensor holds, whatever the top's shape became.
    e->bytes = type == ELEM_FLOAT32 || type == ELEM_FLOAT16
                   ? std::min(p.weights.getStorageSize(), tops[0]->getStorageSize())
                   : 0;
    return e;
  }
};

FamilyType parameterFamilyType() {
  return familyType<ParameterX86_ARM, ParameterParameterX86_ARM>("Parameter");
}

}  // namespace yewwrapper
}  // namespace hpc
