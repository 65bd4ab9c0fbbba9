#include "parameters/log_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/activation_common.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kLogSource[] = "yewwrapper_m/src/yewwrapper/parameters/log_base_param";

struct LogSettings {
  float base, scale, shift;
};
const ParamField<LogSettings> kLogFields[] = {
    paramField("base", &LogSettings::base, -1.0f),
    paramField("scale", &LogSettings::scale, 1.0f),
    paramField("shift", &LogSettings::shift, 0.0f),
};
}

LogParameterBase::LogParameterBase() {
  checkStatus(yew_x86_log_param_create(&record), kLogSource, 19);
  const int status = yew_x86_log_param_set(record, -1.0f, 1.0f, 0.0f);
  if (status != 0) yew_x86_log_param_destroy(record);
  checkStatus(status, kLogSource, 23);
}

LogParameterBase::~LogParameterBase() { yew_x86_log_param_destroy(record); }

void LogParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const LogSettings s = caffeSettings(kLogFields, layer.log_param());
  checkStatus(yew_x86_log_param_set(record, s.base, s.scale, s.shift), kLogSource, 33);
}

void LogParameterBase::parseParamMap(const ParamMap &layer) {
  const LogSettings s = sectionSettings(kLogFields, layer, "log_param");
  checkStatus(yew_x86_log_param_set(record, s.base, s.scale, s.shift), kLogSource, 46);
}

void LogParameterBase::inferShape() {
  if (!hasBlobs(*this, 1, 1, 1)) return;
  copyTopShape(*this);
  checkStatus(yew_x86_log_check(record, bottoms[0], tops[0]), kLogSource, 15);
}

}  // namespace yewwrapper
}  // namespace hpc
