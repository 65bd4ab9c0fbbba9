// CTC decoding. With two inputs, input 0 holds the sequence indicators and input 1 the
// probabilities; with one, input 0 holds the probabilities and every column is one sequence of
// all T frames, in an indicator array of the class's own made for the current dims.
#include "yew/common/aligned_memory.h"
#include "yew/neuron/runtime/x86/generated/ctc.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"
#include "yew/neuron/runtime/x86/kernels/product_kernels.h"

namespace yew::neuron::runtime::x86 {

ctc_kernel::~ctc_kernel() { yew::common::alignedFree(indicators); }

int32_t ctc_kernel::prepareIndicators() {
  yew::common::alignedFree(indicators);
  indicators = nullptr;
  indicatorCount = 0;
  if (inputs.count() != 1) return 0;
  int32_t d[2];
  if (!extents(inputs[0]->shape, 2, d)) return -11;
  const int64_t count = count32({d[0], d[1]});
  if (count < 0) return -11;
  indicators = static_cast<float *>(
      yew::common::alignedAlloc(static_cast<uint64_t>(count ? count : 1) * sizeof(float), 64));
  if (!indicators) return -1;
  indicatorCount = count;
  for (int64_t i = 0; i < count; ++i)
    indicators[i] = i < d[1] ? -static_cast<float>(d[0]) : 1.0f;
  return 0;
}

int32_t ctc_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader reader(data, size);
  if (!reader.readAll(&decodeParam, &decodeMode)) return -4;
  const int32_t code = prepareIndicators();
  // Shapes that do not fit yet may change before the first run; reshape refuses them then.
  if (code == -1) return code;
  return Kernel::loadPrivateData(reader.rest(), reader.remaining());
}

int32_t ctc_kernel::reshape() {
  const int32_t code = prepareIndicators();
  if (code != 0) return code;
  if (inputs.count() < 1) return -11;
  int32_t d[2];
  if (!extents(inputs[0]->shape, 2, d) || count32({d[0], d[1]}) < 0) return -11;
  for (uint64_t i = 0; i < outputs.count() && i < 3; ++i)
    setShape4d(outputs[i]->shape, 1, 1, d[0], d[1]);
  return 0;
}

int32_t ctc_kernel::execute() {
  if (inputs.count() < 1 || outputs.count() < 1) return -11;
  const bool own = inputs.count() == 1;
  TensorImp *probsTensor = own ? inputs[0] : inputs[1];
  int32_t d[2], c;
  if (!extents(inputs[0]->shape, 2, d) || probsTensor->shape.dims[2] < 0 ||
      probsTensor->shape.dims[2] > INT32_MAX)
    return -11;
  c = static_cast<int32_t>(probsTensor->shape.dims[2]);
  const int64_t cells = countOf({d[0], d[1]});
  // The probabilities are read at the indicators' T and N.
  const float *probs = tensorFloats(probsTensor, countOf({cells, c}));
  const float *ind = own ? (indicatorCount == cells ? indicators : nullptr)
                         : tensorFloats(inputs[0], cells);
  float *out[3] = {};
  for (uint64_t i = 0; i < outputs.count() && i < 3; ++i) {
    out[i] = tensorFloats(outputs[i], cells);
    if (!out[i]) return -11;
  }
  if (!probs || !ind || (cells > 0 && c < 1)) return -11;
  return ctc_fp32(d[0], d[1], c, decodeMode, decodeParam, ind, probs, out[0], out[1], out[2]);
}

}  // namespace yew::neuron::runtime::x86
