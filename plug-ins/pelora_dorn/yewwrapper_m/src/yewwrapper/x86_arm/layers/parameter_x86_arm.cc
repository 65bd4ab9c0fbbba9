// "Parameter": outputs the constant tensor that the model stores for it.
#include "x86_arm/layers/parameter_x86_arm.h"

#include <algorithm>
#include <cstring>

#include "parameters/parameter_base_param.h"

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

Executor *ParameterX86_ARM::createExecutor(Executor *reuse) {
  constexpr int kParameterOfLine = 45;
  auto *e = executorFor<ParameterExecutorX86_ARM>(reuse);
  if (!e || tops.empty()) return e;
  const auto &p =
      parameterOf<ParameterParameterBase>(*this, ParameterBase::kBaseSource, kParameterOfLine);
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

}  // namespace yewwrapper
}  // namespace hpc
