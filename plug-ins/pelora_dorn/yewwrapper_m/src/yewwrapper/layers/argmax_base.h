// The arg-max layer's shape (from top_k, the axis and out_max_val) and its search.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_ARG_MAX_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_ARG_MAX_BASE_H

#include "layers/classifier_common.h"
#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class ArgMaxBase : public Layer {
 public:
  void reshape() override;
};

// Bytes of scratch for one compared vector.
uint64_t argMaxWorkspaceSize(const yew_x86_tensor_desc &bottom, const ArgMaxSettings &s);

// The top_k largest of every compared vector of bottom into top, largest first; indices are
// written in T (their low byte for unsigned char). workspace: argMaxWorkspaceSize bytes.
template <class T>
void argMaxForward(const T *bottom, const yew_x86_tensor_desc &desc, const ArgMaxSettings &s,
                   void *workspace, T *top);

}  // namespace yewwrapper
}  // namespace hpc

#endif
