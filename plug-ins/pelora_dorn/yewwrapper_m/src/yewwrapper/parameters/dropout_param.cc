#include "parameters/dropout_param.h"

#include "caffe_full.pb.h"
#include "parameters/activation_common.h"

namespace hpc {
namespace yewwrapper {

void DropoutParameterBase::parseParamMap(const ParamMap &layer) {
  ParamMap m;
  dropoutRatio = 0.5f;
  if (layer.getMap("dropout_param", m)) readFloat(m, "dropout_ratio", dropoutRatio);
}

void DropoutParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  dropoutRatio = layer.dropout_param().dropout_ratio();
}

void DropoutParameterBase::inferShape() {
  shapeLikeBottom(*this);
}

}  // namespace yewwrapper
}  // namespace hpc
