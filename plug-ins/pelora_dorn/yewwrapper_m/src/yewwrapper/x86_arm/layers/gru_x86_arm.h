// The GRU layer: shapes from the operator library, which runs the whole recurrence.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_GRU_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_GRU_X86_ARM_H

#include "layers/sequence_common.h"
#include "parameters/gru_base_param.h"

namespace hpc {
namespace yewwrapper {

class GRUBase : public Layer {
 public:
  void reshape() override;
};

class GRUX86_ARM : public GRUBase {
 public:
  void prepare() override;
  Executor *createExecutor(Executor *reuse) override;
};

// Carries the arguments of one library call. The pointers are borrowed: this class releases none
// of them.
class GRUExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  const yew_x86_context *context = nullptr;
  uint64_t hidden = 0;
  uint8_t bidirectional = 0;
  const Tensor *x = nullptr;
  const float *xData = nullptr;
  // Null, like its data, when the layer has one bottom.
  const Tensor *h0 = nullptr;
  const float *h0Data = nullptr;
  const Tensor *y = nullptr;
  float *yData = nullptr;
  // Null when the layer has one top.
  const Tensor *yh = nullptr;
  float *yhData = nullptr;
  // Entry i of both arrays belongs to the same weight; execute() passes them as pairs in index
  // order.
  const Tensor *weights[8] = {};
  const float *weightData[8] = {};
  // Must hold the byte count that prepare() obtained.
  void *workspace = nullptr;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
