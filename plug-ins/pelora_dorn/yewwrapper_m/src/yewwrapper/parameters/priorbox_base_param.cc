/*
 * Turns the description of a default-box layer into an operator record and sizes the layer's top
 * from it. The constructor creates the record, either parser gathers the scalars and the two lists
 * and hands them to apply, and shapeTops then asks the operator for the output shape, so parsing
 * has to come before shape inference. The settings are not kept as members of the class: they live
 * in the record. Create, set, shape and check statuses go through checkStatus with a source name
 * and line number that tell which call failed.
 */
#include "parameters/priorbox_base_param.h"

#include "caffe_full.pb.h"
#include "layers/detection_common.h"
#include "log.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kPriorBoxSource[] = "yewwrapper_m/src/yewwrapper/parameters/priorbox_base_param";
// The record takes at most this many ratios and variances.
constexpr size_t kMaxListed = 4;

// Short-lived carrier between the field table and apply, needed because the class has no members
// of its own for these values.
struct PriorBoxSettings {
  float min_size, max_size;
  bool flip, clip;
};
const ParamField<PriorBoxSettings> kPriorBoxFields[] = {
    paramField("min_size", &PriorBoxSettings::min_size, 0.0f),
    paramField("max_size", &PriorBoxSettings::max_size, 0.0f),
    paramField("flip", &PriorBoxSettings::flip, true),
    paramField("clip", &PriorBoxSettings::clip, true),
};
}  // namespace

PriorBoxParameterBase::PriorBoxParameterBase() {
  constexpr int kPriorBoxParamCreateLine = 13;
  checkStatus(yew_x86_prior_box_param_create(&record), kPriorBoxSource, kPriorBoxParamCreateLine);
}

PriorBoxParameterBase::~PriorBoxParameterBase() {
  if (record) yew_x86_prior_box_param_destroy(record);
}

void PriorBoxParameterBase::apply(float minSize, float maxSize, const std::vector<float> &ratios,
                                  const std::vector<float> &variances, bool flip, bool clip,
                                  int line) {
  // Longer lists than the four entries would be silently cut short: refuse the layer.
  if (ratios.size() > kMaxListed || variances.size() > kMaxListed)
    checkStatus(7, kPriorBoxSource, line);
  // The size test above keeps both copies inside the arrays. Ratios {2, 3} become {2, 3, 0, 0}
  // with a count of 2, so the count, not the zeros, marks how many are set.
  float r[kMaxListed] = {0, 0, 0, 0};
  float v[kMaxListed] = {0, 0, 0, 0};
  for (size_t i = 0; i < ratios.size(); ++i) r[i] = ratios[i];
  for (size_t i = 0; i < variances.size(); ++i) v[i] = variances[i];
  checkStatus(yew_x86_prior_box_param_set(record, minSize, maxSize, r, ratios.size(), v,
                                          variances.size(), flip, clip),
              kPriorBoxSource, line);
}

void PriorBoxParameterBase::parseParamMap(const ParamMap &map) {
  const PriorBoxSettings s = sectionSettings(kPriorBoxFields, map, "prior_box_param");
  // The field table covers the scalars only, so the two lists are read from the section
  // separately.
  const ParamMap m = map.child("prior_box_param");
  constexpr int kApplyLine = 76;
  apply(s.min_size, s.max_size, mapFloats(m, "aspect_ratio"), mapFloats(m, "variance"), s.flip,
        s.clip, kApplyLine);
}

void PriorBoxParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::PriorBoxParameter &p = layer.prior_box_param();
  const PriorBoxSettings s = caffeSettings(kPriorBoxFields, p);
  const std::vector<float> ratios(p.aspect_ratio().begin(), p.aspect_ratio().end());
  const std::vector<float> variances(p.variance().begin(), p.variance().end());
  constexpr int kApplyLine = 50;
  apply(s.min_size, s.max_size, ratios, variances, s.flip, s.clip, kApplyLine);
}

void PriorBoxParameterBase::shapeTops(const std::vector<Tensor *> &bottoms,
                                      const std::vector<Tensor *> &tops, const char *source,
                                      int shapeLine, int checkLine) const {
  requireWiring(bottoms, tops, 2, 1, source, shapeLine);
  int64_t ndims = 0;
  int64_t dims[4] = {1, 1, 1, 1};
  checkStatus(yew_x86_prior_box_output_shape(record, bottoms[0], bottoms[1], &ndims, dims), source,
              shapeLine);
  checkStatus(tops[0]->reshapeDims({dims[0], dims[1], dims[2], dims[3]}), source, shapeLine);
  // The check has to come last because it is given the top, which has its new shape only after
  // reshapeDims.
  checkStatus(yew_x86_prior_box_check(record, bottoms[0], bottoms[1], tops[0]), source, checkLine);
}

void PriorBoxParameterBase::inferShape() {
  constexpr int kShapeLine = 24;
  constexpr int kCheckLine = 26;
  shapeTops(bottoms, tops, kPriorBoxSource, kShapeLine, kCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
