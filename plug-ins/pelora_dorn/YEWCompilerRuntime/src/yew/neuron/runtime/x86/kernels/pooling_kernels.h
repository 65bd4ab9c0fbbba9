// The pooling kernel classes: one parameter record and reader, one output-size rule, and per
// class the generated entry that execute calls (max, mean with or without the padding, on nchw
// or n16chw, general, sliding-window, 3x3 packed-group or blocked).
#ifndef YEW_NEURON_RUNTIME_X86_KERNELS_POOLING_KERNELS_H
#define YEW_NEURON_RUNTIME_X86_KERNELS_POOLING_KERNELS_H

#include <stdint.h>

#include "yew/neuron/runtime/x86/x86_kernel.h"

namespace yew::neuron::runtime::x86 {

namespace pooling {
struct NchwLevelRow;
}  // namespace pooling

struct PoolingParam {
  bool ceil_mode;
  bool global_pooling;
  int32_t kernel_h, kernel_w;
  int32_t pad_h, pad_w;
  int32_t stride_h, stride_w;

  // Output extents of an ih x iw input: 1 x 1 for global pooling; else per dimension the
  // single-precision quotient (in + 2 pad - kernel) / stride rounded by ceil_mode, plus one,
  // less one where any pad is set and the last window would start past the input and its
  // leading pad. -11 when a window does not fit the padded input.
  int32_t inferOutputShape(int64_t ih, int64_t iw, int64_t *oh, int64_t *ow) const;
};

// Eight little-endian int32 (kernel h, w, stride h, w, pad h, w, global flag, ceil flag; a flag
// is set only by exactly 1) into *param: 32, or -4 below 32 bytes (*param unchanged).
int32_t readPoolingParam(const uint8_t *data, uint32_t size, PoolingParam *param);

// What every pooling class shares. loadPrivateData: the record (-4 when short, or when a stride
// below 1 or a negative pad would be used), -10 when the class's entry would write nothing for
// it, then the base on the rest. reshape: output 0 becomes (n, c, oh, ow); -11 for a window that
// does not fit or tensors that do not hold what the entry touches, -10 for a tensor of another
// layout or element type.
class PoolingKernel : public Kernel {
 public:
  int32_t reshape() override;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;

  PoolingParam param{};  // zero also when built outside the registry

 protected:
  using Entry = void (*)(const float *, float *, const int32_t *, const int32_t *, const int32_t *,
                         const int32_t *, const int32_t *, const int32_t *, const int32_t *,
                         const int32_t *, const int32_t *, const int32_t *, const int32_t *,
                         const int32_t *);
  // The fourteen arguments of an entry: extents from the tensors, the window from the record
  // (the whole plane, stride 1 and no pad for global pooling where the class substitutes).
  struct Call {
    const float *input;
    float *output;
    int32_t n, c, ih, iw, oh, ow, kh, kw, sh, sw, ph, pw;
  };
  // false when a tensor or its data is missing.
  bool callOf(Call *call) const;
  // execute of the classes with one entry: -11 without tensors, else 0 after the entry.
  int32_t run(Entry entry) const;
  // 0, or -10 when the entry computes nothing for this window and stride.
  virtual int32_t acceptsWindow(int32_t kh, int32_t kw, int32_t sh, int32_t sw) const;

  uint32_t layout = kFormatNchw;
  bool substitutesGlobal = true;
};

#define YEW_POOLING_KERNEL(cls, ...)                                      \
  class cls : public PoolingKernel {                                      \
   public:                                                                \
    cls();                                                                \
    YEW_KERNEL_CREATE(cls)                                                \
    int32_t execute() override;                                           \
    __VA_ARGS__                                                           \
  };

YEW_POOLING_KERNEL(pooling_max_normal_kernel)
YEW_POOLING_KERNEL(pooling_mean_exclude_normal_kernel)
YEW_POOLING_KERNEL(pooling_mean_include_normal_kernel)
// Stride 1 only: AVX, else the 128-bit level, else -10.
YEW_POOLING_KERNEL(pooling_max_slide_window_kernel, protected
                   : int32_t acceptsWindow(int32_t, int32_t, int32_t, int32_t) const override;)
// 3x3 with both strides 1 or both 2, the record as stored; a workspace per level.
YEW_POOLING_KERNEL(pooling_max_ds_kernel, uint64_t getWorkspaceSize() override; protected
                   : int32_t acceptsWindow(int32_t, int32_t, int32_t, int32_t) const override;)
// n16chw: the isa4096 level (empty), else AVX, else -10.
YEW_POOLING_KERNEL(pooling_n16chw_max_normal_kernel)
YEW_POOLING_KERNEL(pooling_n16chw_mean_exclude_normal_kernel)
YEW_POOLING_KERNEL(pooling_n16chw_mean_include_normal_kernel)
// Square windows and strides of the blocked table; its AVX entry is called without a test.
YEW_POOLING_KERNEL(pooling_n16chw_max_blk2x4_kernel, protected
                   : int32_t acceptsWindow(int32_t, int32_t, int32_t, int32_t) const override;)
// Nothing computes it: execute reports -10.
YEW_POOLING_KERNEL(pooling_n16chw_max_blk3x4_kernel)

#undef YEW_POOLING_KERNEL

// The widest nchw level of the generated table that k's mask admits, or null.
const pooling::NchwLevelRow *poolingNchwLevel(const Kernel &k);

// The constructor and execute of a class with one entry, in its source.
#define YEW_POOLING_CLASS(cls, layoutCode, body) \
  cls::cls() { layout = layoutCode; }            \
  int32_t cls::execute() body

}  // namespace yew::neuron::runtime::x86

#endif
