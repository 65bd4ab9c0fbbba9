/*
 * Holds scale and shift in an operator record instead of in fields of the object. The constructor
 * creates the record and fills it with 1 and 0, so it is usable before a description is read;
 * either parser then overwrites both values together. The top takes the bottom's shape,
 * independent of the settings.
 */
#include "parameters/exp_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/activation_common.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kExpSource[] = "yewwrapper_m/src/yewwrapper/parameters/exp_base_param";

struct ExpSettings {
  float scale, shift;
};
const ParamField<ExpSettings> kExpFields[] = {
    paramField("scale", &ExpSettings::scale, 1.0f),
    paramField("shift", &ExpSettings::shift, 0.0f),
};
}

EXPParameterBase::EXPParameterBase() {
  constexpr int kExpParamCreateLine = 28;
  constexpr int kStatusLine = 32;
  checkStatus(yew_x86_exp_param_create(&record), kExpSource, kExpParamCreateLine);
  // A record with the description's defaults until a description is read.
  const int status = yew_x86_exp_param_set(record, 1.0f, 0.0f);
  // The record has to be freed by hand before checkStatus throws: a destructor does not run for an
  // object whose constructor did not finish.
  if (status != 0) yew_x86_exp_param_destroy(record);
  checkStatus(status, kExpSource, kStatusLine);
}

EXPParameterBase::~EXPParameterBase() { yew_x86_exp_param_destroy(record); }

void EXPParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  constexpr int kExpParamSetLine = 42;
  const ExpSettings s = caffeSettings(kExpFields, layer.exp_param());
  checkStatus(yew_x86_exp_param_set(record, s.scale, s.shift), kExpSource, kExpParamSetLine);
}

void EXPParameterBase::parseParamMap(const ParamMap &layer) {
  constexpr int kExpParamSetLine = 53;
  const ExpSettings s = sectionSettings(kExpFields, layer, "exp_param");
  checkStatus(yew_x86_exp_param_set(record, s.scale, s.shift), kExpSource, kExpParamSetLine);
}

void EXPParameterBase::inferShape() {
  shapeLikeBottom(*this);
}

}  // namespace yewwrapper
}  // namespace hpc
