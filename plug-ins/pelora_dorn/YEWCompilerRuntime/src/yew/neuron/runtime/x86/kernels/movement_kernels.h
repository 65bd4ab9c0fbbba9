// The data-movement and resampling kernel classes: concatenation, slicing, reshape and flatten,
// transpose and exchange, channel shuffles, centre crop, reflection padding, mirror, the layout
// reorders, the subpixel rearrangements, nearest upsampling, bilinear interpolation and the
// constant as a tensor.
//
// Each reshape sets output shapes from the inputs and the private data, and execute hands a
// generated entry only tensors whose buffers hold what that entry reads and writes (-11
// otherwise). Private data that would take an entry outside its tensors whatever the shapes is
// refused at load (-4); where the shapes decide, reshape refuses it (-11).
#ifndef YEW_NEURON_RUNTIME_X86_KERNELS_MOVEMENT_KERNELS_H
#define YEW_NEURON_RUNTIME_X86_KERNELS_MOVEMENT_KERNELS_H

#include "yew/neuron/runtime/x86/x86_kernel.h"

namespace yew::neuron::runtime::x86 {

class MovementKernel : public Kernel {
 public:
  // Floats of a tensor of these extents, channels padded to 16 when blocked; -1 when an extent
  // is negative or a product of extents (zeros taken as 1) passes int32, which the entries use.
  static int64_t reach(int64_t n, int64_t c, int64_t h, int64_t w, bool blocked);
  // Extents as the entries take them (callers have checked they fit).
  static void narrow(const int64_t d[4], int32_t e[4]) {
    for (int i = 0; i < 4; ++i) e[i] = static_cast<int32_t>(d[i]);
  }
  // Output i set 4-D; -11 when the extents are negative or past the entries' int32 reach.
  int32_t setOutput(int32_t i, int64_t n, int64_t c, int64_t h, int64_t w);
  // Input 0's dims 0..3; -11 without input 0 or output 0.
  int32_t inputDims(int64_t d[4]);
  // The data of input 0 as a tensor of extents in and of output 0 as one of out (each blocked
  // or not) when their buffers hold them: 0, or -11.
  int32_t operands(const int64_t in[4], bool inBlocked, const int64_t out[4], bool outBlocked,
                   const float **src, float **dst);
};

class ConcatKernel : public MovementKernel {
 public:
  ~ConcatKernel() override;
  int32_t reshape() override;
  int32_t axis;
  int32_t skipMask;  // n16chw: bit j set, input j is not copied
  int32_t count;     // inputs the table and the address array were built for
  int32_t *table;    // count extents, then count offsets; 64-byte aligned
  const float **addresses;

 protected:
  int32_t gatherInputs(bool blocked, int64_t spatial);
};

class concat_kernel : public ConcatKernel {
 public:
  YEW_KERNEL_CREATE(concat_kernel)
  int32_t reshape() override;
  int32_t execute() override;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t outer, inner;
};

class concat_n16chw_kernel : public ConcatKernel {
 public:
  YEW_KERNEL_CREATE(concat_n16chw_kernel)
  int32_t execute() override;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
};

class SliceKernel : public MovementKernel {
 public:
  ~SliceKernel() override;
  int32_t reshape() override;
  int32_t execute() override;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t axis;
  uint32_t count;   // stored points
  int32_t *points;  // room for one per output of the even split too; 64-byte aligned
  uint32_t pointRoom;
  uint32_t evenPoints;  // points derived for the even split at the last reshape
  float **addresses;
  uint32_t addressRoom;

 protected:
  virtual bool blocked() const = 0;
};

class slice_nchw_kernel : public SliceKernel {
 public:
  YEW_KERNEL_CREATE(slice_nchw_kernel)
  uint64_t getWorkspaceSize() override;

 protected:
  bool blocked() const override { return false; }
};

class slice_nchw16_kernel : public SliceKernel {
 public:
  YEW_KERNEL_CREATE(slice_nchw16_kernel)
  ~slice_nchw16_kernel() override;

 protected:
  bool blocked() const override { return true; }
};

// Copies input 0's padded floats to output 0; both classes refuse shapes whose output holds
// fewer.
class CopyKernel : public MovementKernel {
 public:
  int32_t execute() override;

 protected:
  int32_t finishShape(const int64_t dims[4]);
};

class reshape_nchw_kernel : public CopyKernel {
 public:
  YEW_KERNEL_CREATE(reshape_nchw_kernel)
  int32_t reshape() override;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  static constexpr uint32_t kMaxEntries = 8;
  int32_t axis, axes;
  uint32_t count;
  int32_t entries[kMaxEntries];
};

class flatten_nchw_kernel : public CopyKernel {
 public:
  YEW_KERNEL_CREATE(flatten_nchw_kernel)
  int32_t reshape() override;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t first, last;
};

class transpose_kernel : public MovementKernel {
 public:
  YEW_KERNEL_CREATE(transpose_kernel)
  int32_t reshape() override;
  int32_t execute() override;
  uint64_t getWorkspaceSize() override;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t perm[4];
};

YEW_RESHAPE_EXECUTE_KERNEL(exchange_kernel, MovementKernel)

class ChannelShuffleKernel : public MovementKernel {
 public:
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t group;

 protected:
  int32_t run(bool blocked);
};

YEW_EXECUTE_KERNEL(channel_shuffle_kernel, ChannelShuffleKernel)
YEW_EXECUTE_KERNEL(channel_shuffle_nchw16_kernel, ChannelShuffleKernel)

class crop_center_kernel : public MovementKernel {
 public:
  YEW_KERNEL_CREATE(crop_center_kernel)
  int32_t reshape() override;
  int32_t execute() override;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t cropH, cropW, reserved;
};

class reflection_pad_nchw_kernel : public MovementKernel {
 public:
  YEW_KERNEL_CREATE(reflection_pad_nchw_kernel)
  int32_t reshape() override;
  int32_t execute() override;
  uint64_t getWorkspaceSize() override;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t padH, padW;
};

YEW_EXECUTE_KERNEL(mirror_nchw_kernel, MovementKernel)

class ReorderKernel : public MovementKernel {
 public:
  ~ReorderKernel() override;

 protected:
  int32_t run(bool toBlocked);
};

YEW_EXECUTE_KERNEL(reorder_nchw_n16chw_kernel, ReorderKernel)
YEW_EXECUTE_KERNEL(reorder_n16chw_nchw_kernel, ReorderKernel)

// The factor of subpixel rearrangement and nearest upsampling: below 1 refused at load.
class FactorKernel : public MovementKernel {
 public:
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t factor;

 protected:
  // A subpixel entry over output 0's extents, from an input of the extents it derives.
  int32_t runSubpixel(bool down);
  // a x b when it fits int32 and neither is negative; -1 otherwise.
  static int64_t product(int64_t a, int64_t b);
};

YEW_RESHAPE_EXECUTE_KERNEL(subpixeldown_nchw_kernel, FactorKernel)
YEW_RESHAPE_EXECUTE_KERNEL(subpixelup_nchw_kernel, FactorKernel)
YEW_RESHAPE_EXECUTE_KERNEL(nnupsample_nchw_kernel, FactorKernel)

class interp_kernel : public MovementKernel {
 public:
  YEW_KERNEL_CREATE(interp_kernel)
  int32_t reshape() override;
  int32_t execute() override;
  uint64_t getWorkspaceSize() override;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  int32_t width, height, zoomFactor, shrinkFactor, padBeg, padEnd, alignCorners, sizeMode;
};

class parameter_kernel : public MovementKernel {
 public:
  YEW_KERNEL_CREATE(parameter_kernel)
  int32_t reshape() override;
  int32_t execute() override;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  uint32_t dataIndex;
  int32_t dims[4];
  const float *constant;
};

}  // namespace yew::neuron::runtime::x86

#endif
