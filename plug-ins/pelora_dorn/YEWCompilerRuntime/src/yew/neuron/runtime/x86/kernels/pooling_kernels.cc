/*
 * Checks pooling records, works out output shapes and calls the generated pooling entry that fits
 * the layout and the CPU level. Loading fills param and lets acceptsWindow refuse windows a class
 * cannot compute; reshape then checks the tensors and writes the output's dims. Execution collects
 * pointers, extents and window into a Call and passes it to the entry, so it depends on the dims
 * reshape stored. The concrete classes differ in their layout, their accepted windows and their
 * entry. With substituted global pooling the input plane replaces the recorded window, which moves
 * the window check from load to reshape.
 */
#include "yew/neuron/runtime/x86/kernels/pooling_kernels.h"

#include "pool/pooled_extent.h"
#include "yew/neuron/runtime/x86/generated/pooling.h"
#include "yew/neuron/runtime/x86/kernels/kernel_tensors.h"
#include "yew/neuron/runtime/x86/kernels/private_data.h"
#include "yew/neuron/runtime/x86/x86_runtime.h"

namespace yew::neuron::runtime::x86 {

namespace pl = pooling;

int32_t PoolingParam::inferOutputShape(int64_t ih, int64_t iw, int64_t *oh, int64_t *ow) const {
  if (global_pooling) {
    *oh = *ow = 1;
    return 0;
  }
  // Negative fields become huge windows or strides here, which the rule refuses.
  const bool anyPad = pad_h != 0 || pad_w != 0;
  // A field of -1 arrives as 2^64 - 1 after the unsigned conversion. anyPad covers both
  // directions, so a pad on the height alone also affects how the width is computed.
  const int64_t h = yew_x86::pool::pooledExtent(uint64_t(ih), uint64_t(int64_t(kernel_h)),
                                                uint64_t(int64_t(pad_h)),
                                                uint64_t(int64_t(stride_h)), ceil_mode, anyPad);
  const int64_t w = yew_x86::pool::pooledExtent(uint64_t(iw), uint64_t(int64_t(kernel_w)),
                                                uint64_t(int64_t(pad_w)),
                                                uint64_t(int64_t(stride_w)), ceil_mode, anyPad);
  // Both extents are tested before either is stored, so a refused window leaves *oh and *ow
  // untouched.
  if (h < 1 || w < 1) return -11;
  *oh = h;
  *ow = w;
  return 0;
}

int32_t readPoolingParam(const uint8_t *data, uint32_t size, PoolingParam *param) {
  PrivateDataReader reader(data, size);
  // The fields go through a local array, so a short record leaves *param unchanged.
  int32_t f[8];
  if (!reader.readArray(f, 8)) return -4;
  param->kernel_h = f[0];
  param->kernel_w = f[1];
  param->stride_h = f[2];
  param->stride_w = f[3];
  param->pad_h = f[4];
  param->pad_w = f[5];
  // Exactly 1 switches a flag on; any other value, such as 2 or -1, counts as off.
  param->global_pooling = f[6] == 1;
  param->ceil_mode = f[7] == 1;
  // Eight int32 fields of four bytes each; loadPrivateData skips this many bytes before passing
  // the rest to the base class.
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
  // With substitution the window is the input plane, whose size is not known yet, so reshape asks
  // acceptsWindow instead.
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
  // Rounds blocked channels up to whole groups of 16: c = 20 gives 35 / 16 = 2 groups, or 32
  // channels.
  const int64_t e[4] = {n, layout == kFormatN16chw ? (c + 15) / 16 * 16 : c, h, w};
  const int64_t count = storedFloats(e, false);
  // A negative count would pass the size comparison in reshape; the largest value makes it fail
  // there.
  return count < 0 ? INT64_MAX : count;
}

bool sameKind(const TensorShape &s, uint32_t layout) {
  return s.dataType == kDataTypeFloat32 && s.dataFormat == layout;
}

}  // namespace

// The output must already carry float32 and the class's layout, because both are checked here and
// neither is set. Wrong kinds give -10, missing tensors or unsuitable sizes -11.
int32_t PoolingKernel::reshape() {
  if (inputs.count() == 0 || outputs.count() == 0) return -11;
  const TensorShape &in = inputs[0]->shape;
  TensorShape &out = outputs[0]->shape;
  if (!sameKind(in, layout) || !sameKind(out, layout)) return -10;
  const int64_t n = in.dims[0], c = in.dims[1], ih = in.dims[2], iw = in.dims[3];
  if (touchedElements(layout, n, c, ih, iw) > paddedElementCount(in)) return -11;
  if (param.global_pooling && substitutesGlobal) {
    // This is the check that load put off: a global window covers the whole plane and moves with
    // stride 1.
    const int32_t code = acceptsWindow(int32_t(ih), int32_t(iw), 1, 1);
    if (code != 0) return code;
  }
  int64_t oh = 0, ow = 0;
  const int32_t code = param.inferOutputShape(ih, iw, &oh, &ow);
  if (code != 0) return code;
  // The shape is stored before its limits are tested, so a -11 from the last line leaves the new
  // dims in the output.
  setShape4d(out, n, c, oh, ow);
  // Extents and counts the entries take as int32.
  return withinKernelLimits(out) ? 0 : -11;
}

// Fills the call from the tensors' current shapes and returns false when a tensor or its data is
// missing. The output extents are read back from the shape, not inferred again, and the int32
// casts rely on the limits tested in reshape.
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
    // A 7 x 7 plane gets a 7 x 7 window with stride 1 and no padding, which fits the 1 x 1 output
    // of inferOutputShape.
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

// Defines constructor, destructor and execute of one class. The constructor sets the layout that
// reshape compares with both tensors. The body is a macro argument, so a comma outside parentheses
// would split it.
#define YEW_POOLING_CLASS(cls, layoutCode, body) \
  cls::cls() { layout = layoutCode; }            \
  cls::~cls() = default;                         \
  int32_t cls::execute() body

YEW_POOLING_CLASS(pooling_max_normal_kernel, kFormatNchw, { return run(pooling_max_normal_fp32); })
YEW_POOLING_CLASS(pooling_mean_exclude_normal_kernel, kFormatNchw,
                  { return run(pooling_mean_exclude_normal_fp32); })
YEW_POOLING_CLASS(pooling_mean_include_normal_kernel, kFormatNchw,
                  { return run(pooling_mean_include_normal_fp32); })

namespace {

// The widest nchw level the mask admits.
const pl::NchwLevelRow *nchwLevel(const Kernel &k) {
  // Scans from the last row down, so the table has to be ordered from narrowest to widest. Without
  // an admitted row the result is null, which execute turns into -10 and getWorkspaceSize into 0.
  for (int i = pl::kNchwLevelRowCount - 1; i >= 0; --i)
    if (k.checkIsa(pl::kNchwLevelRows[i].isaFlag)) return &pl::kNchwLevelRows[i];
  return nullptr;
}

}  // namespace

YEW_POOLING_CLASS(pooling_max_slide_window_kernel, kFormatNchw, {
  const pl::NchwLevelRow *level = nchwLevel(*this);
  return level ? run(level->slideWindow) : -10;
})

int32_t pooling_max_slide_window_kernel::acceptsWindow(int32_t, int32_t, int32_t sh,
                                                       int32_t sw) const {
  // Only stride 1 in both directions is computed. A substituted global window passes, since
  // reshape asks with strides of 1.
  return sh == 1 && sw == 1 ? 0 : -10;
}

// Without substitution the recorded window is used and checked at load even when the global flag
// is set.
pooling_max_ds_kernel::pooling_max_ds_kernel() { substitutesGlobal = false; }
pooling_max_ds_kernel::~pooling_max_ds_kernel() = default;

int32_t pooling_max_ds_kernel::execute() {
  const pl::NchwLevelRow *level = nchwLevel(*this);
  if (!level) return -10;
  Call k;
  if (!callOf(&k)) return -11;
  // The scratch buffer must be attached before the run; a missing buffer or null data gives -11.
  const auto *ws = static_cast<const Buffer *>(workspaceBuffer);
  void *workspace = ws ? ws->data : nullptr;
  if (!workspace) return -11;
  level->ds(k.input, k.output, workspace, &k.n, &k.c, &k.ih, &k.iw, &k.oh, &k.ow, &k.kh, &k.kw,
            &k.sh, &k.sw, &k.ph, &k.pw);
  return 0;
}

// Uses the output's extents, so the answer is meaningful only after reshape. The level is chosen
// by the same function as in execute, which keeps the lane count in step with the entry that will
// use the memory.
uint64_t pooling_max_ds_kernel::getWorkspaceSize() {
  const pl::NchwLevelRow *level = nchwLevel(*this);
  if (!level || outputs.count() == 0) return 0;
  const TensorShape &out = outputs[0]->shape;
  return uint64_t(pl::dsWorkspaceBytes(level->lanes, out.dims[2], out.dims[3], param.kernel_h,
                                       param.kernel_w, param.stride_h, param.stride_w));
}

int32_t pooling_max_ds_kernel::acceptsWindow(int32_t kh, int32_t kw, int32_t sh, int32_t sw) const {
  return pl::dsComputes(kh, kw, sh, sw) ? 0 : -10;
}

// The blocked classes try the isa4096 entry first, then AVX, and return -10 when the mask admits
// neither.
YEW_POOLING_CLASS(pooling_n16chw_max_normal_kernel, kFormatN16chw, {
  if (checkIsa(isa::isa4096)) return run(pooling_n16chw_max_normal_fp32_isa4096);
  return checkIsa(isa::avx) ? run(pooling_n16chw_max_normal_fp32_avx) : -10;
})
YEW_POOLING_CLASS(pooling_n16chw_mean_exclude_normal_kernel, kFormatN16chw, {
  if (checkIsa(isa::isa4096)) return run(pooling_n16chw_mean_exclude_normal_fp32_isa4096);
  return checkIsa(isa::avx) ? run(pooling_n16chw_mean_exclude_normal_fp32_avx) : -10;
})
YEW_POOLING_CLASS(pooling_n16chw_mean_include_normal_kernel, kFormatN16chw, {
  if (checkIsa(isa::isa4096)) return run(pooling_n16chw_mean_include_normal_fp32_isa4096);
  return checkIsa(isa::avx) ? run(pooling_n16chw_mean_include_normal_fp32_avx) : -10;
})

pooling_n16chw_max_blk2x4_kernel::pooling_n16chw_max_blk2x4_kernel() {
  layout = kFormatN16chw;
  untestedEntryLevel = isa::avx;
}
pooling_n16chw_max_blk2x4_kernel::~pooling_n16chw_max_blk2x4_kernel() = default;
int32_t pooling_n16chw_max_blk2x4_kernel::execute() { return run(pooling_n16chw_max_blk2x4_fp32); }

int32_t pooling_n16chw_max_blk2x4_kernel::acceptsWindow(int32_t kh, int32_t kw, int32_t sh,
                                                        int32_t sw) const {
  // Only windows found by this lookup are accepted. Under global pooling it is the input plane
  // with stride 1 that must be found, so the same kernel can load and still return -10 at reshape.
  return pl::findBlk2x4(kh, kw, sh, sw) ? 0 : -10;
}

// Its only entry (of the level above FMA) computes nothing, so no run can succeed with it.
YEW_POOLING_CLASS(pooling_n16chw_max_blk3x4_kernel, kFormatN16chw, { return -10; })

#undef YEW_POOLING_CLASS

}  // namespace yew::neuron::runtime::x86
