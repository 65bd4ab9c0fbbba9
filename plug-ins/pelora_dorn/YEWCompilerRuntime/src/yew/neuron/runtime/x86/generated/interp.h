// Bilinear interpolation of nchw and n16chw planes with the half-pixel or the align-corners
// mapping, over the window of each plane that starts at row and column -pad_beg and spans
// H + pad_beg + pad_end by W + pad_beg + pad_end (pads of 0 or less: a crop).
//
// The nchw bodies round every product and add left to right; the n16chw bodies chain fused
// multiply-adds from the innermost term outwards, 16 lanes (padding included) per pixel. No
// entry checks anything: positive pads are outside their domain.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_INTERP_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_INTERP_H

#include <stdint.h>

extern "C" {

#define YNCR_INTERP_ENTRY(entry)                                                                   \
  void entry(const float *input, const int32_t *n, const int32_t *c, const int32_t *h,             \
             const int32_t *w, const int32_t *out_h, const int32_t *out_w, const int32_t *pad_beg, \
             const int32_t *pad_end, bool align_corners, float *output)
YNCR_INTERP_ENTRY(interp_fp32_nchw);
// Needs the FMA level.
YNCR_INTERP_ENTRY(interp_fp32_n16chw_fma);
// The fourth level's entry: returns at once and writes nothing.
void interp_fp32_n16chw_isa4096(const float *input, int32_t n, int32_t c, int32_t h, int32_t w,
                                int32_t out_h, int32_t out_w, int32_t pad_beg, int32_t pad_end,
                                bool align_corners, float *output, void *workspace);
int64_t interp_fp32_workspace_bytes_isa4096(int32_t h, int32_t w, int32_t out_h, int32_t out_w,
                                            int32_t pad_beg, int32_t pad_end,
                                            bool align_corners);

// The bodies: (n, input, c, column offset, row offset, height_eff, width_eff, H, W, out_h,
// out_w, output).
#define YNCR_INTERP_BODY(name)                                                               \
  void name(const int32_t *n, const float *input, const int32_t *c, const int32_t *col_offset, \
            const int32_t *row_offset, const int32_t *height_eff, const int32_t *width_eff,    \
            const int32_t *h, const int32_t *w, const int32_t *out_h, const int32_t *out_w,    \
            float *output);
YNCR_INTERP_BODY(interp_fp32_nchw_half_pixel)
YNCR_INTERP_BODY(interp_fp32_nchw_align_corners)
YNCR_INTERP_BODY(interp_fp32_n16chw_half_pixel_fma)
YNCR_INTERP_BODY(interp_fp32_n16chw_align_corners_fma)
#undef YNCR_INTERP_BODY
}

#endif
