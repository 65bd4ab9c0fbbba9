/*
 * Reads the downsample factor from either format and stores it in the record owned by the base
 * class, which does the shaping.
 */
#include "parameters/subpixeldown_base_param.h"

#include "caffe_full.pb.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {

namespace {
// Holds the factor just between the field table and setFactor; the record keeps the lasting value.
struct SubpixelDownSettings {
  uint64_t downsample;
};
// Factor 1 is the default, matching what the base constructor puts in the record.
const ParamField<SubpixelDownSettings> kSubpixelDownFields[] = {
    paramField("downsample", &SubpixelDownSettings::downsample, uint64_t{1}),
};
}  // namespace

SubpixelDownParameterBase::SubpixelDownParameterBase()
    : SubpixelParameter(YEW_X86_SUBPIXEL_DOWN,
                        "yewwrapper_m/src/yewwrapper/parameters/subpixeldown_base_param", 12, 16) {}

void SubpixelDownParameterBase::parseParamMap(const ParamMap &layer) {
  constexpr int kFactorLine = 43;
  setFactor(sectionSettings(kSubpixelDownFields, layer, "subpixel_down_param").downsample,
            kFactorLine);
}

void SubpixelDownParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  constexpr int kFactorLine = 34;
  setFactor(caffeSettings(kSubpixelDownFields, layer.subpixel_down_param()).downsample,
            kFactorLine);
}

}  // namespace yewwrapper
}  // namespace hpc
