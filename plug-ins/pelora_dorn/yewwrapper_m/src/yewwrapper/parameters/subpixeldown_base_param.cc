#include "parameters/subpixeldown_base_param.h"

#include "caffe_full.pb.h"

namespace hpc {
namespace yewwrapper {

SubpixelDownParameterBase::SubpixelDownParameterBase()
    : SubpixelParameter(YEW_X86_SUBPIXEL_DOWN,
                        "yewwrapper_m/src/yewwrapper/parameters/subpixeldown_base_param", 12, 16) {}

void SubpixelDownParameterBase::parseParamMap(const ParamMap &layer) {
  uint64_t factor = 1;
  layer.child("subpixel_down_param").getUInt64("downsample", factor);
  setFactor(factor, 43);
}

void SubpixelDownParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::SubpixelDownParameter &p = layer.subpixel_down_param();
  setFactor(p.has_downsample() ? p.downsample() : 1, 34);
}

}  // namespace yewwrapper
}  // namespace hpc
