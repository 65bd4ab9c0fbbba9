/*
 * Loads the settings through one field table and sizes the stored weights from the input's
 * channels. weightSize() reports the element count of the weight tensor, so it reflects the
 * channels only once inferShape() has shaped that tensor.
 */
#include "parameters/zxybn_base_param.h"

#include "caffe_full.pb.h"
#include "parameters/normalisation_common.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kZxybnSource[] = "yewwrapper_m/src/yewwrapper/parameters/zxybn_base_param";

// Both parse paths walk this table, so a setting added here reaches the text map and the caffe
// message alike.
const ParamField<ZXYBNParameterBase> kZXYBNFields[] = {
    paramField("frozen", &ZXYBNParameterBase::frozen, uint8_t{0}),
    paramField("momentum", &ZXYBNParameterBase::momentum, 0.9f),
    paramField("eps", &ZXYBNParameterBase::eps, 1e-5f),
};
}

void ZXYBNParameterBase::initWeights() { initWeightTensor(weight); }

void ZXYBNParameterBase::parseParamMap(const ParamMap &layer) {
  readSection(kZXYBNFields, *this, layer, "zxybn_param");
}

void ZXYBNParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copyFields(kZXYBNFields, *this, layer.zxybn_param());
}

void ZXYBNParameterBase::inferShape() {
  constexpr int kTensorsLine = 30;
  constexpr int kShapeLine = 31;
  constexpr int kShapeWeightLine = 32;
  requireTensors(bottoms, tops, 1, kZxybnSource, kTensorsLine);
  reshapeTop(tops[0], bottoms[0], dimsOf(*bottoms[0]), kZxybnSource, kShapeLine);
  // One row of C values for each of the four blocks: 64 channels make 1 * 64 * 1 * 4 = 256 values.
  shapeWeight(weight, 1, bottoms[0]->dims[2], 1, 4, kZxybnSource, kShapeWeightLine);
}

uint64_t ZXYBNParameterBase::weightSize() { return static_cast<uint64_t>(weight.getCount()); }

void ZXYBNParameterBase::setWeights(const float *values) { takeWeights(weight, values); }

}  // namespace yewwrapper
}  // namespace hpc
