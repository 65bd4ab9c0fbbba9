// Flow warps and grid sampling on nchw images: backward warps gather at each pixel moved by its
// flow (the whole point inside the image, or each neighbour on its own), the grid sampler reads
// at normalised coordinates, and forward warps splat each pixel onto the neighbours of its
// moved position and normalise by the summed weights.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_WARP_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_WARP_H

#include <stdint.h>

namespace yew::neuron::runtime::x86 {

void backward_warp_fp32(int32_t w, int32_t h, int32_t c, int32_t n, float fill,
                        const float *image, const float *flow, float *output);
void backward_warpmig_fp32(const float *image, const float *flow, const int32_t *n,
                           const int32_t *c, const int32_t *h, const int32_t *w, float *output);
void bilinear_sample_fp32(const float *image, const float *grid, int32_t n, int32_t c, int32_t h,
                          int32_t w, float *output);
void forward_warp_fp32(int32_t w, int32_t h, int32_t c, int32_t n, float fill,
                       const float *image_a, const float *flow_a, const float *image_b,
                       const float *flow_b, float *out_values, float *out_weights,
                       float *workspace);
void forward_warpmig_fp32(const float *image, const float *flow, const int32_t *n,
                          const int32_t *c, const int32_t *h, const int32_t *w, float *out_values,
                          float *out_weights);

}  // namespace yew::neuron::runtime::x86

#endif
