// The GRU gate pass of one batch row, shared by the operator library's GRU and the runtime's:
// gates in the order reset, update, candidate; g holds the input projection plus the input
// bias with the gates' recurrent projection added, q the candidate's recurrent projection
// (kept apart so the reset gate scales it with its bias). Single precision, each step rounded.
#ifndef PELORA_DORN_X86_OPERATORS_RECURRENT_GRU_GATE_H
#define PELORA_DORN_X86_OPERATORS_RECURRENT_GRU_GATE_H

#include <stdint.h>

#include <cmath>

namespace yew_x86::recurrent {

inline float gruSigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// h becomes the new state in place (after every product has read the old one); y a copy.
inline void gruGateRow(const float *g, const float *q, const float *Rb, int64_t H, float *h,
                       float *y) {
  for (int64_t k = 0; k < H; ++k) {
    const float r = gruSigmoid(g[k] + Rb[k]);
    const float z = gruSigmoid(g[H + k] + Rb[H + k]);
    const float n = std::tanh(r * (q[k] + Rb[2 * H + k]) + g[2 * H + k]);
    h[k] = (1.0f - z) * n + z * h[k];
    y[k] = h[k];
  }
}

}  // namespace yew_x86::recurrent

#endif
