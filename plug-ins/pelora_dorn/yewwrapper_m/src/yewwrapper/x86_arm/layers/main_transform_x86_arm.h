/*
 * Declares a layer that only builds its executor, and an executor that inherits its inputs from
 * PointTransformFields, which createExecutor must fill before execute runs.
 */
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_MAIN_TRANSFORM_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_MAIN_TRANSFORM_X86_ARM_H

#include "layers/maintransform_base.h"
#include "x86_arm/layers/roi_transform_x86_arm.h"

namespace hpc {
namespace yewwrapper {

class MainTransformX86_ARM : public MainTransformBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

class MainTransformExecutorX86_ARM : public Executor, public PointTransformFields {
 public:
  void execute() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
