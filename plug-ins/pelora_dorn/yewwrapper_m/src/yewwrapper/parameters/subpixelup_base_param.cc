/*
 * Reads the upsample factor into the base class's record and keeps two flags beside it, for the
 * data type and the mode.
 */
#include "parameters/subpixelup_base_param.h"

#include "caffe_full.pb.h"

namespace hpc {
namespace yewwrapper {

SubpixelUpParameterBase::SubpixelUpParameterBase()
    : SubpixelParameter(YEW_X86_SUBPIXEL_UP,
                        "yewwrapper_m/src/yewwrapper/parameters/subpixelup_base_param", 13, 18) {}

void SubpixelUpParameterBase::parseParamMap(const ParamMap &layer) {
  const ParamMap p = layer.child("subpixel_up_param");
  uint64_t factor = 1;
  p.getUInt64("upsample", factor);
  bool mode = false;
  if (p.getBool("mode", mode)) pytorchMode = mode ? 1 : 0;
  std::string text;
  // Either source is enough: the layer-wide type is consulted when the section's own is absent or
  // is not UINT8. The match is exact, capitals included.
  if (p.getString("output_datatype", text) && text == "UINT8")
    uint8Output = 1;
  else if (layer.getString("top_data_type", text) && text == "UINT8")
    uint8Output = 1;
  constexpr int kFactorLine = 56;
  setFactor(factor, kFactorLine);
}

void SubpixelUpParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::SubpixelUpParameter &p = layer.subpixel_up_param();
  // An absent mode counts as the pytorch enumerator; a non-zero mode sets the flag to 1.
  pytorchMode = (p.has_mode() ? p.mode() : caffe::SubpixelUpParameter::pytorch) != 0;
  // The layer-wide type is matched in lower case on this path.
  if (p.output_datatype() == caffe::SubpixelUpParameter::UINT8 || layer.top_data_type() == "uint8")
    uint8Output = 1;
  constexpr int kFactorLine = 39;
  setFactor(p.has_upsample() ? p.upsample() : 1, kFactorLine);
}

}  // namespace yewwrapper
}  // namespace hpc
