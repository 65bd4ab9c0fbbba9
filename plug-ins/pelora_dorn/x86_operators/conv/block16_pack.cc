// Convolution algorithm 10: a full set of entries that never applies. Its packing is kept
// exact (16-channel blocks of K rows) so that a caller that packs anyway gets a defined buffer.
#include "yew_x86_conv_pointwise.h"

extern "C" {

int yew_x86_conv_algo10_supported(int, int, int, int) { return 0; }

int64_t yew_x86_conv_algo10_packed_size(int inC, int outC, int kH, int kW) {
  if (inC <= 0 || outC <= 0 || kH <= 0 || kW <= 0) return 0;
  int64_t v = (int64_t{outC} + 15) / 16 * 64;
  if (__builtin_mul_overflow(v, int64_t{inC}, &v) || __builtin_mul_overflow(v, int64_t{kH}, &v) ||
      __builtin_mul_overflow(v, int64_t{kW}, &v))
    return 0;
  return v;
}

// packed[(oc / 16) K 16 + k 16 + oc mod 16] = W[oc][k], K = inC kH kW; lanes past outC are 0.
void yew_x86_conv_algo10_pack_fma(const float *source, int outC, int inC, int kH, int kW,
                                  float *destination) {
  if (!source || !destination || yew_x86_conv_algo10_packed_size(inC, outC, kH, kW) == 0) return;
  const int64_t K = int64_t{inC} * kH * kW, lanes = (int64_t{outC} + 15) / 16 * 16;
  for (int64_t oc = 0; oc < lanes; ++oc)
    for (int64_t k = 0; k < K; ++k)
      destination[oc / 16 * K * 16 + k * 16 + oc % 16] = oc < outC ? source[oc * K + k] : 0.0f;
}

void yew_x86_conv_algo10_forward_fma(const float *, int, int) {}

}  // extern "C"
