#include "parameters/psroialignpooling_base_param.h"

#include "caffe_full.pb.h"
#include "layers/detection_common.h"
#include "log.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kPsroiAlignPoolingSource[] =
    "yewwrapper_m/src/yewwrapper/parameters/psroialignpooling_base_param";
}

void PSROIAlignPoolingParameterBase::parseParamMap(const ParamMap &map) {
  ParamMap m;
  map.getMap("psroi_align_pooling_param", m);
  m.getFloat("spatial_scale", spatial_scale);
  m.getInt("output_dim", output_dim);
  m.getInt("group_size", group_size);
  sample_num = 1;
  m.getInt("sample_num", sample_num);
}

void PSROIAlignPoolingParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::PSROIAlignPoolingParameter &p = layer.psroi_align_pooling_param();
  spatial_scale = p.spatial_scale();
  output_dim = p.output_dim();
  group_size = p.group_size();
  sample_num = p.sample_num();
}

void PSROIAlignPoolingParameterBase::shapeTops(const std::vector<Tensor *> &bottoms,
                                               const std::vector<Tensor *> &tops,
                                               const char *source, int messageLine,
                                               int line) const {
  requireWiring(bottoms, tops, 2, 1, source, line);
  requireFloat(bottoms, tops, source, line);
  const int64_t channels = bottoms[0]->dims[2];
  const int64_t expected = int64_t(group_size) * output_dim * group_size;
  if (channels != expected) {
    logLine(stderr, source, messageLine,
            "The psroi_align_poolng's input channel is %zu, but output_dim * pooled_height * "
            "pooled_width is %zu.\n",
            size_t(channels), size_t(expected));
    // Each output cell reads its own input channel: fewer channels would be read past.
    checkStatus(7, source, line);
  }
  if (bottoms[1]->dims[2] < 5) checkStatus(7, source, line);
  reshapeOrThrow(*tops[0], group_size, group_size, output_dim, bottoms[1]->dims[3], source, line);
}

void PSROIAlignPoolingParameterBase::inferShape() {
  shapeTops(bottoms, tops, kPsroiAlignPoolingSource, 16, 18);
}

}  // namespace yewwrapper
}  // namespace hpc
