/*
 * Reads the channel_shared flag and sizes the slope tensor from the bottom's channels. The weight
 * count comes from that tensor, so inferShape has to run before weightSize is asked for it.
 */
#include "parameters/prelu_base_param.h"

#include "caffe_full.pb.h"
#include "log.h"
#include "parameters/activation_common.h"
#include "parameters/param_fields.h"

namespace hpc {
namespace yewwrapper {
namespace {
const char kPreluSource[] = "yewwrapper_m/src/yewwrapper/parameters/prelu_base_param";

const ParamField<PReLUParameterBase> kPReLUFields[] = {
    paramField("channel_shared", &PReLUParameterBase::channelShared, uint8_t{0}),
};
}

void PReLUParameterBase::initWeights() { initWeightTensor(slopeTensor); }

void PReLUParameterBase::parseParamMap(const ParamMap &layer) {
  readSection(kPReLUFields, *this, layer, "prelu_param");
}

void PReLUParameterBase::parseCaffe(const caffe::LayerParameter &layer) {
  copyFields(kPReLUFields, *this, layer.prelu_param());
}

void PReLUParameterBase::inferShape() {
  constexpr int kReshape4dLine = 25;
  constexpr int kPreluCheckLine = 28;
  // Without the expected tensors nothing is shaped or allocated, and no error is raised here.
  if (!hasBlobs(*this, 1, 1, 1)) return;
  const int64_t channels = bottoms[0]->dims[2];
  // A bottom with 64 channels gets 64 slopes, or a single one when channel_shared is set.
  checkStatus(slopeTensor.reshape4d(1, 1, channelShared ? 1 : channels, 1), kPreluSource,
              kReshape4dLine);
  slopeTensor.allocate();
  // The check below takes the top, so its shape is copied first.
  copyTopShape(*this);
  checkStatus(yew_x86_prelu_check(bottoms[0], &slopeTensor, tops[0]), kPreluSource,
              kPreluCheckLine);
}

uint64_t PReLUParameterBase::weightSize() {
  // A negative count would become huge when cast to unsigned, so it is reported as 0.
  return slopeTensor.getCount() > 0 ? static_cast<uint64_t>(slopeTensor.getCount()) : 0;
}

void PReLUParameterBase::setWeights(const float *weights) { slopeTensor.setMemoryData(weights); }

}  // namespace yewwrapper
}  // namespace hpc
