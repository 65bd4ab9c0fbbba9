// The matrix product layer's shape, from the operator library's shape and check.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_MAT_MUL_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_MAT_MUL_BASE_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class MatMulBase : public Layer {
 public:
  void reshape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
