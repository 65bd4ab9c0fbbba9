// One (x, y, score) triple per heat map, through the operator library.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_HEATMAP2COORD_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_HEATMAP2COORD_X86_ARM_H

#include "layers/layer.h"
#include "yew_x86_detect.h"

namespace hpc {
namespace yewwrapper {

class HeatMap2CoordBase : public Layer {
 public:
  void reshape() override;
};

class HeatMap2CoordX86_ARM : public HeatMap2CoordBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

class HeatMap2CoordExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  yew_x86_context *context = nullptr;
  yew_x86_tensor_desc bottom{};
  const void *bottomData = nullptr;
  const yew_x86_heatmap2coord_param *record = nullptr;
  yew_x86_tensor_desc top{};
  void *topData = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
