// Broadcasting add, sub, mul and div over four-dimensional single-precision tensors, in the
// plain (nchw) and 16-channel blocked (n16chw) layouts (rows of broadcast_kernels.inc).
//
// Entries take each input's data and its n, c, h, w by address and write the output densely in
// the per-dimension maxima of the two inputs' extents; A is always the left operand. Each
// element is one IEEE operation, so every set gives the same bits. Nothing is checked: the
// caller guarantees extents of at least 1 that broadcast (equal, or one of them 1) and buffers
// that hold them.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_BROADCAST_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_BROADCAST_H

#include <stdint.h>

// The argument lists of each kind of row.
#define YNCR_BROADCAST_ARGS_entry                                                                  \
  (const float *a, const int32_t *a_n, const int32_t *a_c, const int32_t *a_h, const int32_t *a_w, \
   const float *b, const int32_t *b_n, const int32_t *b_c, const int32_t *b_h, const int32_t *b_w, \
   float *out)
#define YNCR_BROADCAST_ARGS_rows                                                                   \
  (const int64_t *e0, const int64_t *e1, const int64_t *e2, const int64_t *e3, const int64_t *e4,  \
   const float *a, const int64_t *sa0, const int64_t *sa1, const int64_t *sa2, const int64_t *sa3, \
   const float *b, const int64_t *sb0, const int64_t *sb1, const int64_t *sb2, const int64_t *sb3, \
   float *out)
#define YNCR_BROADCAST_ARGS_contiguous \
  (const int64_t *count, const float *a, const float *b, float *out)
#define YNCR_BROADCAST_ARGS_nchw YNCR_BROADCAST_ARGS_entry
#define YNCR_BROADCAST_ARGS_n16chw YNCR_BROADCAST_ARGS_entry
#define YNCR_BROADCAST_ARGS_n16chw_blocked YNCR_BROADCAST_ARGS_entry
#define YNCR_BROADCAST_ARGS_rows_scalar_a YNCR_BROADCAST_ARGS_rows
#define YNCR_BROADCAST_ARGS_rows_scalar_b YNCR_BROADCAST_ARGS_rows
#define YNCR_BROADCAST_NAME(op, kind, set) op##_fp32_##kind##_##set

extern "C" {
#define YNCR_BROADCAST(op, kind, set) \
  void YNCR_BROADCAST_NAME(op, kind, set) YNCR_BROADCAST_ARGS_##kind;
#include "yew/neuron/runtime/x86/generated/broadcast_kernels.inc"
#undef YNCR_BROADCAST
}

namespace yew::neuron::runtime::x86 {

// The row kernels of the plain layout's plan.
enum class BroadcastRowKind { kRows, kScalarA, kScalarB };

// The plain layout's loop plan: rows of e[4] elements, four outer levels (e[0] outermost) with
// element strides per input (0 where that input repeats). single: every output extent is 1.
struct BroadcastRowPlan {
  int64_t e[5];
  int64_t sa[4];
  int64_t sb[4];
  BroadcastRowKind kind;
  bool single;
};

// Folds the dimensions of the two inputs (n, c, h, w each) into the longest rows the broadcast
// pattern allows.
void planBroadcastRows(const int32_t a[4], const int32_t b[4], BroadcastRowPlan *plan);

// How one side of the blocked engine is read at output position x, lane L: A[x][L] (full),
// A[0][L] (repeated along w), A[x][0] (repeated channel) or A[0][0] (a single value).
enum class BlockedOperand { kFull, kVector0, kLane0, kSingle };

// The blocked layout's plan: output extents, element strides of the image, channel block and
// row per tensor (0 where an input repeats) and each side's read form.
struct BroadcastBlockedPlan {
  int32_t o[4];
  int64_t sa[3], sb[3], so[3];
  BlockedOperand fa, fb;
};

void planBroadcastBlocked(const int32_t a[4], const int32_t b[4], BroadcastBlockedPlan *plan);

}  // namespace yew::neuron::runtime::x86

#endif
