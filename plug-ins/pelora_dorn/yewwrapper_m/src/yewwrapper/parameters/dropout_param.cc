/*
 * Reads dropout_ratio from either description straight into the object, through one field table
 * that gives both parsers the same default of 0.5. The top is shaped like the bottom, and the
 * ratio plays no part in that.
 */
#include "parameters/dropout_param.h"

#include "caffe_full.pb.h"
#include "parameters/activation_common.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {

namespace {
const ParamField<DropoutParameterBase> kDropoutFields[] = {
    paramField("dropout_ratio", &DropoutParameterBase::dropoutRatio, 0.5f),
};
}  // namespace

void DropoutParameterBase::parseParamMap(const ParamMap &layer) {
  readSection(kDropoutFields, *this, layer, "dropout_param");
}

void DropoutParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copyFields(kDropoutFields, *this, layer.dropout_param());
}

void DropoutParameterBase::inferShape() {
  shapeLikeBottom(*this);
}

}  // namespace yewwrapper
}  // namespace hpc
