#include "parameters/tile_base_param.h"

#include "caffe_full.pb.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kTileSource[] = "yewwrapper_m/src/yewwrapper/parameters/tile_base_param";
}

TileParameterBase::TileParameterBase() {
  checkStatus(yew_x86_tile_param_create(&record), kTileSource, 12);
  // Until a description sets it, one copy: the top is the bottom.
  checkStatus(yew_x86_tile_param_set(record, 2, 1), kTileSource, 14);
}

TileParameterBase::~TileParameterBase() {
  const int status = yew_x86_tile_param_destroy(record);
  if (status) logLine(stderr, kTileSource, 18, "yew check failed, %d\n", status);
}

void TileParameterBase::parseParamMap(const ParamMap &layer) {
  const ParamMap p = layer.child("tile_param");
  int32_t axis = 1, tiles = 1;
  p.getInt("axis", axis);
  p.getInt("tiles", tiles);
  // This path takes the axis as a W-first index already.
  checkStatus(yew_x86_tile_param_set(record, static_cast<uint64_t>(static_cast<int64_t>(axis)),
                                     static_cast<uint64_t>(static_cast<int64_t>(tiles))),
              kTileSource, 29);
}

void TileParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::TileParameter &p = layer.tile_param();
  const int32_t axis = 3 - (p.has_axis() ? p.axis() : 1);
  if (axis < 0 || axis > 3) logLine(stderr, kTileSource, 35, "Invalid axis: %d\n", axis);
  checkStatus(yew_x86_tile_param_set(record, static_cast<uint64_t>(static_cast<int64_t>(axis)),
                                     static_cast<uint64_t>(static_cast<int64_t>(p.tiles()))),
              kTileSource, 38);
}

void TileParameterBase::shape(const TensorList &bottoms, const TensorList &tops,
                              const char *source) const {
  shapeByOperator(
      bottoms, tops, source,
      [&](int64_t *ndims, int64_t *dims) {
        return yew_x86_tile_output_shape(record, bottoms[0], ndims, dims);
      },
      [&] { return yew_x86_tile_check(record, bottoms[0], tops[0]); });
}

void TileParameterBase::inferShape() { shape(bottoms, tops, kTileSource); }

}  // namespace yewwrapper
}  // namespace hpc
