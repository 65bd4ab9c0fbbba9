// The GridSample3D layer: trilinear sampling of a volume (bottom 0, depth in the channel axis)
// at grid points (bottom 1, one (x, y, z) triple per output pixel), computed on the host.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_GRID_SAMPLE3D_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_GRID_SAMPLE3D_X86_ARM_H

#include "layers/sequence_common.h"
#include "parameters/gridsample3d_base_param.h"

namespace hpc {
namespace yewwrapper {

class GridSample3DBase : public Layer {
 public:
  void reshape() override;

  int32_t padding_mode = 0;
  int32_t align_corners = 0;
  int32_t output_channel = 0;
};

class GridSample3DX86_ARM : public GridSample3DBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

class GridSample3DExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  const yew_x86_context *context = nullptr;
  int32_t padding_mode = 0;
  uint8_t align_corners = 0;
  int32_t output_channel = 0;
  const Tensor *volume = nullptr;
  const float *volumeData = nullptr;
  const Tensor *grid = nullptr;
  const float *gridData = nullptr;
  const Tensor *top = nullptr;
  float *topData = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
