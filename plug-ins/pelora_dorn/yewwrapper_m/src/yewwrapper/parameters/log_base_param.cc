/*
 * Keeps the three log settings in an operator-library record that lives as long as the object. The
 * constructor creates the record and fills it with defaults, either parse method overwrites all
 * three values through one shared field table, and inferShape shapes the top before the library
 * checks it.
 */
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
// These defaults serve the text map; a caffe message supplies its own for unset fields.
const ParamField<LogSettings> kLogFields[] = {
    paramField("base", &LogSettings::base, -1.0f),
    paramField("scale", &LogSettings::scale, 1.0f),
    paramField("shift", &LogSettings::shift, 0.0f),
};
}

LogParameterBase::LogParameterBase() {
  constexpr int kLogParamCreateLine = 19;
  constexpr int kStatusLine = 23;
  checkStatus(yew_x86_log_param_create(&record), kLogSource, kLogParamCreateLine);
  const int status = yew_x86_log_param_set(record, -1.0f, 1.0f, 0.0f);
  // A constructor that throws never gets its destructor run, so the record is released here,
  // before checkStatus reports the failure.
  if (status != 0) yew_x86_log_param_destroy(record);
  checkStatus(status, kLogSource, kStatusLine);
}

LogParameterBase::~LogParameterBase() { yew_x86_log_param_destroy(record); }

void LogParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  constexpr int kLogParamSetLine = 33;
  const LogSettings s = caffeSettings(kLogFields, layer.log_param());
  checkStatus(yew_x86_log_param_set(record, s.base, s.scale, s.shift), kLogSource,
              kLogParamSetLine);
}

void LogParameterBase::parseParamMap(const ParamMap &layer) {
  constexpr int kLogParamSetLine = 46;
  const LogSettings s = sectionSettings(kLogFields, layer, "log_param");
  checkStatus(yew_x86_log_param_set(record, s.base, s.scale, s.shift), kLogSource,
              kLogParamSetLine);
}

void LogParameterBase::inferShape() {
  constexpr int kLogCheckLine = 15;
  if (!hasBlobs(*this, 1, 1, 1)) return;
  // The check takes both tensors, so the top must have its shape first.
  copyTopShape(*this);
  checkStatus(yew_x86_log_check(record, bottoms[0], tops[0]), kLogSource, kLogCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
