// "Clip": the shape checks every backend shares.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_CLIP_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_CLIP_BASE_H

#include "layers/activation_common.h"

namespace hpc {
namespace yewwrapper {

class ClipBase : public Layer {
 public:
  void reshape() override;
  bool computesNothing() const override { return true; }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
