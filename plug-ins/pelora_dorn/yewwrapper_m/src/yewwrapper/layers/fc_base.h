// The fully connected layer's shape: N of the bottom, num_output in the dim the axis names.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_INNER_PRODUCT_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_INNER_PRODUCT_BASE_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class FCBase : public Layer {
 public:
  void reshape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
