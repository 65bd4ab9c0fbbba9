/*
 * Normalize layer base that overrides reshape and keeps the rest of Layer's defaults.
 */
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_NORMALIZE_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_NORMALIZE_BASE_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class NormalizeBase : public Layer {
 public:
  void reshape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
