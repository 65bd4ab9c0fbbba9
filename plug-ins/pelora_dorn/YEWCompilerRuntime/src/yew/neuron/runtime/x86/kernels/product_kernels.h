// The kernel classes built on matrix products: fully connected (weights as stored, or the
// class's own copy), batched matrix multiply, GRU, chain-CRF energies and CTC decoding, and the
// convolution-like transposed convolution, locally connected filter and feature correlation.
// Each checks at reshape that its constants fit the shapes, and before every call that the
// tensors and the workspace hold what its entry touches (-11 otherwise).
#ifndef YEW_NEURON_RUNTIME_X86_KERNELS_PRODUCT_KERNELS_H
#define YEW_NEURON_RUNTIME_X86_KERNELS_PRODUCT_KERNELS_H

#include <initializer_list>

#include "yew/neuron/runtime/x86/x86_kernel.h"

namespace yew::neuron::runtime::x86 {

class ProductKernel : public Kernel {
 public:
  // The first of isa4096, avx_fma and sse that the ISA mask admits; 0 for none.
  uint64_t gemmLevel() const;
  // Of an isa4096, FMA and SSE triple of entries, the one of a nonzero gemmLevel.
  template <class F>
  static F atLevel(uint64_t level, F isa4096Entry, F fmaEntry, F sseEntry) {
    return level == isa::isa4096 ? isa4096Entry : level == isa::avx_fma ? fmaEntry : sseEntry;
  }

 protected:
  // The workspace when its buffer holds at least `bytes`; else null.
  void *workspaceOf(int64_t bytes) const;
  // Extents 0 to count-1 of a shape as int32 values; false when one is negative or larger.
  static bool extents(const TensorShape &shape, int count, int32_t *out);
  // A constant of the owner runtime by data index; null (and count 0) when it names none. With
  // need (the floats the class reads, 0 when the shapes do not tell) a codec entry of another
  // size is refused before it is decoded: null, and constantRefused set.
  const float *constant(uint32_t index, uint64_t *count, bool shared = false, uint64_t need = 0);
  bool constantRefused = false;
  void logUnsupportedIsa() const;
  // The product of non-negative factors; -1 when one is negative or the product passes int64.
  static int64_t countOf(std::initializer_list<int64_t> factors);
  // The same, -1 also when the product passes int32 (what one GEMM operand may span).
  static int64_t count32(std::initializer_list<int64_t> factors);
};

class fc_kernel : public ProductKernel {
 public:
  YEW_KERNEL_CREATE(fc_kernel)
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  // The output by axis (4-D or 5-D input); -11 for another axis or dim count, or when the
  // weights are not num_output x K floats or the bias not num_output.
  int32_t reshape() override;
  uint64_t getWorkspaceSize() override;
  // Clears the whole output, then the level's entry; -10 with no level.
  int32_t execute() override;

  bool auxFlag = false;
  int32_t axis = 0, numOutput = 0, filterIndex = 0, biasIndex = 0;
  const float *weights = nullptr, *bias = nullptr;
  uint64_t weightCount = 0, biasCount = 0;  // as stored

 protected:
  // The block's five fields; false when it is short.
  bool readBlock(const uint8_t *data, uint32_t size, uint32_t *used);
  // M and K of input 0 for the axis; false when they do not fit.
  bool rowsAndDepth(int32_t *M, int32_t *K) const;
  // The weights' and the bias's floats by the stored shapes (0 where they do not tell).
  void needs(uint64_t *weights, uint64_t *bias) const;
};

// Keeps its own 64-byte-aligned weights: packed for the level above FMA, else a copy.
class fc_original_filter_kernel : public fc_kernel {
 public:
  YEW_KERNEL_CREATE(fc_original_filter_kernel)
  ~fc_original_filter_kernel() override;
  // -1 when the own weights cannot be allocated.
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;

  float *ownWeights = nullptr;
};

class matmul_kernel : public ProductKernel {
 public:
  YEW_KERNEL_CREATE(matmul_kernel)
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  // Output (batch, M, N, 1); -11 when the batches neither match nor broadcast or the inner
  // extents of the mode disagree. Another mode leaves the shape (0).
  int32_t reshape() override;
  uint64_t getWorkspaceSize() override;
  // -1 when the entry cannot get its address arrays; -10 with no level.
  int32_t execute() override;

  int32_t mode = 0;
  void *workspace = nullptr;  // of the current run

 private:
  // bA, bB, m, n, k of the mode; false when the operands do not fit it.
  bool sizes(int32_t v[5]) const;
};

class gru_kernel : public ProductKernel {
 public:
  YEW_KERNEL_CREATE(gru_kernel)
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  // Output 0 (T, B, D, H), output 1 (D, B, H); -11 when a weight does not fit its shape.
  int32_t reshape() override;
  uint64_t getWorkspaceSize() override;
  int32_t execute() override;

  int32_t numOutput = 0, bidirectional = 0;
  int32_t indices[8] = {};
  const float *weights[8] = {};
  uint64_t counts[8] = {};

 private:
  bool sizes(int32_t *T, int32_t *B, int32_t *I) const;
};

class chain_crf_kernel : public ProductKernel {
 public:
  YEW_KERNEL_CREATE(chain_crf_kernel)
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  // Output (d0, d1, L, L); -11 when a weight does not fit its shape.
  int32_t reshape() override;
  uint64_t getWorkspaceSize() override;
  int32_t execute() override;

  int32_t numTags = 0, pairwise = 0;
  int32_t indices[5] = {};
  const float *data[5] = {};
  uint64_t counts[5] = {};

 private:
  // d0, d1, K of input 0; false when the weights do not fit them.
  bool sizes(int32_t d[3]) const;
};

class ctc_kernel : public ProductKernel {
 public:
  YEW_KERNEL_CREATE(ctc_kernel)
  ~ctc_kernel() override;
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  // The indicators again for the current dims, then outputs (1, 1, T, N); -1 when the
  // indicator array cannot be allocated, -11 when the dims do not fit.
  int32_t reshape() override;
  int32_t execute() override;

  float decodeParam = 0.0f;
  int32_t decodeMode = 0;
  float *indicators = nullptr;  // own, with one input: T x N
  int64_t indicatorCount = 0;

 private:
  int32_t prepareIndicators();
};

class deconv_gemm_kernel : public ProductKernel {
 public:
  YEW_KERNEL_CREATE(deconv_gemm_kernel)
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  // Output (n, num_output, out_h, out_w); -11 for a geometry without output or weights that do
  // not fit it.
  int32_t reshape() override;
  uint64_t getWorkspaceSize() override;
  int32_t execute() override;

  int32_t kernelH = 0, kernelW = 0, strideH = 0, strideW = 0, padH = 0, padW = 0;
  int32_t dilationH = 0, dilationW = 0, group = 0, numOutput = 0;
  bool auxFlag = false;
  int32_t filterIndex = 0, biasIndex = 0;
  const float *filter = nullptr, *bias = nullptr;
  uint64_t filterCount = 0, biasCount = 0;

 private:
  // Hi, Wi, Ho, Wo, N, Ci of the current shapes; false when they do not fit.
  bool sizes(int32_t v[6]) const;
};

class local_conv_kernel : public ProductKernel {
 public:
  YEW_KERNEL_CREATE(local_conv_kernel)
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  // Output 0 takes input 0's whole shape; -11 when the window, step or pad leave the padded
  // input.
  int32_t reshape() override;
  uint64_t getWorkspaceSize() override;
  // FMA, else AVX, else the plain entry; never -10.
  int32_t execute() override;

  int32_t window = 0, step = 0, pad = 0;
  bool bias = false;

 private:
  bool geometryFits() const;
};

class correlation2d_kernel : public ProductKernel {
 public:
  YEW_KERNEL_CREATE(correlation2d_kernel)
  int32_t loadPrivateData(const uint8_t *data, uint32_t size) override;
  // Output (N, (Cf / C) G, H - kh + 1, W - kw + 1); -11 without channels, groups or filter
  // sets, or when the filters are larger than the data.
  int32_t reshape() override;
  uint64_t getWorkspaceSize() override;
  int32_t execute() override;

  uint32_t group = 0;

 private:
  // N, C, H, W of the data (input 1), then Nf, Cf, kh, kw of the filters (input 0).
  bool sizes(int32_t v[8]) const;
};

}  // namespace yew::neuron::runtime::x86

#endif
