/*
 * Converts the described softmax axis to the operator's innermost-first order, shapes the top like
 * the bottom and has the operator check the pair. Both parsers go through setAxis, so the two
 * formats share one conversion.
 */
#include "parameters/softmax_base_param.h"

#include "caffe_full.pb.h"
#include "layers/classifier_common.h"
#include "log.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
constexpr const char *kSoftmaxSource = "yewwrapper_m/src/yewwrapper/parameters/softmax_base_param";

struct SoftmaxSettings {
  uint64_t axis;  // a negative caffe axis keeps its sign through the widening
};
const ParamField<SoftmaxSettings> kSoftmaxFields[] = {
    paramField("axis", &SoftmaxSettings::axis, uint64_t{1}),
};
}

SoftmaxParameterBase::~SoftmaxParameterBase() = default;

// Counts from the inner end after resolving negatives against four dims: 1 becomes 3 - 1 = 2, and
// -1 becomes 3, then 0. No range check is made here.
void SoftmaxParameterBase::setAxis(int64_t described) {
  if (described < 0) described += 4;
  axis = 3 - described;
}

void SoftmaxParameterBase::parseParamMap(const ParamMap &map) {
  setAxis(static_cast<int64_t>(sectionSettings(kSoftmaxFields, map, "softmax_param").axis));
}

void SoftmaxParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  setAxis(static_cast<int64_t>(caffeSettings(kSoftmaxFields, layer.softmax_param()).axis));
}

void SoftmaxParameterBase::inferShape() {
  constexpr int kTensorsLine = 30;
  constexpr int kSetSoftmaxViewsLine = 33;
  constexpr int kSoftmaxCheckLine = 36;
  requireWiring(bottoms, tops, 1, 1, kSoftmaxSource, kTensorsLine);
  // The operator checks these local views, not the tensors themselves; the top still needs its own
  // shape, copied below unless it is the bottom.
  Tensor in, out;
  setSoftmaxViews(*bottoms[0], axis, in, out, kSoftmaxSource, kSetSoftmaxViewsLine);
  if (tops[0] != bottoms[0]) tops[0]->copyShapeFrom(*bottoms[0]);
  checkStatus(yew_x86_softmax_check(algorithm, mode, &in, &out), kSoftmaxSource, kSoftmaxCheckLine);
}

}  // namespace yewwrapper
}  // namespace hpc
