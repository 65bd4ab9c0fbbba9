// The normalisation, scale, softmax, reduction and arg-max kernel classes. Each reads its record
// (-4 when short or when a field would send the entry outside its buffers), resolves its
// constants once, holds them against input 0's channels at reshape (-11 when fewer) and hands
// the tensors to its generated entry only when their buffers hold what the entry touches.
#ifndef YEW_NEURON_RUNTIME_X86_KERNELS_NORM_KERNELS_H
#define YEW_NEURON_RUNTIME_X86_KERNELS_NORM_KERNELS_H

#include <stdint.h>

#include <initializer_list>

#include "yew/neuron/runtime/x86/x86_kernel.h"

namespace yew::neuron::runtime::x86 {

// A constant array resolved from the model: its address and float count.
struct ConstantFloats {
  const float *data = nullptr;
  uint64_t count = 0;
};

class NormKernel : public Kernel {
 protected:
  explicit NormKernel(bool blocked = false) : blocked_(blocked) {}
  // The constant of a data index; false when the kernel has no runtime or the index names none.
  // need: the floats the class reads (0: checked at reshape only).
  bool resolve(uint32_t index, ConstantFloats *out, uint64_t need = 0) const;
  // Input 0's stored channels, the per-channel arrays' length (0 when unknown at load).
  uint64_t storedChannels() const;
  bool blocked_;  // the n16chw variant of a layout pair
};

// batch_norm: (x - mean) / sqrt(variance + eps); AVX, else the 128-bit level, else nothing.
class BatchNormKernel : public NormKernel {
 public:
  using NormKernel::NormKernel;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t reshape() override;
  int32_t execute() override;

  ConstantFloats mean, variance;
  float epsilon = 0.0f, unused = 0.0f;
};

// bn: stored statistics (use_global_stats) or the batch's own, computed in the workspace.
class BnKernel : public NormKernel {
 public:
  using NormKernel::NormKernel;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t reshape() override;
  int32_t execute() override;
  uint64_t getWorkspaceSize() override;

  ConstantFloats mean, variance, scale, bias;
  float epsilon = 0.0f, unused = 0.0f;
  bool useGlobalStats = false;
};

// scale: x * scale[c] (+ bias[c]); with two inputs input 1 is the scale. -4 at load when the
// record names no scale and the kernel has a single input, or for an axis outside 0..4 or a
// negative number of axes.
class ScaleKernel : public NormKernel {
 public:
  using NormKernel::NormKernel;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t reshape() override;
  int32_t execute() override;

  ConstantFloats scale, bias;
  bool hasBias = false;
  int32_t axis = 0, numAxes = 0;

 protected:
  // The scaled extent (channels) of input 0; -1 without an input.
  int64_t channels() const;
  // The scale of this call: input 1's data when there are two inputs (null when it holds fewer
  // than `need` floats), else the constant.
  const float *scaleFor(int64_t need) const;
};

YEW_KERNEL_VARIANT(batch_norm_nchw_kernel, BatchNormKernel, false)
YEW_KERNEL_VARIANT(batch_norm_nchw16_kernel, BatchNormKernel, true)
YEW_KERNEL_VARIANT(bn_nchw_kernel, BnKernel, false)
YEW_KERNEL_VARIANT(bn_n16chw_kernel, BnKernel, true)
YEW_KERNEL_VARIANT(scale_nchw_kernel, ScaleKernel, false)
YEW_KERNEL_VARIANT(scale_nchw16_kernel, ScaleKernel, true)

// x * scale + bias over the stored floats of input 0 (pads included).
class scales_kernel : public NormKernel {
 public:
  YEW_KERNEL_CREATE(scales_kernel)
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t execute() override;

  float scale = 0.0f, bias = 0.0f;
};

// Group normalisation: AVX, else 128-bit, else the plain entry; -4 for a group count below 1.
class group_norm_nchw_kernel : public NormKernel {
 public:
  YEW_KERNEL_CREATE(group_norm_nchw_kernel)
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t reshape() override;
  int32_t execute() override;

  ConstantFloats scale, bias;
  float epsilon = 0.0f;
  int32_t unused = 0, group = 0;
  bool flag = false;
};

class instance_norm_kernel : public NormKernel {
 public:
  YEW_KERNEL_CREATE(instance_norm_kernel)
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t reshape() override;
  int32_t execute() override;

  ConstantFloats scale, bias;
  float unused = 0.0f, epsilon = 0.0f;
  bool affine = false;
};

// Layer normalisation over the dims from axis on: 128-bit level, else -10. The five fields are
// always read; the constants are resolved only when affine. -4 for a negative axis.
class layernorm_nchw_kernel : public NormKernel {
 public:
  YEW_KERNEL_CREATE(layernorm_nchw_kernel)
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t reshape() override;
  int32_t execute() override;

  ConstantFloats scale, bias;
  bool affine = false;
  int32_t axis = 0;
  float epsilon = 0.0f;

 private:
  // false for a negative extent or a product past int64.
  bool rows(int64_t *outer, int64_t *inner) const;
};

// Local response normalisation across channels; -4 for a local size below 1.
class lrn_kernel : public NormKernel {
 public:
  YEW_KERNEL_CREATE(lrn_kernel)
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t reshape() override;
  int32_t execute() override;
  uint64_t getWorkspaceSize() override;

  int32_t localSize = 0, unused = 0;
  float alpha = 0.0f, beta = 0.0f, k = 0.0f;
};

// Softmax along axis 0..3 (-4 at load for any other).
class softmax_kernel : public NormKernel {
 public:
  YEW_KERNEL_CREATE(softmax_kernel)
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t execute() override;

  int32_t axis = 0;
};

// Mean or unbiased variance over one run of flagged dims. -4 at load for flags other than 0
// and 1 or not one run; -11 at reshape for inputs of fewer than four dims (or, for the
// variance, more).
class ReduceKernel : public NormKernel {
 public:
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t reshape() override;
  int32_t execute() override;

  bool keepDims = false;
  int32_t flags[4] = {};
  const int32_t *reduceFlags = nullptr;

 protected:
  explicit ReduceKernel(bool variance) : variance_(variance) {}
  // outer, length and inner of input 0 (a fifth dim of the mean joins inner).
  void counts(int64_t *outer, int64_t *length, int64_t *inner) const;
  bool variance_;
};
YEW_KERNEL_VARIANT(mean_kernel, ReduceKernel, false)
YEW_KERNEL_VARIANT(variance_kernel, ReduceKernel, true)

// One sum per image: output (n, 1, 1, 1).
YEW_RESHAPE_EXECUTE_KERNEL(get_sum_kernel, NormKernel)

// Arg-max / arg-min: -4 at load for an axis outside 0..3 or a negative top-k, -11 at reshape
// for a top-k above the axis extent.
class ArgKernel : public NormKernel {
 public:
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t reshape() override;
  int32_t execute() override;
  uint64_t getWorkspaceSize() override;

  bool outMaxVal = false;
  int32_t axis = 0, topK = 0;

 protected:
  explicit ArgKernel(bool max) : max_(max) {}
  bool max_;
};
YEW_KERNEL_VARIANT(argmax_kernel, ArgKernel, true)
YEW_KERNEL_VARIANT(argmin_kernel, ArgKernel, false)

// Whether every array holds at least one value per channel of input 0.
bool holdsChannels(const KernelImp &k, std::initializer_list<const ConstantFloats *> arrays);
// The product of dims[from, to) of a shape; -1 past int64 or for a negative extent.
int64_t productOf(const TensorShape &s, int from, int to);

}  // namespace yew::neuron::runtime::x86

#endif
