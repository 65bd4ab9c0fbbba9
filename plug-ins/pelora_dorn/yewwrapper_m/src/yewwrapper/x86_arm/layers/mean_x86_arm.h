/*
 * Builds the executor for the mean on top of the shared statistics code: the subclass only fixes
 * the base constructor's flag to false, and fillStatisticsExecutor does the filling for new and
 * reused executors alike.
 */
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_MEAN_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_MEAN_X86_ARM_H

#include <new>

#include "layers/mean_base.h"

namespace hpc {
namespace yewwrapper {

class MeanExecutorX86_ARM : public StatisticsExecutor {
 public:
  MeanExecutorX86_ARM() : StatisticsExecutor(false) {}
};

class MeanX86_ARM : public MeanBase {
 public:
  Executor *createExecutor(Executor *reuse) override {
    auto *e = reuse ? static_cast<MeanExecutorX86_ARM *>(reuse)
                    : new (std::nothrow) MeanExecutorX86_ARM();
    return fillStatisticsExecutor(*this, e);
  }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
