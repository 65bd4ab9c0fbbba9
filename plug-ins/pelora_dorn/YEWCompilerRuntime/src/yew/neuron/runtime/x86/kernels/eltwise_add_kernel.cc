// The weighted sum of any number of inputs: eltwise_add_fp32_fma, _avx or _sse.
#include "yew/common/aligned_memory.h"
#include "yew/neuron/runtime/x86/generated/elementwise.h"
#include "yew/neuron/runtime/x86/kernels/eltwise_kernels.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"

namespace yew::neuron::runtime::x86 {

eltwise_add_kernel::~eltwise_add_kernel() { yew::common::alignedFree(coefficients); }

// The coefficients lead the record and the base class reads what follows them, so they must be
// taken first. Three inputs need 12 bytes.
int32_t eltwise_add_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  const uint32_t count = inputs.count();
  PrivateDataReader reader(data, size);
  // Dividing the remaining bytes keeps the test from overflowing and bounds 4 * count below. It
  // also comes before the free, so a short record leaves the earlier coefficients in place.
  if (count > reader.remaining() / sizeof(float)) return -4;
  yew::common::alignedFree(coefficients);
  coefficients = static_cast<float *>(yew::common::alignedAlloc(4 * (count ? count : 1), 64));
  if (!coefficients) return -1;
  reader.readArray(coefficients, count);
  return EltwiseKernel::loadPrivateData(reader.rest(), reader.remaining());
}

int32_t eltwise_add_kernel::execute() {
  int32_t n, e;
  float *out;
  if (!coefficients) return -4;
  // Fills inputData with this run's addresses, so it has to precede the entries, which are tried
  // from the widest level down.
  if (const int32_t code = gatherInputs(&n, &e, &out)) return code;
  if (checkIsa(isa::avx_fma))
    eltwise_add_fp32_fma(out, inputData, coefficients, &n, &e);
  else if (checkIsa(isa::avx))
    eltwise_add_fp32_avx(out, inputData, coefficients, &n, &e);
  else if (checkIsa(1))
    eltwise_add_fp32_sse(out, inputData, coefficients, &n, &e);
  else
    return -10;
  return 0;
}

}  // namespace yew::neuron::runtime::x86
