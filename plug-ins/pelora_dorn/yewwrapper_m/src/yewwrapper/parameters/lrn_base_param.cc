/*
 * Holds the response normalisation settings in an operator-library record, created and given
 * defaults by the constructor. Both parse methods read the numbers through one field table, work
 * out the region flag separately and write all five values in a single set call. inferShape uses
 * that record to check the tensors, so parsing belongs before it.
 */
#include "parameters/lrn_base_param.h"

#include <string>

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/normalisation_common.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kLrnSource[] = "yewwrapper_m/src/yewwrapper/parameters/lrn_base_param";

struct LRNSettings {
  uint64_t local_size;
  float alpha, beta, k;
};
// The region is not in this table: it comes as text in one format and as an enum in the other.
const ParamField<LRNSettings> kLRNFields[] = {
    paramField("local_size", &LRNSettings::local_size, uint64_t{5}),
    paramField("alpha", &LRNSettings::alpha, 1.0f),
    paramField("beta", &LRNSettings::beta, 0.75f),
    paramField("k", &LRNSettings::k, 1.0f),
};
}

LRNParameterBase::LRNParameterBase() {
  constexpr int kLrnParamCreateLine = 12;
  constexpr int kLrnParamSetLine = 13;
  checkStatus(yew_x86_lrn_param_create(&record), kLrnSource, kLrnParamCreateLine);
  // The description defaults, so that an object no description reached still has a window.
  checkStatus(yew_x86_lrn_param_set(record, 0, 5, 1.0f, 0.75f, 1.0f), kLrnSource, kLrnParamSetLine);
}

LRNParameterBase::~LRNParameterBase() {
  constexpr int kMessageLine = 16;
  const int status = yew_x86_lrn_param_destroy(record);
  // Only logged, because an exception leaving a destructor would end the program.
  if (status) logLine(stderr, kLrnSource, kMessageLine, "yew check failed, %d\n", status);
}

void LRNParameterBase::parseParamMap(const ParamMap &layer) {
  const LRNSettings s = sectionSettings(kLRNFields, layer, "lrn_param");
  std::string region = "ACROSS_CHANNELS";
  settingsBlock(layer, "lrn_param").getString("norm_region", region);
  // Any other spelling, lower case included, selects the within-channel region.
  const int32_t within = region == "ACROSS_CHANNELS" ? 0 : 1;
  checkStatus(yew_x86_lrn_param_set(record, within, s.local_size, s.alpha, s.beta, s.k), kLrnSource,
              68);
}

void LRNParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::LRNParameter &p = layer.lrn_param();
  const LRNSettings s = caffeSettings(kLRNFields, p);
  // An unset region means across channels (0); a set one gives 0 for enum value 0 and 1 for any
  // other value.
  const int32_t within = p.has_norm_region() && p.norm_region() != 0 ? 1 : 0;
  checkStatus(yew_x86_lrn_param_set(record, within, s.local_size, s.alpha, s.beta, s.k), kLrnSource,
              43);
}

void LRNParameterBase::inferShape() {
  constexpr int kTensorsLine = 20;
  constexpr int kLrnCheckLine = 23;
  requireTensors(bottoms, tops, 1, kLrnSource, kTensorsLine);
  // The base rule shapes the top from the bottom, which must happen before the check compares the
  // two.
  LayerParameter::inferShape();
  checkStatus(yew_x86_lrn_check(record, bottoms[0], tops[0]), kLrnSource, kLrnCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
