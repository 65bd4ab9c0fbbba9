// "Tile": repeats the bottom along one axis.
#include "x86_arm/layers/tile_x86_arm.h"

#include <cstring>

#include "parameters/tile_base_param.h"

namespace hpc {
namespace yewwrapper {
// The operator library shapes and checks tiles but copies nothing; the copy is ours, so that the
// top holds the tiles rather than whatever its memory held.
class TileExecutorX86_ARM : public Executor {
 public:
  void execute() override {
    if (!bottomData || !topData || !blockBytes) return;
    const auto *src = static_cast<const unsigned char *>(bottomData);
    auto *dst = static_cast<unsigned char *>(topData);
    for (uint64_t o = 0; o < outer; ++o)
      for (uint64_t t = 0; t < tiles; ++t)
        memcpy(dst + (o * tiles + t) * blockBytes, src + o * blockBytes, blockBytes);
  }

  uint64_t outer = 0;       // product of the dims above the axis
  uint64_t tiles = 0;
  uint64_t blockBytes = 0;  // the dims up to and including the axis
  const void *bottomData = nullptr;
  void *topData = nullptr;
};

Executor *TileX86_ARM::createExecutor(Executor *reuse) {
  constexpr int kParameterOfLine = 45;
  auto *e = executorFor<TileExecutorX86_ARM>(reuse);
  if (!e || bottoms.empty() || tops.empty()) return e;
  const auto &p = parameterOf<TileParameterBase>(*this, TileBase::kBaseSource, kParameterOfLine);
  const Tensor &b = *bottoms[0];
  const uint64_t axis = p.record->axis;
  e->tiles = p.record->tiles;
  e->blockBytes = static_cast<uint64_t>(yew_x86_datatype_size(b.data_type));
  e->outer = 1;
  for (uint64_t k = 0; k < 4; ++k) {
    const uint64_t d = static_cast<uint64_t>(b.dims[k]);
    if (k <= axis)
      e->blockBytes *= d;
    else
      e->outer *= d;
  }
  // The shapes passed the tile check at reshape; the sizes must still agree.
  if (e->outer * e->tiles * e->blockBytes != tops[0]->getStorageSize()) e->blockBytes = 0;
  e->bottomData = b.getData();
  e->topData = tops[0]->getData();
  return e;
}

}  // namespace yewwrapper
}  // namespace hpc
