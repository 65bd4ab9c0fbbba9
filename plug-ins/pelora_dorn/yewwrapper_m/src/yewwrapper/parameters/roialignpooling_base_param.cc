/*
 * Fills the settings of the bilinear region pooling from a text map or a caffe message, then plans
 * the top tensor from them. Both sources go through one field table, so they differ only in where
 * the block is found. Parsing has to come before shape inference, which takes the top's width and
 * height from the parsed sizes.
 */
#include "parameters/roialignpooling_base_param.h"

#include "caffe_full.pb.h"
#include "layers/detection_common.h"
#include "log.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kRoiAlignPoolingSource[] =
    "yewwrapper_m/src/yewwrapper/parameters/roialignpooling_base_param";

using RoiAlignPooling = ROIAlignPoolingParameterBase;
const ParamField<RoiAlignPooling> kRoiAlignPoolingFields[] = {
    paramField("pooled_w", &RoiAlignPooling::pooled_w, uint64_t{0}),
    paramField("pooled_h", &RoiAlignPooling::pooled_h, uint64_t{0}),
    paramField("spatial_scale", &RoiAlignPooling::spatial_scale, 1.0f),
    paramField("sample_num", &RoiAlignPooling::sample_num, int32_t{1}),
};
}  // namespace

void ROIAlignPoolingParameterBase::read(const ParamMap &m) {
  readFields(kRoiAlignPoolingFields, *this, m);
}

// Takes the protobuf base class, so the same body accepts this layer's message and the pod
// layer's.
void ROIAlignPoolingParameterBase::copy(const google::protobuf::Message &message) {
  copyFields(kRoiAlignPoolingFields, *this, message);
}

void ROIAlignPoolingParameterBase::parseParamMap(const ParamMap &map) {
  ParamMap m;
  map.getMap("roi_align_pooling_param", m);
  read(m);
}

void ROIAlignPoolingParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copy(layer.roi_align_pooling_param());
}

void ROIAlignPoolingParameterBase::shapeTops(const std::vector<Tensor *> &bottoms,
                                             const std::vector<Tensor *> &tops,
                                             const char *source, int messageLine,
                                             int line) const {
  // Wiring is tested first because the lines below index bottoms[1] and tops[0].
  requireWiring(bottoms, tops, 2, 1, source, line);
  requireFloat(bottoms, tops, source, line);
  const Tensor &regions = *bottoms[1];
  // A row of 7 values is reported and still shaped; a row of 4 is reported and then ends in status
  // 7.
  if (regions.dims[2] != 5)
    logLine(stderr, source, messageLine, "The channels of roi must be 5, but actually it is %zu.\n",
            size_t(regions.dims[2]));
  // A region row shorter than five values would be read past.
  if (regions.dims[2] < 5) checkStatus(7, source, line);
  // Each region becomes one batch item: sizes 7 x 7, 512 feature channels and 300 regions give a
  // top of 7, 7, 512, 300.
  reshapeOrThrow(*tops[0], int64_t(pooled_w), int64_t(pooled_h), bottoms[0]->dims[2],
                 regions.dims[3], source, line);
}

void ROIAlignPoolingParameterBase::inferShape() {
  constexpr int kMessageLine = 16;
  constexpr int kShapeLine = 18;
  shapeTops(bottoms, tops, kRoiAlignPoolingSource, kMessageLine, kShapeLine);
}

}  // namespace yewwrapper
}  // namespace hpc
