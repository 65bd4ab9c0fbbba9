// Channel shuffles, the four-axis transpose and the exchange: permutations without arithmetic.
#include <string.h>

#include "yew/neuron/runtime/x86/generated/movement.h"
#include "yew_x86_pool.h"

namespace {

// One gather per lane count, so the pixel loop carries no lane bound.
template <int Lanes>
void gatherLanes(const int64_t *pixels, const float *const *lane_src, float *dst) {
  // Each source pointer already points at its lane, so a step of 16 stays in that lane. Output
  // lanes from Lanes up to 15 keep their old contents.
  for (int64_t p = 0; p < *pixels; ++p)
    for (int l = 0; l < Lanes; ++l) dst[16 * p + l] = lane_src[l][16 * p];
}

using GatherFn = void (*)(const int64_t *, const float *const *, float *);

// Output channels take one channel from each group in turn: six channels in two groups of three
// read 0, 3, 1, 4, 2, 5.
int32_t sourceChannel(int32_t j, int32_t group, int32_t perGroup) {
  return (j % group) * perGroup + j / group;
}

}  // namespace

extern "C" {

// The same list is expanded here into functions and below into the table, so the two stay in step.
#define YNCR_SHUFFLE_GATHER(k)                                                                \
  void channel_shuffle_gather_##k(const int64_t *pixels, const float *const *lane_src,        \
                                  float *dst) {                                               \
    gatherLanes<k>(pixels, lane_src, dst);                                                    \
  }
#include "yew/neuron/runtime/x86/generated/shuffle_kernels.inc"
#undef YNCR_SHUFFLE_GATHER

// Copies whole channel planes, so input and output must not overlap. The result is a true
// permutation only when group divides the channel count.
YNCR_SHUFFLE_ENTRY(channel_shuffle_fp32_nchw) {
  const int32_t g = *group;
  // Leaves output untouched and avoids the division by zero below.
  if (g == 0) return;
  const int32_t q = *c / g;
  const int64_t plane = static_cast<int64_t>(*h) * *w;
  for (int64_t b = 0; b < *n; ++b)
    for (int32_t j = 0; j < *c; ++j)
      memcpy(output + (b * *c + j) * plane,
             input + (b * *c + sourceChannel(j, g, q)) * plane,
             static_cast<size_t>(plane) * sizeof(float));
}

YNCR_SHUFFLE_ENTRY(channel_shuffle_fp32_nchw16) {
  // Indexed by lanes - 1, so the list must run from 1 to 16 in order, without gaps.
  static const GatherFn kGathers[] = {
#define YNCR_SHUFFLE_GATHER(k) channel_shuffle_gather_##k,
#include "yew/neuron/runtime/x86/generated/shuffle_kernels.inc"
#undef YNCR_SHUFFLE_GATHER
  };
  const int32_t g = *group;
  if (g == 0) return;
  const int32_t q = *c / g;
  const int64_t s = static_cast<int64_t>(*h) * *w, padded = (*c + 15) / 16 * 16;
  for (int64_t b = 0; b < *n; ++b) {
    for (int32_t c0 = 0; c0 < *c; c0 += 16) {
      // The last block may be partial: 20 channels give 16 lanes, then 4.
      const int32_t lanes = *c - c0 < 16 ? *c - c0 : 16;
      const float *sources[16];
      for (int32_t l = 0; l < lanes; ++l) {
        const int32_t f = sourceChannel(c0 + l, g, q);
        // Splits the source channel into block and lane: channel 21 is lane 5 of block 1.
        sources[l] = input + (b * padded + 16 * (f / 16)) * s + f % 16;
      }
      kGathers[lanes - 1](&s, sources, output + (b * padded + c0) * s);
    }
  }
}

// Output axis i is input axis dim[i]. The four must be a permutation of 0 to 3, or some entry of
// os stays unset.
void transpose_fp32(const float *input, float *output, const int32_t *n, const int32_t *c,
                    const int32_t *h, const int32_t *w, const int32_t *dim0,
                    const int32_t *dim1, const int32_t *dim2, const int32_t *dim3) {
  const int64_t d[4] = {*n, *c, *h, *w};
  const int32_t dim[4] = {*dim0, *dim1, *dim2, *dim3};
  const int64_t outStride[4] = {d[dim[1]] * d[dim[2]] * d[dim[3]], d[dim[2]] * d[dim[3]],
                                d[dim[3]], 1};
  int64_t os[4];
  // Gives each input axis its stride in the output: shape 1, 3, 4, 5 with order 0, 2, 3, 1 has
  // output strides 60, 15, 3, 1, so input channels advance by 1 and rows by 15.
  for (int i = 0; i < 4; ++i) os[dim[i]] = outStride[i];
  const float *src = input;
  for (int64_t i0 = 0; i0 < d[0]; ++i0)
    for (int64_t i1 = 0; i1 < d[1]; ++i1)
      for (int64_t i2 = 0; i2 < d[2]; ++i2) {
        float *row = output + i0 * os[0] + i1 * os[1] + i2 * os[2];
        // The input is read strictly in sequence and only the writes jump.
        for (int64_t i3 = 0; i3 < d[3]; ++i3) row[i3 * os[3]] = *src++;
      }
}

// Takes cols before rows; the input is rows x cols, and both sides are packed without gaps.
void exchange_fp32(int32_t cols, int32_t rows, const float *input, float *output) {
  transpose_2d_blocked_fp32(rows, cols, cols, input, rows, output);
}

void transpose_2d_blocked_fp32(int32_t rows, int32_t cols, int32_t src_stride, const float *src,
                               int32_t dst_stride, float *dst) {
  if (rows <= 0 || cols <= 0) return;
  // The library's 64 x 64 tiles move raw words, so every float bit pattern survives.
  yew_x86_transpose(nullptr, rows, cols, src_stride, src, dst_stride, dst);
}

}  // extern "C"
