// The batched matrix product layer's shape. Its x86 form computes nothing.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_B_GEMM_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_B_GEMM_BASE_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class BGemmBase : public Layer {
 public:
  void reshape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
