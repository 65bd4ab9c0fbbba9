// "Tile": repeats the bottom along one axis.
#ifndef PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_TILE_X86_ARM_H
#define PELORA_DORN_YEWWRAPPER_X86_ARM_LAYERS_TILE_X86_ARM_H

#include "layers/tile_base.h"

namespace hpc {
namespace yewwrapper {

class TileX86_ARM : public TileBase {
 public:
  Executor *createExecutor(Executor *reuse) override;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
