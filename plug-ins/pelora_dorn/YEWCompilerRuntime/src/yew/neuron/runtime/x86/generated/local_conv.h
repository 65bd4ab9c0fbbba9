// The locally connected filter: every output position of one image plane has its own k x k
// weights (and, with the bias flag, its own bias). Only the first plane of the data is
// filtered, always stepping by one; the caller keeps Ho <= H + 2p - k + 1 and
// Wo <= W + 2p - k + 1 and sizes the workspace by local_conv_fp32_workspace_bytes.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_LOCAL_CONV_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_LOCAL_CONV_H

#include <stdint.h>

namespace yew::neuron::runtime::x86 {

// Arguments: H, W, C of the data; three extents of the weights (not read); Ho, Wo; k; p; the
// step twice and 1, 1 (not read); data; weights (k x k planes of Ho x Wo, the bias plane at
// element C k k Ho Wo); bias flag; workspace; output. The FMA entry fuses the multiply-add of
// each row's whole groups of 32 outputs; the others round product and sum apart.
#define YNCR_LOCAL_CONV_ENTRY(name)                                                          \
  void name(int32_t H, int32_t W, int32_t C, int32_t wd3, int32_t wd2, int32_t wd0,          \
            int32_t Ho, int32_t Wo, int32_t k, int32_t p, int32_t step_h, int32_t step_w,    \
            int32_t one_h, int32_t one_w, const float *data, const float *weights,          \
            uint8_t bias, float *workspace, float *out);
YNCR_LOCAL_CONV_ENTRY(local_conv_fp32)
YNCR_LOCAL_CONV_ENTRY(local_conv_fp32_avx)
YNCR_LOCAL_CONV_ENTRY(local_conv_fp32_fma)
#undef YNCR_LOCAL_CONV_ENTRY

// (W + 2 pad_w) (H + 2 pad_h) x 4 bytes.
int64_t local_conv_fp32_workspace_bytes(const int32_t *H, const int32_t *W, const int32_t *pad_h,
                                        const int32_t *pad_w);
// Each of `planes` H x W planes into a (top + H + bottom) x (left + W + right) plane, zeros
// around it.
void local_conv_pad_copy(const float *src, int32_t H, int32_t W, int32_t planes, int32_t left,
                         int32_t right, int32_t top, int32_t bottom, float *dst);

}  // namespace yew::neuron::runtime::x86

#endif
