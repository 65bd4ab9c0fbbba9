/*
 * Reduce layer base that overrides reshape and keeps the rest of Layer's defaults.
 */
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_REDUCE_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_REDUCE_BASE_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class ReduceBase : public Layer {
 public:
  void reshape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
