/*
 * Keeps the tile operator's record from construction to destruction and uses it to shape and check
 * the top. The parsers differ in how they count the axis: the map path passes it on, the caffe
 * path flips it. Parsing has to precede shape, which sees just what the record holds.
 */
#include "parameters/tile_base_param.h"

#include "caffe_full.pb.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kTileSource[] = "yewwrapper_m/src/yewwrapper/parameters/tile_base_param";

struct TileSettings {
  int32_t axis, tiles;
};
const ParamField<TileSettings> kTileFields[] = {
    paramField("axis", &TileSettings::axis, int32_t{1}),
    paramField("tiles", &TileSettings::tiles, int32_t{1}),
};

// Widens through int64_t so the sign is extended: -1 becomes 2^64 - 1, not 4294967295.
uint64_t widened(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }
}

TileParameterBase::TileParameterBase() {
  constexpr int kTileParamCreateLine = 12;
  constexpr int kTileParamSetLine = 14;
  checkStatus(yew_x86_tile_param_create(&record), kTileSource, kTileParamCreateLine);
  // Until a description sets it, one copy: the top is the bottom.
  checkStatus(yew_x86_tile_param_set(record, 2, 1), kTileSource, kTileParamSetLine);
}

TileParameterBase::~TileParameterBase() {
  constexpr int kMessageLine = 18;
  // The status is logged at most; a failed destroy does not stop the destructor.
  const int status = yew_x86_tile_param_destroy(record);
  if (status) logLine(stderr, kTileSource, kMessageLine, "yew check failed, %d\n", status);
}

void TileParameterBase::parseParamMap(const ParamMap &layer) {
  constexpr int kTileParamSetLine = 29;
  const TileSettings s = sectionSettings(kTileFields, layer, "tile_param");
  // This path takes the axis as a W-first index already.
  checkStatus(yew_x86_tile_param_set(record, widened(s.axis), widened(s.tiles)), kTileSource,
              kTileParamSetLine);
}

void TileParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  constexpr int kMessageLine = 35;
  constexpr int kTileParamSetLine = 38;
  const TileSettings s = caffeSettings(kTileFields, layer.tile_param());
  // Caffe counts from the outermost dim, the record from W: axis 1 becomes 2 and axis 3 becomes 0.
  // Negative axes are not resolved first, so -1 gives 4 and is reported below.
  const int32_t axis = 3 - s.axis;
  // The message does not end the parse; the axis still goes to the set call, and checkStatus acts
  // on the status it returns.
  if (axis < 0 || axis > 3) logLine(stderr, kTileSource, kMessageLine, "Invalid axis: %d\n", axis);
  checkStatus(yew_x86_tile_param_set(record, widened(axis), widened(s.tiles)), kTileSource,
              kTileParamSetLine);
}

// The record is read when shapeByOperator calls the lambdas, which use the first bottom and the
// first top.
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
