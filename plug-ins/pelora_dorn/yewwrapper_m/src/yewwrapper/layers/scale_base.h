#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_SCALE_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_SCALE_BASE_H

#include <cstdint>

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class ScaleBase : public Layer {
 public:
  // Splits bottom 0 into outer x scale x inner around the scaled axes. The factors (and the
  // biases) must hold exactly one value per scaled slice: the kernel reads that many.
  void reshape() override;

  uint64_t outer = 0;
  uint64_t scaleCount = 0;
  uint64_t inner = 0;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
