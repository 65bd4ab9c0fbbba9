// The bilinear body, one template over the layout (nchw: one value per pixel, rounded products
// summed left to right; n16chw: 16 lanes per pixel by a fused chain) and the mapping.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_INTERP_BODY_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_INTERP_BODY_H

#include <stdint.h>

namespace yew::neuron::runtime::x86::interp {

// Source index, neighbour and weight of one output coordinate. The neighbour never leaves the
// stored plane, nor the index the window, so no pad inside the domain reaches outside.
struct Tap {
  int64_t i0, i1;
  float weight;
};

template <bool AlignCorners>
inline Tap tap(int32_t index, float scale, int32_t effective, int32_t stored, int32_t offset,
               bool columns) {
  Tap t;
  float s;
  if (AlignCorners) {
    s = static_cast<float>(index) * scale;
  } else {
    s = (static_cast<float>(index) + 0.5f) * scale - 0.5f;
    if (s < 0.0f) return {0 + offset, 0 + offset, 0.0f};
  }
  int32_t i0 = static_cast<int32_t>(s);
  const float weight = s - static_cast<float>(i0);
  if (i0 > effective - 1) i0 = effective - 1;
  // The row test reads the stored height, the column test of align-corners the window's width.
  const int32_t bound = AlignCorners && columns ? effective : stored;
  int32_t i1 = i0 < bound - 1 ? i0 + 1 : i0;
  if (i1 + offset > stored - 1) i1 = i0;
  t.i0 = i0 + offset;
  t.i1 = i1 + offset;
  t.weight = weight;
  return t;
}

template <bool AlignCorners>
inline float scaleOf(int32_t effective, int32_t out) {
  if (AlignCorners)
    return out > 1 ? static_cast<float>(effective - 1) / static_cast<float>(out - 1) : 0.0f;
  return static_cast<float>(effective) / static_cast<float>(out);
}

// Layout: kLanes floats per pixel, planes(n, c) planes, and combine(out, p00, p01, p10, p11,
// w00, w01, w10, w11) for one pixel.
template <class Layout, bool AlignCorners>
void body(const int32_t *n, const float *input, const int32_t *c, const int32_t *col_offset,
          const int32_t *row_offset, const int32_t *height_eff, const int32_t *width_eff,
          const int32_t *h, const int32_t *w, const int32_t *out_h, const int32_t *out_w,
          float *output) {
  constexpr int64_t L = Layout::kLanes;
  const int64_t planes = Layout::planes(*n, *c), ih = *h, iw = *w, oh = *out_h, ow = *out_w;
  const float scaleH = scaleOf<AlignCorners>(*height_eff, *out_h);
  const float scaleW = scaleOf<AlignCorners>(*width_eff, *out_w);
  // Column taps are the same for every row and plane: worked out once per run of columns.
  constexpr int32_t kRun = 256;
  Tap columns[kRun];
  for (int32_t x0 = 0; x0 < ow; x0 += kRun) {
    const int32_t run = ow - x0 < kRun ? static_cast<int32_t>(ow - x0) : kRun;
    for (int32_t x = 0; x < run; ++x)
      columns[x] = tap<AlignCorners>(x0 + x, scaleW, *width_eff, *w, *col_offset, true);
    for (int64_t p = 0; p < planes; ++p) {
      const float *in = input + p * ih * iw * L;
      float *out = output + p * oh * ow * L;
      for (int32_t y = 0; y < oh; ++y) {
        const Tap ty = tap<AlignCorners>(y, scaleH, *height_eff, *h, *row_offset, false);
        const float ly = ty.weight, hy = 1.0f - ly;
        const float *r0 = in + ty.i0 * iw * L, *r1 = in + ty.i1 * iw * L;
        float *row = out + (y * ow + x0) * L;
        for (int32_t x = 0; x < run; ++x) {
          const Tap &tx = columns[x];
          const float lx = tx.weight, hx = 1.0f - lx;
          Layout::combine(row + x * L, r0 + tx.i0 * L, r0 + tx.i1 * L, r1 + tx.i0 * L,
                          r1 + tx.i1 * L, hx * hy, lx * hy, hx * ly, lx * ly);
        }
      }
    }
  }
}

using Body = void (*)(const int32_t *, const float *, const int32_t *, const int32_t *,
                      const int32_t *, const int32_t *, const int32_t *, const int32_t *,
                      const int32_t *, const int32_t *, const int32_t *, float *);

// An operator entry: the window's extents and offsets, then the mapping's body.
inline void run(Body halfPixel, Body alignCorners, const float *input, const int32_t *n,
                const int32_t *c, const int32_t *h, const int32_t *w, const int32_t *out_h,
                const int32_t *out_w, const int32_t *pad_beg, const int32_t *pad_end,
                bool align_corners, float *output) {
  const int32_t heightEff = *h + *pad_beg + *pad_end, widthEff = *w + *pad_beg + *pad_end;
  const int32_t offset = -*pad_beg;
  (align_corners ? alignCorners : halfPixel)(n, input, c, &offset, &offset, &heightEff,
                                             &widthEff, h, w, out_h, out_w, output);
}

}  // namespace yew::neuron::runtime::x86::interp

// A named body of one layout and mapping.
#define YNCR_INTERP_DEFINE_BODY(name, Layout, AlignCorners)                                 \
  void name(const int32_t *n, const float *input, const int32_t *c, const int32_t *col_offset, \
            const int32_t *row_offset, const int32_t *height_eff, const int32_t *width_eff,    \
            const int32_t *h, const int32_t *w, const int32_t *out_h, const int32_t *out_w,    \
            float *output) {                                                                   \
    yew::neuron::runtime::x86::interp::body<Layout, AlignCorners>(                            \
        n, input, c, col_offset, row_offset, height_eff, width_eff, h, w, out_h, out_w,        \
        output);                                                                               \
  }

#endif
