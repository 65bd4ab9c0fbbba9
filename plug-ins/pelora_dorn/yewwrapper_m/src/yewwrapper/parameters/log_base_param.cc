#include "parameters/log_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/activation_common.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kLogSource[] = "yewwrapper_m/src/yewwrapper/parameters/log_base_param";
}

LogParameterBase::LogParameterBase() {
  checkStatus(yew_x86_log_param_create(&record), kLogSource, 19);
  const int status = yew_x86_log_param_set(record, -1.0f, 1.0f, 0.0f);
  if (status != 0) yew_x86_log_param_destroy(record);
  checkStatus(status, kLogSource, 23);
}

LogParameterBase::~LogParameterBase() { yew_x86_log_param_destroy(record); }

void LogParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::LogParameter &p = layer.log_param();
  checkStatus(yew_x86_log_param_set(record, p.base(), p.scale(), p.shift()), kLogSource, 33);
}

void LogParameterBase::parseParamMap(const ParamMap &layer) {
  ParamMap m;
  float base = -1, scale = 1, shift = 0;
  if (layer.getMap("log_param", m)) {
    readFloat(m, "base", base);
    readFloat(m, "scale", scale);
    readFloat(m, "shift", shift);
  }
  checkStatus(yew_x86_log_param_set(record, base, scale, shift), kLogSource, 46);
}

void LogParameterBase::inferShape() {
  if (!hasBlobs(*this, 1, 1, 1)) return;
  copyTopShape(*this);
  checkStatus(yew_x86_log_check(record, bottoms[0], tops[0]), kLogSource, 15);
}

}  // namespace yewwrapper
}  // namespace hpc
