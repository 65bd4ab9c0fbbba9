/*
 * Reads the transpose mode straight into the object, from the matmul_param text section or the
 * caffe message. There is no operator-library record here, so the destructor has nothing to
 * release.
 */
#include "parameters/mat_mul_param.h"

#include "caffe_full.pb.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {

namespace {
const ParamField<MatMulParameterBase> kMatMulFields[] = {
    paramField("mode", &MatMulParameterBase::mode, int32_t{1}),
};
}  // namespace

MatMulParameterBase::~MatMulParameterBase() = default;

void MatMulParameterBase::parseParamMap(const ParamMap &map) {
  readSection(kMatMulFields, *this, map, "matmul_param");
}

void MatMulParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copyFields(kMatMulFields, *this, layer.matmul_param());
}

}  // namespace yewwrapper
}  // namespace hpc
