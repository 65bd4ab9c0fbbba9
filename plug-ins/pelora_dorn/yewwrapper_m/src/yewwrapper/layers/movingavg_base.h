// The shape checks of MovingAvg, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_MOVINGAVG_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_MOVINGAVG_BASE_H

#include "layers/activation_common.h"

namespace hpc {
namespace yewwrapper {

class MovingAvgBase : public Layer {
 public:
  void reshape() override;
  bool computesNothing() const override { return true; }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
