/*
 * Keeps power, scale and shift in an operator record that the object creates and destroys. The
 * constructor fills it with neutral values, so it is set even when no description is parsed;
 * either parser then overwrites all three values through one field table.
 */
#include "parameters/power_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/activation_common.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kPowerSource[] = "yewwrapper_m/src/yewwrapper/parameters/power_base_param";

struct PowerSettings {
  float power, scale, shift;
};
// With these defaults the formula gives (1 x in + 0)^1, the input itself; the constructor sets the
// same three values, so keep the two in step.
const ParamField<PowerSettings> kPowerFields[] = {
    paramField("power", &PowerSettings::power, 1.0f),
    paramField("scale", &PowerSettings::scale, 1.0f),
    paramField("shift", &PowerSettings::shift, 0.0f),
};
}

PowerParameterBase::PowerParameterBase() {
  constexpr int kPowerParamCreateLine = 12;
  constexpr int kStatusLine = 16;
  checkStatus(yew_x86_power_param_create(&record), kPowerSource, kPowerParamCreateLine);
  const int status = yew_x86_power_param_set(record, 1.0f, 1.0f, 0.0f);
  // C++ runs no destructor for an object whose constructor throws, so the record is released
  // before checkStatus gets the failure.
  if (status != 0) yew_x86_power_param_destroy(record);
  checkStatus(status, kPowerSource, kStatusLine);
}

PowerParameterBase::~PowerParameterBase() { yew_x86_power_param_destroy(record); }

void PowerParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  constexpr int kPowerParamSetLine = 26;
  const PowerSettings s = caffeSettings(kPowerFields, layer.power_param());
  checkStatus(yew_x86_power_param_set(record, s.power, s.scale, s.shift), kPowerSource,
              kPowerParamSetLine);
}

void PowerParameterBase::parseParamMap(const ParamMap &layer) {
  constexpr int kPowerParamSetLine = 39;
  const PowerSettings s = sectionSettings(kPowerFields, layer, "power_param");
  checkStatus(yew_x86_power_param_set(record, s.power, s.scale, s.shift), kPowerSource,
              kPowerParamSetLine);
}

void PowerParameterBase::inferShape() {
  shapeLikeBottom(*this);
}

}  // namespace yewwrapper
}  // namespace hpc
