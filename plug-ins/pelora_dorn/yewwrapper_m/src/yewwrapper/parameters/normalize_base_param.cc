/*
 * Holds the normalisation coefficient and mode in an operator-library record. The constructor
 * creates the record, a parse method writes both values in one set call, and inferShape passes the
 * record to normalizeTopShape to obtain the top's dims. The two parse methods agree on the mode
 * numbers, 1 for L1 and 2 for L2, and fall back to 2 for anything else.
 */
#include "parameters/normalize_base_param.h"

#include <string>

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/normalisation_common.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kNormalizeSource[] = "yewwrapper_m/src/yewwrapper/parameters/normalize_base_param";

struct NormalizeSettings {
  float coeff;
};
// The mode stays outside the table because the text map spells it as a word.
const ParamField<NormalizeSettings> kNormalizeFields[] = {
    paramField("coeff", &NormalizeSettings::coeff, 0.0f),
};
}

NormalizeParameterBase::NormalizeParameterBase() {
  constexpr int kNormalizeParamCreateLine = 12;
  checkStatus(yew_x86_normalize_param_create(&record), kNormalizeSource, kNormalizeParamCreateLine);
}

NormalizeParameterBase::~NormalizeParameterBase() {
  constexpr int kMessageLine = 16;
  const int status = yew_x86_normalize_param_destroy(record);
  // A failure is logged rather than thrown, since a destructor must not let an exception out.
  if (status) logLine(stderr, kNormalizeSource, kMessageLine, "yew check failed, %d\n", status);
}

void NormalizeParameterBase::parseParamMap(const ParamMap &layer) {
  constexpr int kMessageLine = 72;
  constexpr int kNormalizeParamSetLine = 76;
  const NormalizeSettings s = sectionSettings(kNormalizeFields, layer, "normalize_param");
  std::string text = "L2";
  settingsBlock(layer, "normalize_param").getString("mode", text);
  // Unknown text, such as lower-case "l1", logs a line and leaves the mode at 2, so the load goes
  // on.
  int32_t mode = 2;
  if (text == "L1") {
    mode = 1;
  } else if (text != "L2") {
    logLine(stderr, kNormalizeSource, kMessageLine, "Pool mode IS NOT SUPPORTED\n");
  }
  checkStatus(yew_x86_normalize_param_set(record, s.coeff, mode), kNormalizeSource,
              kNormalizeParamSetLine);
}

void NormalizeParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  constexpr int kMessageLine = 45;
  constexpr int kNormalizeParamSetLine = 49;
  const caffe::NormalizeParameter &p = layer.normalize_param();
  int32_t mode = p.mode();
  if (mode != 1 && mode != 2) {
    logLine(stderr, kNormalizeSource, kMessageLine, "Pool mode IS NOT SUPPORTED\n");
    // Replaced before the set call, so the record receives only 1 or 2: a mode of 3 is logged and
    // stored as 2.
    mode = 2;
  }
  checkStatus(yew_x86_normalize_param_set(record, caffeSettings(kNormalizeFields, p).coeff, mode),
              kNormalizeSource, kNormalizeParamSetLine);
}

void normalizeTopShape(const yew_x86_normalize_param_t *record, Tensor *bottom, Tensor *top,
                       const char *source, int line) {
  int64_t ndims = 0, dims[4] = {1, 1, 1, 1};
  checkStatus(yew_x86_normalize_output_shape(record, bottom, &ndims, dims), source, line);
  // reshapeTop skips a top that is the bottom itself, so the dims matter only for a separate top.
  reshapeTop(top, bottom, {dims[0], dims[1], dims[2], dims[3]}, source, line);
}

void NormalizeParameterBase::inferShape() {
  constexpr int kTensorsLine = 22;
  constexpr int kNormalizeTopShapeLine = 25;
  // Must come first: the next call reads bottoms[0] and tops[0] without looking at the list sizes.
  requireTensors(bottoms, tops, 1, kNormalizeSource, kTensorsLine);
  normalizeTopShape(record, bottoms[0], tops[0], kNormalizeSource, kNormalizeTopShapeLine);
}

}  // namespace yewwrapper
}  // namespace hpc
