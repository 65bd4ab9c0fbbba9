#include "parameters/power_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/activation_common.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kPowerSource[] = "yewwrapper_m/src/yewwrapper/parameters/power_base_param";
}

PowerParameterBase::PowerParameterBase() {
  checkStatus(yew_x86_power_param_create(&record), kPowerSource, 12);
  const int status = yew_x86_power_param_set(record, 1.0f, 1.0f, 0.0f);
  if (status != 0) yew_x86_power_param_destroy(record);
  checkStatus(status, kPowerSource, 16);
}

PowerParameterBase::~PowerParameterBase() { yew_x86_power_param_destroy(record); }

void PowerParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::PowerParameter &p = layer.power_param();
  checkStatus(yew_x86_power_param_set(record, p.power(), p.scale(), p.shift()), kPowerSource, 26);
}

void PowerParameterBase::parseParamMap(const ParamMap &layer) {
  ParamMap m;
  float power = 1, scale = 1, shift = 0;
  if (layer.getMap("power_param", m)) {
    readFloat(m, "power", power);
    readFloat(m, "scale", scale);
    readFloat(m, "shift", shift);
  }
  checkStatus(yew_x86_power_param_set(record, power, scale, shift), kPowerSource, 39);
}

void PowerParameterBase::inferShape() {
  shapeLikeBottom(*this);
}

}  // namespace yewwrapper
}  // namespace hpc
