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
const ParamField<NormalizeSettings> kNormalizeFields[] = {
    paramField("coeff", &NormalizeSettings::coeff, 0.0f),
};
}

NormalizeParameterBase::NormalizeParameterBase() {
  checkStatus(yew_x86_normalize_param_create(&record), kNormalizeSource, 12);
}

NormalizeParameterBase::~NormalizeParameterBase() {
  const int status = yew_x86_normalize_param_destroy(record);
  if (status) logLine(stderr, kNormalizeSource, 16, "yew check failed, %d\n", status);
}

void NormalizeParameterBase::parseParamMap(const ParamMap &layer) {
  const NormalizeSettings s = sectionSettings(kNormalizeFields, layer, "normalize_param");
  std::string text = "L2";
  settingsBlock(layer, "normalize_param").getString("mode", text);
  int32_t mode = 2;
  if (text == "L1") {
    mode = 1;
  } else if (text != "L2") {
    logLine(stderr, kNormalizeSource, 72, "Pool mode IS NOT SUPPORTED\n");
  }
  checkStatus(yew_x86_normalize_param_set(record, s.coeff, mode), kNormalizeSource, 76);
}

void NormalizeParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::NormalizeParameter &p = layer.normalize_param();
  int32_t mode = p.mode();
  if (mode != 1 && mode != 2) {
    logLine(stderr, kNormalizeSource, 45, "Pool mode IS NOT SUPPORTED\n");
    mode = 2;
  }
  checkStatus(yew_x86_normalize_param_set(record, caffeSettings(kNormalizeFields, p).coeff, mode),
              kNormalizeSource, 49);
}

void normalizeTopShape(const yew_x86_normalize_param_t *record, Tensor *bottom, Tensor *top,
                       const char *source, int line) {
  int64_t ndims = 0, dims[4] = {1, 1, 1, 1};
  checkStatus(yew_x86_normalize_output_shape(record, bottom, &ndims, dims), source, line);
  reshapeTop(top, bottom, {dims[0], dims[1], dims[2], dims[3]}, source, line);
}

void NormalizeParameterBase::inferShape() {
  requireTensors(bottoms, tops, 1, kNormalizeSource, 22);
  normalizeTopShape(record, bottoms[0], tops[0], kNormalizeSource, 25);
}

}  // namespace yewwrapper
}  // namespace hpc
