/*
 * Builds the variance layer on the shared statistics executor: the layer allocates or reuses an
 * executor, and fillStatisticsExecutor fills it from the layer.
 */
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_VARIANCE_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_VARIANCE_X86_ARM_H

#include <new>

#include "layers/variance_base.h"

namespace hpc {
namespace yewwrapper {

class VarianceExecutorX86_ARM : public StatisticsExecutor {
 public:
  VarianceExecutorX86_ARM() : StatisticsExecutor(true) {}
};

class VarianceX86_ARM : public VarianceBase {
 public:
  Executor *createExecutor(Executor *reuse) override {
    // The cast is unchecked, so reuse must be an executor of this very type.
    auto *e = reuse ? static_cast<VarianceExecutorX86_ARM *>(reuse)
                    : new (std::nothrow) VarianceExecutorX86_ARM();
    return fillStatisticsExecutor(*this, e);
  }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
