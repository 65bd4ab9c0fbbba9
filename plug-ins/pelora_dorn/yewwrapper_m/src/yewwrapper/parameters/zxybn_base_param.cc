#include "parameters/zxybn_base_param.h"

#include "caffe_full.pb.h"
#include "parameters/normalisation_common.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kZxybnSource[] = "yewwrapper_m/src/yewwrapper/parameters/zxybn_base_param";
}

void ZXYBNParameterBase::initWeights() { initWeightTensor(weight); }

void ZXYBNParameterBase::parseParamMap(const ParamMap &layer) {
  const ParamMap m = settingsBlock(layer, "zxybn_param");
  bool isFrozen = false;
  momentum = 0.9f;
  eps = 1e-5f;
  m.getBool("frozen", isFrozen);
  m.getFloat("momentum", momentum);
  m.getFloat("eps", eps);
  frozen = isFrozen ? 1 : 0;
}

void ZXYBNParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::ZXYBNParameter &p = layer.zxybn_param();
  frozen = p.frozen() ? 1 : 0;
  momentum = p.momentum();
  eps = p.eps();
}

void ZXYBNParameterBase::inferShape() {
  requireTensors(bottoms, tops, 1, kZxybnSource, 30);
  reshapeTop(tops[0], bottoms[0], dimsOf(*bottoms[0]), kZxybnSource, 31);
  shapeWeight(weight, 1, bottoms[0]->dims[2], 1, 4, kZxybnSource, 32);
}

uint64_t ZXYBNParameterBase::weightSize() { return static_cast<uint64_t>(weight.getCount()); }

void ZXYBNParameterBase::setWeights(const float *values) { takeWeights(weight, values); }

}  // namespace yewwrapper
}  // namespace hpc
