// The executor two of the shape family's types share (SubpixelDown and SubpixelUp).
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SHAPE_FAMILY_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_SHAPE_FAMILY_H

#include "layers/shape_common.h"
#include "x86_arm/layers/layer_types.h"

namespace hpc {
namespace yewwrapper {

// The sub-pixel forward of SubpixelDown and SubpixelUp: the layer's tensors through the record.
class SubpixelExecutor : public Executor {
 public:
  // prepare: the operator's type check for the layer's tensors.
  static void check(const Layer &layer, const yew_x86_subpixel_param *record, const char *source);
  void fill(const Layer &layer, const yew_x86_subpixel_param *record);
  void execute() override;

  const void *context = nullptr;
  const yew_x86_subpixel_param *record = nullptr;
  const Tensor *bottom = nullptr;
  const void *bottomData = nullptr;
  const Tensor *top = nullptr;
  void *topData = nullptr;
  const char *source = "";
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
