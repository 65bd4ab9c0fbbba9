// The direct 3x3/5x5 convolution family as the drivers and the tests see it: the kernel table,
// the frame's constants and the block plan of an output-channel count.
#ifndef PELORA_DORN_X86_OPERATORS_CONV_DIRECT_DIRECT_TABLE_H
#define PELORA_DORN_X86_OPERATORS_CONV_DIRECT_DIRECT_TABLE_H

#include <stdint.h>

#include "conv/direct/direct_kernels.inc"
#include "isa_dispatch.h"

extern "C" {
#define YEW_DIRECT_DECLARE_KERNEL(K, S, WB, RB, CB, ISA)                                   \
  void yew_x86_conv_direct_k##K##s##S##_oc##WB##_##ISA(const float *in, int tr, int tc,    \
                                                       int rows, int cols, int n,          \
                                                       const float *w, float *acc);
#define YEW_DIRECT_LEVEL(name, level) YEW_DIRECT_ALL(YEW_DIRECT_DECLARE_KERNEL, name)
#include "conv/direct/direct_levels.inc"
#undef YEW_DIRECT_LEVEL
#undef YEW_DIRECT_DECLARE_KERNEL
}

namespace yew_x86::conv {

// acc[(r*cols + q)*Wb + o] += sum over i < n, ky, kx of
// in[i*tr*tc + (S*r + ky)*tc + S*q + kx] * w[((i*K + ky)*K + kx)*Wb + o], in the order i, ky, kx.
using DirectKernelFn = void (*)(const float *in, int tr, int tc, int rows, int cols, int n,
                                const float *w, float *acc);

struct DirectKernelRow {
  int K, S, Wb, Rb, Cb;
  Level level;
  DirectKernelFn fn;
  const char *name;
};

const DirectKernelRow *directKernels(int *count);
// The row of (K, S, Wb) at exactly `level` (kFma or kAvx), or nullptr.
const DirectKernelRow *directKernelFor(int K, int S, int Wb, Level level);

// The 1x1 stride-1 body over the caller's weights (k1x1_levels.inc), which the direct front runs
// at exactly its level where no packed 1x1 family exists.
using K1x1PlainFn = void (*)(const float *input, int H, int W, int Cin, const float *weights,
                             const float *bias, int Cout, float *workspace, float *output);
struct K1x1PlainRow {
  const char *name;
  Level level;
  K1x1PlainFn fn;
};
// The row at exactly `level`, or nullptr.
const K1x1PlainRow *k1x1PlainFor(Level level);

// Frame constants of one (K, S): input tile edge, outputs along a full tile, accumulator bytes.
constexpr int tileEdge(int K, int S) { return 24 + K - S; }
constexpr int tileOutputs(int S) { return 24 / S; }
constexpr int64_t accumulatorBytes(int S) {
  return int64_t{tileOutputs(S)} * tileOutputs(S) * 32 * 4;
}
// Workspace of a driver in 64 bits; 0 when it would not fit the kernels' 32-bit offsets.
int64_t directWorkspaceBytes(int K, int S, int Cin);

// Output-channel blocks of f = Cout rounded up to 8: f / 32 blocks of 32, then one of the
// remainder width (24, 16 or 8; 0 when f is a multiple of 32). Every tile's outputs are rounded
// to h columns and l rows, the common multiples of the blocks' register shapes.
int remainderWidth(int f);  // 0 when f is a multiple of 32
void columnRowGranularity(int f, int *h, int *l);

}  // namespace yew_x86::conv

#endif
