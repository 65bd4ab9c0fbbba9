// "Tile": repeats the bottom along one axis. Its checks and shape, shared by every backend.
#ifndef PELORA_DORN_YEWWRAPPER_LAYERS_TILE_BASE_H
#define PELORA_DORN_YEWWRAPPER_LAYERS_TILE_BASE_H

#include <cstring>

#include "layers/shape_common.h"
#include "parameters/tile_base_param.h"

namespace hpc {
namespace yewwrapper {

class TileBase : public Layer {
 public:
  static constexpr char kBaseSource[] = "yewwrapper_m/src/yewwrapper/layers/tile_base";

  void reshape() override {
    constexpr int kParameterOfLine = 20;
    parameterOf<TileParameterBase>(*this, kBaseSource, kParameterOfLine)
        .shape(bottoms, tops, kBaseSource);
  }
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
