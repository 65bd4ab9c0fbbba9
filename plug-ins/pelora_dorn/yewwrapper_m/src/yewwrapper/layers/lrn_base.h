/*
 * LRN layer base that replaces the default reshape and keeps Layer's other defaults.
 */
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_LRN_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_LRN_BASE_H

#include "layers/layer.h"

namespace hpc {
namespace yewwrapper {

class LRNBase : public Layer {
 public:
  void reshape() override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
