/*
 * Reads the pooling settings straight into the parameter object through one field table, used for
 * both description formats, and sizes the top from them. shapeTops first checks the wiring and the
 * float types, then matches the feature channels against the settings, and reshapes the top only
 * when everything fits. No operator record is involved, so the members are the sole source of the
 * settings.
 */
#include "parameters/psroialignpooling_base_param.h"

#include "caffe_full.pb.h"
#include "layers/detection_common.h"
#include "log.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kPsroiAlignPoolingSource[] =
    "yewwrapper_m/src/yewwrapper/parameters/psroialignpooling_base_param";

using PSROIAlignPooling = PSROIAlignPoolingParameterBase;
const ParamField<PSROIAlignPooling> kPSROIAlignPoolingFields[] = {
    paramField("spatial_scale", &PSROIAlignPooling::spatial_scale, 0.0f),
    paramField("output_dim", &PSROIAlignPooling::output_dim, int32_t{0}),
    paramField("group_size", &PSROIAlignPooling::group_size, int32_t{0}),
    paramField("sample_num", &PSROIAlignPooling::sample_num, int32_t{1}),
};
}

void PSROIAlignPoolingParameterBase::parseParamMap(const ParamMap &map) {
  readSection(kPSROIAlignPoolingFields, *this, map, "psroi_align_pooling_param");
}

void PSROIAlignPoolingParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copyFields(kPSROIAlignPoolingFields, *this, layer.psroi_align_pooling_param());
}

void PSROIAlignPoolingParameterBase::shapeTops(const std::vector<Tensor *> &bottoms,
                                               const std::vector<Tensor *> &tops,
                                               const char *source, int messageLine,
                                               int line) const {
  requireWiring(bottoms, tops, 2, 1, source, line);
  requireFloat(bottoms, tops, source, line);
  const int64_t channels = bottoms[0]->dims[2];
  // The cast comes first so that the whole product is taken in 64 bits. With group_size 7 and
  // output_dim 21 the features need exactly 1029 channels; a larger count is refused as well as a
  // smaller one.
  const int64_t expected = int64_t(group_size) * output_dim * group_size;
  if (channels != expected) {
    logLine(stderr, source, messageLine,
            "The psroi_align_poolng's input channel is %zu, but output_dim * pooled_height * "
            "pooled_width is %zu.\n",
            size_t(channels), size_t(expected));
    // Each output cell reads its own input channel: fewer channels would be read past.
    checkStatus(7, source, line);
  }
  // A region needs at least five values along dims[2].
  if (bottoms[1]->dims[2] < 5) checkStatus(7, source, line);
  // One output item per region: 300 regions with the settings above give a top of 7 x 7 x 21 x
  // 300.
  reshapeOrThrow(*tops[0], group_size, group_size, output_dim, bottoms[1]->dims[3], source, line);
}

void PSROIAlignPoolingParameterBase::inferShape() {
  constexpr int kMessageLine = 16;
  constexpr int kShapeLine = 18;
  shapeTops(bottoms, tops, kPsroiAlignPoolingSource, kMessageLine, kShapeLine);
}

}  // namespace yewwrapper
}  // namespace hpc
