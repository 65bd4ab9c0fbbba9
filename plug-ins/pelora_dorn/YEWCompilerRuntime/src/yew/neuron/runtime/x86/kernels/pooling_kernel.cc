// What the pooling classes share: the record and its reader, the output-size rule, the base
// class's checks and calls, and the nchw level choice.
#include "yew/neuron/runtime/x86/kernels/pooling_kernels.h"

#include "pool/pooled_extent.h"
#include "yew/neuron/runtime/x86/generated/pooling.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"

namespace yew::neuron::runtime::x86 {

namespace pl = pooling;

int32_t PoolingParam::inferOutputShape(int64_t ih, int64_t iw, int64_t *oh, int64_t *ow) const {
  if (global_pooling) {
    *oh = *ow = 1;
    return 0;
  }
  // Negative fields become huge windows or strides here, which the rule refuses.
  const bool anyPad = pad_h != 0 || pad_w != 0;
  auto extent = [&](int64_t in, int64_t kernel, int64_t pad, int64_t stride) -> int64_t {
    return yew_x86::pool::pooledExtent(uint64_t(in), uint64_t(kernel), uint64_t(pad),
                                       uint64_t(stride), ceil_mode, anyPad);
  };
  const int64_t h = extent(ih, kernel_h, pad_h, stride_h),
                w = extent(iw, kernel_w, pad_w, stride_w);
  if (h < 1 || w < 1) return -11;
  *oh = h;
  *ow = w;
  return 0;
}

int32_t readPoolingParam(const uint8_t *data, uint32_t size, PoolingParam *param) {
  PrivateDataReader reader(data, size);
  if (reader.remaining() < 32) return -4;  // *param unchanged
  int32_t global, ceil;
  reader.readAll(&param->kernel_h, &param->kernel_w, &param->stride_h, &param->stride_w,
                 &param->pad_h, &param->pad_w, &global, &ceil);
  param->global_pooling = global == 1;
  param->ceil_mode = ceil == 1;
  return 32;
}

int32_t PoolingKernel::loadPrivateData(const uint8_t *data, uint32_t size) {
  const int32_t read = readPoolingParam(data, size, &param);
  if (read < 0) return read;
  const PoolingParam &p = param;
  // A zero stride divides by zero and a negative pad moves windows outside the planes; with
  // substituted global pooling neither field is used.
  if (!(p.global_pooling && substitutesGlobal) &&
      (p.stride_h < 1 || p.stride_w < 1 || p.pad_h < 0 || p.pad_w < 0))
    return -4;
  if (!(p.global_pooling && substitutesGlobal)) {
    const int32_t code = acceptsWindow(p.kernel_h, p.kernel_w, p.stride_h, p.stride_w);
    if (code != 0) return code;
  }
  return Kernel::loadPrivateData(data + read, size - static_cast<uint32_t>(read));
}

int32_t PoolingKernel::acceptsWindow(int32_t, int32_t, int32_t, int32_t) const { return 0; }

namespace {

// Elements an entry touches of a 4-d tensor of the layout (the channels of n16chw padded to 16).
// INT64_MAX when the product does not fit.
int64_t touchedElements(uint32_t layout, int64_t n, int64_t c, int64_t h, int64_t w) {
  const int64_t e[4] = {n, layout == kFormatN16chw ? (c + 15) / 16 * 16 : c, h, w};
  const int64_t count = storedFloats(e, false);
  return count < 0 ? INT64_MAX : count;
}

bool sameKind(const TensorShape &s, uint32_t layout) {
  return s.dataType == kDataTypeFloat32 && s.dataFormat == layout;
}

}  // namespace

int32_t PoolingKernel::reshape() {
  if (inputs.count() == 0 || outputs.count() == 0) return -11;
  const TensorShape &in = inputs[0]->shape;
  TensorShape &out = outputs[0]->shape;
  if (!sameKind(in, layout) || !sameKind(out, layout)) return -10;
  const int64_t n = in.dims[0], c = in.dims[1], ih = in.dims[2], iw = in.dims[3];
  if (touchedElements(layout, n, c, ih, iw) > paddedElementCount(in)) return -11;
  if (param.global_pooling && substitutesGlobal) {
    const int32_t code = acceptsWindow(int32_t(ih), int32_t(iw), 1, 1);
    if (code != 0) return code;
  }
  int64_t oh = 0, ow = 0;
  const int32_t code = param.inferOutputShape(ih, iw, &oh, &ow);
  if (code != 0) return code;
  setShape4d(out, n, c, oh, ow);
  // Extents and counts the entries take as int32.
  return withinKernelLimits(out) ? 0 : -11;
}

bool PoolingKernel::callOf(Call *call) const {
  if (inputs.count() == 0 || outputs.count() == 0) return false;
  const TensorShape &in = inputs[0]->shape, &out = outputs[0]->shape;
  call->input = static_cast<float *>(tensorData(inputs[0]));
  call->output = static_cast<float *>(tensorData(outputs[0]));
  if (!call->input || !call->output) return false;
  call->n = int32_t(in.dims[0]);
  call->c = int32_t(in.dims[1]);
  call->ih = int32_t(in.dims[2]);
  call->iw = int32_t(in.dims[3]);
  call->oh = int32_t(out.dims[2]);
  call->ow = int32_t(out.dims[3]);
  if (param.global_pooling && substitutesGlobal) {
    call->kh = call->ih;
    call->kw = call->iw;
    call->sh = call->sw = 1;
    call->ph = call->pw = 0;
  } else {
    call->kh = param.kernel_h;
    call->kw = param.kernel_w;
    call->sh = param.stride_h;
    call->sw = param.stride_w;
    call->ph = param.pad_h;
    call->pw = param.pad_w;
  }
  return true;
}

int32_t PoolingKernel::run(Entry entry) const {
  Call k;
  if (!callOf(&k)) return -11;
  entry(k.input, k.output, &k.n, &k.c, &k.ih, &k.iw, &k.oh, &k.ow, &k.kh, &k.kw, &k.sh, &k.sw,
        &k.ph, &k.pw);
  return 0;
}

// The widest nchw level the mask admits.
const pooling::NchwLevelRow *poolingNchwLevel(const Kernel &k) {
  for (int i = pooling::kNchwLevelRowCount - 1; i >= 0; --i)
    if (k.checkIsa(pooling::kNchwLevelRows[i].isaFlag)) return &pooling::kNchwLevelRows[i];
  return nullptr;
}

}  // namespace yew::neuron::runtime::x86
