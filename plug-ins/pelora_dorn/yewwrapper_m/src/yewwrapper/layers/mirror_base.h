// "Mirror": reverses every row of W elements. Its checks and shape, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_MIRROR_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_MIRROR_BASE_H

#include <cstring>

#include "layers/shape_common.h"
#include "parameters/mirror_param.h"

namespace hpc {
namespace yewwrapper {

class MirrorBase : public Layer {
 public:
  static constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/mirror_base";

  void reshape() override {
    constexpr int kTensorsLine = 15;
    constexpr int kRefusedLine = 17;
    requireTensors(bottoms, 1, tops, 1, kBaseSource, kTensorsLine);
    // Reversing a row onto itself would read what it already wrote.
    if (tops[0] == bottoms[0]) checkStatus(7, kBaseSource, kRefusedLine);
    tops[0]->copyShapeFrom(*bottoms[0]);
  }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
