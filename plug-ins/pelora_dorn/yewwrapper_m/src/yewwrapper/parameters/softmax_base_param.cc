#include "parameters/softmax_base_param.h"

#include "caffe_full.pb.h"
#include "layers/classifier_common.h"
#include "log.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr const char *kSoftmaxSource = "yewwrapper_m/src/yewwrapper/parameters/softmax_base_param";
}

SoftmaxParameterBase::~SoftmaxParameterBase() = default;

void SoftmaxParameterBase::setAxis(int64_t described) {
  if (described < 0) described += 4;
  axis = 3 - described;
}

void SoftmaxParameterBase::parseParamMap(const ParamMap &map) {
  ParamMap p;
  map.getMap("softmax_param", p);
  uint64_t a = 1;
  p.getUInt64("axis", a);
  setAxis(static_cast<int64_t>(a));
}

void SoftmaxParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::SoftmaxParameter &p = layer.softmax_param();
  setAxis(p.has_axis() ? p.axis() : 1);
}

void SoftmaxParameterBase::inferShape() {
  requireWiring(bottoms, tops, 1, 1, kSoftmaxSource, 30);
  Tensor in, out;
  setSoftmaxViews(*bottoms[0], axis, in, out, kSoftmaxSource, 33);
  if (tops[0] != bottoms[0]) tops[0]->copyShapeFrom(*bottoms[0]);
  checkStatus(yew_x86_softmax_check(algorithm, mode, &in, &out), kSoftmaxSource, 36);
}

}  // namespace yewwrapper
}  // namespace hpc
