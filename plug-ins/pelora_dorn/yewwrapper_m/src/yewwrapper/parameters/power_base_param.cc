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
const ParamField<PowerSettings> kPowerFields[] = {
    paramField("power", &PowerSettings::power, 1.0f),
    paramField("scale", &PowerSettings::scale, 1.0f),
    paramField("shift", &PowerSettings::shift, 0.0f),
};
}

PowerParameterBase::PowerParameterBase() {
  checkStatus(yew_x86_power_param_create(&record), kPowerSource, 12);
  const int status = yew_x86_power_param_set(record, 1.0f, 1.0f, 0.0f);
  if (status != 0) yew_x86_power_param_destroy(record);
  checkStatus(status, kPowerSource, 16);
}

PowerParameterBase::~PowerParameterBase() { yew_x86_power_param_destroy(record); }

void PowerParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const PowerSettings s = caffeSettings(kPowerFields, layer.power_param());
  checkStatus(yew_x86_power_param_set(record, s.power, s.scale, s.shift), kPowerSource, 26);
}

void PowerParameterBase::parseParamMap(const ParamMap &layer) {
  const PowerSettings s = sectionSettings(kPowerFields, layer, "power_param");
  checkStatus(yew_x86_power_param_set(record, s.power, s.scale, s.shift), kPowerSource, 39);
}

void PowerParameterBase::inferShape() {
  shapeLikeBottom(*this);
}

}  // namespace yewwrapper
}  // namespace hpc
