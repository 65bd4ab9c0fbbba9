// The convolution by im2col and GEMM at the levels of one set (conv_gemm_kernels.inc), written
// once over the level's GEMM, im2col and bias-pass width. The generated per-set sources include
// the set's level header first.
#include <stdlib.h>

#include <algorithm>

#include "simd/lanes_avx.h"
#include "simd/lanes_sse.h"
#include "yew/generated/gemm.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_gemm.h"

namespace yew::generated {
namespace {

template <int W>
struct BiasLanes;
template <>
struct BiasLanes<4> {
  using L = yew::simd::Sse<float>;
};
template <>
struct BiasLanes<8> {
  using L = yew::simd::Avx<float>;
};

inline int64_t scratchOf_sse() { return sgemm_workspace_bytes_sse(); }
inline int64_t scratchOf_fma() { return sgemm_workspace_bytes_fma(); }
inline int64_t scratchOf_isa4096() { return conv_gemm_scratch_bytes_isa4096(); }

using PartFn = decltype(&sgemm_conv_part_sse);
// The GEMM that finishes with the bias and ReLU; the packed level has none and keeps the pass.
inline PartFn partOf_sse() { return &sgemm_conv_part_sse; }
inline PartFn partOf_fma() { return &sgemm_conv_part_fma; }
inline PartFn partOf_isa4096() { return nullptr; }

bool isPointwise(int kh, int kw, int sh, int sw, int ph, int pw) {
  return kh == 1 && kw == 1 && sh == 1 && sw == 1 && ph == 0 && pw == 0;
}

int64_t workspaceBytes(int64_t scratch, int out_h, int out_w, int ic, int kh, int kw, int sh,
                       int sw, int ph, int pw) {
  if (isPointwise(kh, kw, sh, sw, ph, pw)) return scratch;
  return scratch + 4 * int64_t{ic} * kh * kw * out_h * out_w;
}

// Each channel's first floor(M / W) x W values W lanes at a time, the rest one by one; the
// ReLU keeps a value only when it is greater than +0, as the vector maximum does (NaN and -0
// give +0 in both parts).
template <int W, bool kRelu>
void biasPass(float *out, int64_t M, int channels, const float *bias) {
  using L = typename BiasLanes<W>::L;
  if (!bias && !kRelu) return;
  const int64_t whole = M / W * W;
  const typename L::V zero = L::zero();
  for (int o = 0; o < channels; ++o) {
    float *v = out + o * M;
    const float b = bias ? bias[o] : 0.0f;
    const typename L::V bv = L::set1(b);
    for (int64_t i = 0; i < whole; i += W) {
      typename L::V x = L::load(v + i);
      if (bias) x = L::add(x, bv);
      if (kRelu) x = L::max(x, zero);
      L::store(v + i, x);
    }
    for (int64_t i = whole; i < M; ++i) {
      float x = v[i];
      if (bias) x = x + b;
      if (kRelu) x = x > 0.0f ? x : 0.0f;
      v[i] = x;
    }
  }
}

// Floats of one band of the column matrix: 512 KiB.
constexpr int64_t kBandFloats = 1 << 17;
// Depth of one slice of input channels: the GEMM's depth block.
constexpr int kSliceDepth = 256;

using GemmFn = decltype(&sgemm_batch_sse);
using Im2colFn = decltype(&im2col_fp32_sse);

template <int W, bool kRelu>
void run(GemmFn gemm, PartFn part, Im2colFn im2col, int64_t scratch, bool packed, const float *src,
         float *dst, void *workspace, const float *filter, const float *bias, const int *in_h,
         const int *in_w, const int *out_h, const int *out_w, const int *batch, const int *group,
         const int *ic_per_group, const int *oc_per_group, const int *kernel_h, const int *kernel_w,
         const int *stride_h, const int *stride_w, const int *pad_h, const int *pad_w,
         const int *dilation_h, const int *dilation_w) {
  const int oc = *oc_per_group;
  const int K = *ic_per_group * *kernel_h * *kernel_w;
  const int M = *out_h * *out_w;
  const bool pointwise =
      isPointwise(*kernel_h, *kernel_w, *stride_h, *stride_w, *pad_h, *pad_w);
  const int64_t pairs = *batch > 0 && *group > 0 ? int64_t{*batch} * *group : 0;
  const int64_t inStride = int64_t{*ic_per_group} * *in_h * *in_w;
  const int64_t outStride = int64_t{oc} * M;
  const int64_t filterStride = packed ? sgemm_packed_bytes_isa4096(&oc, &K) / 4 : int64_t{oc} * K;
  float *columns = reinterpret_cast<float *>(static_cast<char *>(workspace) + scratch);
  // The four tables in one allocation; without it nothing is written.
  if (pairs == 0) return;
  void **tables = static_cast<void **>(malloc(4 * static_cast<size_t>(pairs) * sizeof(void *)));
  if (!tables) return;
  const float **inputs = const_cast<const float **>(reinterpret_cast<float **>(tables));
  float **outputs = reinterpret_cast<float **>(tables + pairs);
  const float **filters = const_cast<const float **>(reinterpret_cast<float **>(tables + 2 * pairs));
  const float **biases = const_cast<const float **>(reinterpret_cast<float **>(tables + 3 * pairs));
  for (int64_t p = 0; p < pairs; ++p) {
    const int64_t g = p % *group;
    inputs[p] = src + p * inStride;
    outputs[p] = dst + p * outStride;
    filters[p] = filter + g * filterStride;
    biases[p] = bias ? bias + g * oc : nullptr;
  }
  const char ta[2] = {packed ? 'P' : 'N', 0};
  const int one = 1, lda = K, ldb = M, ldc = M;
  const float alpha = 1.0f, beta = 0.0f;
  const int taps = *kernel_h * *kernel_w;
  // With a finishing GEMM the column matrix is also made a slice of input channels at a time
  // (about one GEMM depth block each), so a band's slice stays in cache until it is packed;
  // each later slice continues the sums left in the output, so every sum keeps its order.
  const bool sliced = part && K > 0;
  const int slices = sliced ? std::min(*ic_per_group, (K + kSliceDepth - 1) / kSliceDepth) : 1;
  const int slice = (*ic_per_group + slices - 1) / slices;
  const int depth = sliced ? slice * taps : K;
  // The column matrix is made a band of output rows at a time, small enough to stay in cache
  // until the GEMM packs it; each band's columns are the same values, so the sums are too.
  // A band keeps at least one GEMM column block (288) of columns.
  const int64_t rowFloats = int64_t{depth} * *out_w;
  const int64_t fit = rowFloats > 0 ? kBandFloats / rowFloats : *out_h;
  const int64_t least = *out_w > 0 ? (int64_t{kSgemmBlock} + *out_w - 1) / *out_w : 1;
  const int band =
      static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(*out_h, std::max(fit, least))));
  for (int64_t p = 0; p < pairs; ++p) {
    if (pointwise && sliced) {
      part(oc, M, K, lda, filters[p], ldb, inputs[p], ldc, outputs[p], workspace, true, true,
           biases[p], kRelu);
      continue;
    }
    if (pointwise) {
      const float *B = inputs[p];
      gemm(ta, "N", &oc, &M, &K, &one, &alpha, &lda, &filters[p], &ldb, &B, &beta, &ldc,
           &outputs[p], workspace);
    }
    for (int r0 = 0; !pointwise && r0 < *out_h; r0 += band) {
      // The band's first input row, with the padding above it that is left.
      const int rows = std::min(band, *out_h - r0), top = r0 * *stride_h - *pad_h;
      const int pad = top < 0 ? -top : 0, skip = std::min(std::max(top, 0), *in_h);
      const int h = *in_h - skip, n = rows * *out_w;
      float *C = outputs[p] + int64_t{r0} * *out_w;
      const int step = sliced ? slice : std::max(*ic_per_group, 1);
      for (int c0 = 0; c0 == 0 || c0 < *ic_per_group; c0 += step) {
        const int c1 = std::min(*ic_per_group, c0 + step);
        // One channel at a time: the band's planes are shorter than the image's plane stride.
        for (int c = c0; c < c1; ++c) {
          const float *image = inputs[p] + (int64_t{c} * *in_h + skip) * *in_w;
          float *rowsOut = columns + int64_t{c - c0} * taps * n;
          im2col(&image, &rowsOut, &one, &one, &h, in_w, &rows, out_w, kernel_h, kernel_w, &pad,
                 pad_w, stride_h, stride_w, dilation_h, dilation_w);
        }
        const float *B = columns;
        if (sliced)
          part(oc, n, (c1 - c0) * taps, lda, filters[p] + int64_t{c0} * taps, n, B, ldc, C,
               workspace, c0 == 0, c1 == *ic_per_group, biases[p], kRelu);
        else
          gemm(ta, "N", &oc, &n, &K, &one, &alpha, &lda, &filters[p], &n, &B, &beta, &ldc, &C,
               workspace);
      }
    }
    if (!sliced) biasPass<W, kRelu>(outputs[p], M, oc, biases[p]);
  }
  free(tables);
}

}  // namespace

#define YNCR_CONV_GEMM_PASS                                                                    \
  src, dst, workspace, filter, bias, in_h, in_w, out_h, out_w, batch, group, ic_per_group,     \
      oc_per_group, kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w, dilation_h,          \
      dilation_w
#define YNCR_CONV_GEMM_LEVEL(name, set, flag, gemm, im2colSet, lanes, packed)                \
  PELORA_AT_##set(                                                                           \
      void conv_gemm_execute_##name(YNCR_CONV_GEMM_ARGS) {                                   \
        run<lanes, false>(&sgemm_batch_##gemm, partOf_##gemm(), &im2col_fp32_##im2colSet,    \
                          scratchOf_##name(), packed, YNCR_CONV_GEMM_PASS);                  \
      } void conv_gemm_relu_execute_##name(YNCR_CONV_GEMM_ARGS) {                            \
        run<lanes, true>(&sgemm_batch_##gemm, partOf_##gemm(), &im2col_fp32_##im2colSet,     \
                         scratchOf_##name(), packed, YNCR_CONV_GEMM_PASS);                   \
      } int64_t conv_gemm_workspace_bytes_##name(const int *, const int *, const int *out_h, \
                                                 const int *out_w, const int *ic_per_group,  \
                                                 const int *kernel_h, const int *kernel_w,   \
                                                 const int *stride_h, const int *stride_w,   \
                                                 const int *pad_h, const int *pad_w) {       \
        return workspaceBytes(scratchOf_##name(), *out_h, *out_w, *ic_per_group, *kernel_h,  \
                              *kernel_w, *stride_h, *stride_w, *pad_h, *pad_w);              \
      })
#include "yew/neuron/runtime/x86/generated/conv/conv_gemm_kernels.inc"
#undef YNCR_CONV_GEMM_LEVEL
#undef YNCR_CONV_GEMM_PASS

}  // namespace yew::generated
