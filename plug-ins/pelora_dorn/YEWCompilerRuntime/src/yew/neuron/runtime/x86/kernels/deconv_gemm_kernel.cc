// Transposed convolution by a column product per image and col2im, on the stored weights
// (Ci x Co x kh x kw) and an optional bias.
#include "yew/neuron/runtime/x86/generated/matmul.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"
#include "yew/neuron/runtime/x86/kernels/product_kernels.h"

namespace yew::neuron::runtime::x86 {

// Takes the thirteen fields in stored order, then hands the rest of the record to the base. A
// filter that is merely absent does not fail here; sizes turns it down later.
int32_t deconv_gemm_kernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  PrivateDataReader reader(data, size);
  int32_t aux;
  if (!reader.readAll(&kernelH, &kernelW, &strideH, &strideW, &padH, &padW, &dilationH, &dilationW,
                      &group, &numOutput, &aux, &filterIndex, &biasIndex))
    return -4;
  auxFlag = aux != 0;
  // The sizes reshape holds the constants to, by the stored input.
  int32_t d[4];
  // With 64 input channels, 32 outputs and a 4 x 4 kernel the weights need 64 * 32 * 4 * 4 = 32768
  // floats. The need is 0 while the input shape is unusable.
  const int64_t filterNeed =
      inputs.count() > 0 && extents(inputs[0]->shape, 4, d)
          ? countOf({d[1], numOutput, kernelH, kernelW})
          : 0;
  filter = constant(static_cast<uint32_t>(filterIndex), &filterCount, false,
                    filterNeed > 0 ? static_cast<uint64_t>(filterNeed) : 0);
  bias = constant(static_cast<uint32_t>(biasIndex), &biasCount, false,
                  numOutput > 0 ? static_cast<uint64_t>(numOutput) : 0);
  // One test after both lookups covers the filter and the bias.
  if (constantRefused) return -4;
  return Kernel::loadPrivateData(reader.rest(), reader.remaining());
}

// out = stride (in - 1) + dilation (kernel - 1) - 2 pad + 1, in 64 bits.
bool deconv_gemm_kernel::sizes(int32_t v[6]) const {
  // Checks every field and extent anew on each call, so reshape, getWorkspaceSize and execute all
  // work from the current input shape and v is filled only on success.
  if (inputs.count() < 1 || kernelH < 1 || kernelW < 1 || strideH < 1 || strideW < 1 ||
      padH < 0 || padW < 0 || dilationH < 1 || dilationW < 1 || numOutput < 1)
    return false;
  int32_t d[4];
  if (!extents(inputs[0]->shape, 4, d) || d[2] < 1 || d[3] < 1) return false;
  // An input height of 16 with stride 2, kernel 4, dilation 1 and padding 1 gives 2 * 15 + 1 * 3 -
  // 2 + 1 = 32.
  const int64_t ho = int64_t{strideH} * (d[2] - 1) + int64_t{dilationH} * (kernelH - 1) -
                     2 * int64_t{padH} + 1;
  const int64_t wo = int64_t{strideW} * (d[3] - 1) + int64_t{dilationW} * (kernelW - 1) -
                     2 * int64_t{padW} + 1;
  if (ho < 1 || wo < 1 || ho > INT32_MAX || wo > INT32_MAX) return false;
  // The column matrix (Co kh kw x Hi Wi), the weights and an output image in int32 offsets.
  if (count32({numOutput, kernelH, kernelW, d[2], d[3]}) < 0 ||
      count32({d[1], numOutput, kernelH, kernelW}) < 0 || count32({d[1], d[2], d[3]}) < 0 ||
      count32({numOutput, ho, wo}) < 0)
    return false;
  // The weights must match the current input channels exactly, so a channel count changed after
  // loading is refused. A missing bias passes, but one that is present must have numOutput values.
  if (!filter || filterCount != static_cast<uint64_t>(countOf({d[1], numOutput, kernelH, kernelW})))
    return false;
  if (bias && biasCount != static_cast<uint64_t>(numOutput)) return false;
  // The order is input height, input width, output height, output width, images, input channels;
  // the callers index v by it.
  v[0] = d[2], v[1] = d[3], v[2] = static_cast<int32_t>(ho), v[3] = static_cast<int32_t>(wo);
  v[4] = d[0], v[5] = d[1];
  return true;
}

int32_t deconv_gemm_kernel::reshape() {
  int32_t v[6];
  if (outputs.count() < 1 || !sizes(v)) return -11;
  setShape4d(outputs[0]->shape, v[4], numOutput, v[2], v[3]);
  return 0;
}

uint64_t deconv_gemm_kernel::getWorkspaceSize() {
  int32_t v[6] = {};
  // 0 stands for sizes that do not fit; execute makes the same check before it asks for the
  // workspace, so it does not run on that 0.
  if (!sizes(v)) return 0;
  return static_cast<uint64_t>(deconv_gemm_fp32_workspace_bytes(
      &v[4], &v[0], &v[1], &numOutput, &kernelH, &kernelW, &strideH, &strideW, &padH, &padW));
}

int32_t deconv_gemm_kernel::execute() {
  int32_t v[6];
  if (outputs.count() < 1 || !sizes(v)) return -11;
  const float *in = tensorFloats(inputs[0], countOf({v[4], v[5], v[0], v[1]}));
  float *out = tensorFloats(outputs[0], countOf({v[4], numOutput, v[2], v[3]}));
  // The size is worked out again from the current shapes, so it follows an input that changed
  // since the last reshape.
  void *ws = workspaceOf(static_cast<int64_t>(getWorkspaceSize()));
  if (!in || !out || !ws) return -11;
  deconv_gemm_fp32(in, out, ws, filter, bias, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                   &numOutput, &kernelH, &kernelW, &strideH, &strideW, &padH, &padW, &dilationH,
                   &dilationW);
  return 0;
}

}  // namespace yew::neuron::runtime::x86
