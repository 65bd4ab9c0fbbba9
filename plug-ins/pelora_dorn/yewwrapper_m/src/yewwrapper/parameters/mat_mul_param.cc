#include "parameters/mat_mul_param.h"

#include "caffe_full.pb.h"

namespace hpc {
namespace yewwrapper {

MatMulParameterBase::~MatMulParameterBase() = default;

void MatMulParameterBase::parseParamMap(const ParamMap &map) {
  mode = 1;
  map.child("matmul_param").getInt("mode", mode);
}

void MatMulParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  const caffe::MatMulParameter &p = layer.matmul_param();
  mode = p.has_mode() ? static_cast<int32_t>(p.mode()) : 1;
}

}  // namespace yewwrapper
}  // namespace hpc
