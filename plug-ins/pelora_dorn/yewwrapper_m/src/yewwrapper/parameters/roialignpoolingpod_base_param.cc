/*
 * Reads the average pooling's settings from its own section or message through the inherited read
 * and copy, then plans the top with a looser rule for region rows. Four or five values per region
 * are both accepted without a message. The virtual inferShape leads to this class's own shapeTops.
 */
#include "parameters/roialignpoolingpod_base_param.h"

#include "caffe_full.pb.h"
#include "layers/detection_common.h"
#include "log.h"

namespace hpc {
namespace yewwrapper {

namespace {
constexpr char kRoiAlignPoolingPodSource[] =
    "yewwrapper_m/src/yewwrapper/parameters/roialignpoolingpod_base_param";
}

void ROIAlignPoolingPodParameterBase::parseParamMap(const ParamMap &map) {
  ParamMap m;
  map.getMap("roi_align_pooling_pod_param", m);
  read(m);
}

void ROIAlignPoolingPodParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copy(layer.roi_align_pooling_pod_param());
}

// The base's shapeTops is not virtual, so this one hides it: a call through a base pointer or
// reference applies the base's five-value rule instead.
void ROIAlignPoolingPodParameterBase::shapeTops(const std::vector<Tensor *> &bottoms,
                                                const std::vector<Tensor *> &tops,
                                                const char *source, int messageLine,
                                                int line) const {
  requireWiring(bottoms, tops, 2, 1, source, line);
  requireFloat(bottoms, tops, source, line);
  const Tensor &regions = *bottoms[1];
  if (regions.dims[2] != 4 && regions.dims[2] != 5) {
    logLine(stderr, source, messageLine,
            "The channels of roi must be 5 or 4, but actually it is %zu.\n",
            size_t(regions.dims[2]));
    logLine(stderr, source, messageLine + 1,
            "When channels = 4, the roi data only have x1, y1, x2, y2, without batch_index.\n");
  }
  reshapeOrThrow(*tops[0], int64_t(pooled_w), int64_t(pooled_h), bottoms[0]->dims[2],
                 regions.dims[3], source, line);
}

// The second channel message is reported one line after the first, so 16 here also stands for 17.
void ROIAlignPoolingPodParameterBase::inferShape() {
  constexpr int kMessageLine = 16;
  constexpr int kShapeLine = 19;
  shapeTops(bottoms, tops, kRoiAlignPoolingPodSource, kMessageLine, kShapeLine);
}

}  // namespace yewwrapper
}  // namespace hpc
