// What the sequence family's x86 layers share: the recurrent run of SLLSTM and SLGRNN and the
// executor of the types this backend does not compute.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SEQUENCE_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SEQUENCE_X86_ARM_H

#include "layers/sequence_common.h"

namespace hpc {
namespace yewwrapper {

// SLLSTM and SLGRNN run the same way through their own operator entries.
struct SequenceRecurrentKernels {
  const char *source;
  int workspaceLine, forwardLine;
  int (*workspaceSize)(const yew_x86_context *, const yew_x86_tensor_desc *,
                       const yew_x86_tensor_desc *, const yew_x86_tensor_desc *,
                       const yew_x86_tensor_desc *, uint64_t *);
  int (*forward)(const yew_x86_context *, const yew_x86_tensor_desc *, const void *,
                 const yew_x86_tensor_desc *, const void *, const yew_x86_tensor_desc *,
                 const void *, const yew_x86_tensor_desc *, const void *,
                 const yew_x86_tensor_desc *, const void *, const yew_x86_tensor_desc *,
                 const void *, const yew_x86_tensor_desc *, const void *,
                 const yew_x86_tensor_desc *, void *, void *);
};

class SequenceRecurrentExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  const SequenceRecurrentKernels *kernels = nullptr;
  const yew_x86_context *context = nullptr;
  const Tensor *x = nullptr;
  const void *xData = nullptr;
  const Tensor *cont = nullptr;  // optional bottoms: null when absent
  const void *contData = nullptr;
  const Tensor *staticInput = nullptr;
  const void *staticData = nullptr;
  const Tensor *weights[4] = {};  // W_hc, b, W_xc, W_s (null without a static input)
  const void *weightData[4] = {};
  const Tensor *y = nullptr;
  void *yData = nullptr;
  void *workspace = nullptr;
};

// The layer's workspace from the operator's size query.
void prepareSequenceRecurrent(Layer &layer, const SequenceRecurrentKernels &kernels);
void fillSequenceRecurrent(const Layer &layer, const SequenceRecurrentKernels &kernels,
                           SequenceRecurrentExecutorX86_ARM &e);

// Correlation and BTCostVolume keep their inputs and record, and only log that this backend
// does not compute them.
class NotComputedExecutorX86_ARM : public Executor {
 public:
  void execute() override;

  const yew_x86_context *context = nullptr;
  const Tensor *bottom0 = nullptr;
  const void *bottom0Data = nullptr;
  const void *bottom1Data = nullptr;
  const void *record = nullptr;
  uint64_t workspaceSize = 0;
  void *workspace = nullptr;
  const Tensor *top = nullptr;
  void *topData = nullptr;
  const char *source = nullptr;
  const char *message = nullptr;
};

void fillNotComputed(const Layer &layer, const void *record, const char *source,
                     const char *message, NotComputedExecutorX86_ARM &e);

}  // namespace yewwrapper
}  // namespace hpc

#endif
