/*
 * Reads one upscale factor and uses it to trade channels for a larger plane. Both parsers go
 * through store, which refuses factors below 1, and shape then derives the top's dims from bottom
 * 0 and the stored factor.
 */
#include "parameters/pixelshuffle_base_param.h"

#include "caffe_full.pb.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr char kPixelshuffleSource[] =
    "yewwrapper_m/src/yewwrapper/parameters/pixelshuffle_base_param";

// Gives the shared field helpers a plain target, so the value can pass through store before it
// reaches the member.
struct PixelShuffleSettings {
  int32_t upscale_factor;
};
const ParamField<PixelShuffleSettings> kPixelShuffleFields[] = {
    paramField("upscale_factor", &PixelShuffleSettings::upscale_factor, int32_t{1}),
};
}

void PixelShuffleParameterBase::store(int32_t factor) {
  constexpr int kRefusedLine = 13;
  // The channel count is divided by the factor's square.
  if (factor < 1) checkStatus(7, kPixelshuffleSource, kRefusedLine);
  upscaleFactor = factor;
}

void PixelShuffleParameterBase::parseParamMap(const ParamMap &layer) {
  store(sectionSettings(kPixelShuffleFields, layer, "pixelshuffle_param").upscale_factor);
}

void PixelShuffleParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  store(caffeSettings(kPixelShuffleFields, layer.pixelshuffle_param()).upscale_factor);
}

void PixelShuffleParameterBase::shape(const TensorList &bottoms, const TensorList &tops,
                                      const char *source) const {
  constexpr int kTensorsLine = 30;
  constexpr int kRefusedLine = 31;
  constexpr int kShapeTopLine = 38;
  requireTensors(bottoms, 1, tops, 1, source, kTensorsLine);
  // The factor is tested again because the member is public and can be set without going through
  // store. The top must be a separate tensor, since its dims are computed from the bottom's and
  // generally differ from them.
  if (tops[0] == bottoms[0] || upscaleFactor < 1) checkStatus(7, source, kRefusedLine);
  // Widening to 64 bits here makes r * r and the extent products 64-bit as well. With r = 2, a
  // bottom of W 10, H 6, C 12 gives W 20, H 12, C 3.
  const int64_t r = upscaleFactor;
  const Dims4 d = dimsOf(*bottoms[0]);
  // 31-bit factors and extents: the products fit 64 bits, the tensor refuses oversized results.
  const int64_t dims[4] = {d.w * r, d.h * r,
                           static_cast<int64_t>(static_cast<uint64_t>(d.c) /
                                                static_cast<uint64_t>(r * r)),
                           d.n};
  shapeTop(tops[0], *bottoms[0], dims, source, kShapeTopLine);
}

void PixelShuffleParameterBase::inferShape() { shape(bottoms, tops, kPixelshuffleSource); }

}  // namespace yewwrapper
}  // namespace hpc
