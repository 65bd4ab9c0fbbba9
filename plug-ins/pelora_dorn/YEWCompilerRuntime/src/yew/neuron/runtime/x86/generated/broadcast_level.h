// The broadcasting arithmetic family at one set (broadcast_kernels.inc), written once over the
// level header's lane traits: rows go in groups of four vectors and end one element at a time;
// a blocked position is 16 lanes, 16 / W vectors.
#include <stdint.h>

#include "yew/neuron/runtime/x86/generated/broadcast.h"

namespace yew::neuron::runtime::x86 {
namespace {

using L = yew::simd::level::Lanes<float>;
using V = typename L::V;
constexpr int64_t kGroup = 4 * static_cast<int64_t>(L::W);
// W has to divide 16: 8 lanes give two vectors for a position, 16 lanes give one.
constexpr int kPositionVectors = 16 / static_cast<int>(L::W);

// Each operation pairs a vector and a scalar overload under one name, so the grouped part of a row
// and its tail call the same Op. The operand order matters for Sub and Div.
struct Add {
  static V op(V a, V b) { return L::add(a, b); }
  static float op(float a, float b) { return a + b; }
};
struct Sub {
  static V op(V a, V b) { return L::sub(a, b); }
  static float op(float a, float b) { return a - b; }
};
struct Mul {
  static V op(V a, V b) { return L::mul(a, b); }
  static float op(float a, float b) { return a * b; }
};
struct Div {
  static V op(V a, V b) { return L::div(a, b); }
  static float op(float a, float b) { return a / b; }
};

// One row of n outputs; ScalarA (ScalarB) reads one element of A (B) for the whole row.
template <class Op, bool ScalarA, bool ScalarB>
void row(const float *pa, const float *pb, float *po, int64_t n) {
  // With W = 8 a group is 32 elements: n = 70 runs 64 in groups and leaves 6 to the scalar loop.
  const int64_t grouped = n / kGroup * kGroup;
  // Both first elements are read whatever the template flags say, so each input needs at least one
  // readable element even when n is 0.
  const V sa = L::set1(pa[0]), sb = L::set1(pb[0]);
  int64_t x = 0;
  for (; x < grouped; x += kGroup) {
#pragma GCC unroll 4
    for (int v = 0; v < 4; ++v) {
      const int64_t i = x + v * static_cast<int64_t>(L::W);
      const V va = ScalarA ? sa : L::load(pa + i), vb = ScalarB ? sb : L::load(pb + i);
      L::store(po + i, Op::op(va, vb));
    }
  }
  for (; x < n; ++x) po[x] = Op::op(pa[ScalarA ? 0 : x], pb[ScalarB ? 0 : x]);
}

// Runs the four outer levels and hands each innermost row to row(). Extents and strides come by
// address, as in the exported rows entries, and are counted in elements.
template <class Op, bool ScalarA, bool ScalarB>
void rows(const int64_t *const e[5], const float *a, const int64_t *const sa[4], const float *b,
          const int64_t *const sb[4], float *out) {
  const int64_t e0 = *e[0], e1 = *e[1], e2 = *e[2], e3 = *e[3], e4 = *e[4];
  for (int64_t i0 = 0; i0 < e0; ++i0)
    for (int64_t i1 = 0; i1 < e1; ++i1)
      for (int64_t i2 = 0; i2 < e2; ++i2)
        for (int64_t i3 = 0; i3 < e3; ++i3) {
          // A stride of 0 keeps the pointer in place, which is how an input repeats along that
          // level.
          const float *pa = a + i0 * *sa[0] + i1 * *sa[1] + i2 * *sa[2] + i3 * *sa[3];
          const float *pb = b + i0 * *sb[0] + i1 * *sb[1] + i2 * *sb[2] + i3 * *sb[3];
          // The output has no strides of its own: the row number, built from the four indices,
          // times e4 gives its dense position.
          float *po = out + (((i0 * e1 + i1) * e2 + i2) * e3 + i3) * e4;
          row<Op, ScalarA, ScalarB>(pa, pb, po, e4);
        }
}

// Plans the loops from the two shapes, then turns the plan's row kind into template flags, so the
// choice is made once and not inside the rows.
template <class Op>
void nchw(const int32_t a4[4], const float *a, const int32_t b4[4], const float *b, float *out) {
  BroadcastRowPlan p;
  planBroadcastRows(a4, b4, &p);
  if (p.single) {
    out[0] = Op::op(a[0], b[0]);
    return;
  }
  // These point into the local plan, which stays alive until rows() returns.
  const int64_t *e[5] = {&p.e[0], &p.e[1], &p.e[2], &p.e[3], &p.e[4]};
  const int64_t *sa[4] = {&p.sa[0], &p.sa[1], &p.sa[2], &p.sa[3]};
  const int64_t *sb[4] = {&p.sb[0], &p.sb[1], &p.sb[2], &p.sb[3]};
  switch (p.kind) {
    case BroadcastRowKind::kRows:
      rows<Op, false, false>(e, a, sa, b, sb, out);
      break;
    case BroadcastRowKind::kScalarA:
      rows<Op, true, false>(e, a, sa, b, sb, out);
      break;
    case BroadcastRowKind::kScalarB:
      rows<Op, false, true>(e, a, sa, b, sb, out);
      break;
  }
}

// Vector v of a side's 16 lanes at position x (p points at the row); the repeated forms come
// from the hoisted vectors, the lane-0 form from the value spread at this position.
template <BlockedOperand F>
V lanes(const float *p, int64_t x, int v, const V *hoisted) {
  // Only the full form advances with x; the others ignore p and read what was hoisted. The lane-0
  // form takes entry 0 for every v, since all lanes hold the same value.
  if (F == BlockedOperand::kFull) return L::load(p + 16 * x + v * static_cast<int64_t>(L::W));
  return hoisted[F == BlockedOperand::kLane0 ? 0 : v];
}

// The single form reads just one float, while the vector form reads all 16 lanes of the first
// position.
template <BlockedOperand F>
void hoist(const float *p, V *h) {
  for (int v = 0; v < kPositionVectors; ++v)
    h[v] = F == BlockedOperand::kSingle ? L::set1(p[0]) : L::load(p + v * L::W);
}

// Writes one output row of width positions, 16 floats each. Values that repeat along w are loaded
// once ahead of the loop; full operands are loaded inside it.
template <class Op, BlockedOperand FA, BlockedOperand FB>
void positions(const float *pa, const float *pb, float *po, int64_t width) {
  V ha[kPositionVectors], hb[kPositionVectors];
  if (FA == BlockedOperand::kVector0 || FA == BlockedOperand::kSingle) hoist<FA>(pa, ha);
  if (FB == BlockedOperand::kVector0 || FB == BlockedOperand::kSingle) hoist<FB>(pb, hb);
  for (int64_t x = 0; x < width; ++x) {
    // The repeated-channel form changes with x, so its vector is refreshed at each position, from
    // lane 0 of that position's block.
    if (FA == BlockedOperand::kLane0) ha[0] = L::set1(pa[16 * x]);
    if (FB == BlockedOperand::kLane0) hb[0] = L::set1(pb[16 * x]);
#pragma GCC unroll 4
    for (int v = 0; v < kPositionVectors; ++v)
      L::store(po + 16 * x + v * static_cast<int64_t>(L::W),
               Op::op(lanes<FA>(pa, x, v, ha), lanes<FB>(pb, x, v, hb)));
  }
}

template <class Op, BlockedOperand FA, BlockedOperand FB>
void blockedWith(const BroadcastBlockedPlan &p, const float *a, const float *b, float *out) {
  // Channels round up to whole blocks: 20 channels give 2. All 16 lanes of the last block are
  // computed, padding lanes included, so the buffers must hold full blocks.
  const int64_t blocks = (int64_t{p.o[1]} + 15) / 16;
  for (int64_t n = 0; n < p.o[0]; ++n)
    for (int64_t k = 0; k < blocks; ++k)
      for (int64_t h = 0; h < p.o[2]; ++h)
        positions<Op, FA, FB>(a + n * p.sa[0] + k * p.sa[1] + h * p.sa[2],
                              b + n * p.sb[0] + k * p.sb[1] + h * p.sb[2],
                              out + n * p.so[0] + k * p.so[1] + h * p.so[2], p.o[3]);
}

// Maps the plan's two read forms to a template instance, so the inner loop carries no run-time
// test of the form.
template <class Op>
void blocked(const int32_t a4[4], const float *a, const int32_t b4[4], const float *b, float *out) {
  BroadcastBlockedPlan p;
  planBroadcastBlocked(a4, b4, &p);
  using F = BlockedOperand;
  // The nine patterns a valid broadcast gives (one side carries each mark at most).
#define YNCR_BLOCKED_CASE(x, y) \
  if (p.fa == F::x && p.fb == F::y) return blockedWith<Op, F::x, F::y>(p, a, b, out);
  // The marks are repetition along w and repetition of the channel. A side with c = 1, w = 7
  // against c = 32, w = 1 is kLane0 with kVector0; a side with both marks is kSingle, which leaves
  // the other kFull.
  YNCR_BLOCKED_CASE(kFull, kFull)
  YNCR_BLOCKED_CASE(kVector0, kFull)
  YNCR_BLOCKED_CASE(kFull, kVector0)
  YNCR_BLOCKED_CASE(kLane0, kFull)
  YNCR_BLOCKED_CASE(kSingle, kFull)
  YNCR_BLOCKED_CASE(kLane0, kVector0)
  YNCR_BLOCKED_CASE(kFull, kLane0)
  YNCR_BLOCKED_CASE(kVector0, kLane0)
  YNCR_BLOCKED_CASE(kFull, kSingle)
#undef YNCR_BLOCKED_CASE
}

template <class Op>
void contiguous(const int64_t *count, const float *a, const float *b, float *out) {
  // The guard matters because row() reads the first element of both inputs before it looks at n.
  if (*count > 0) row<Op, false, false>(a, b, out, *count);
}

// Equal shapes need no broadcast, so the whole tensor runs as one row and skips the plan.
template <class Op>
void n16chw(const int32_t a4[4], const float *a, const int32_t b4[4], const float *b, float *out) {
  if (a4[0] == b4[0] && a4[1] == b4[1] && a4[2] == b4[2] && a4[3] == b4[3]) {
    // Counted in stored floats with padding lanes: n 1, c 20, h 2, w 3 gives 2 * 3 * 2 * 1 * 16 =
    // 192.
    const int64_t count = (int64_t{a4[1]} + 15) / 16 * a4[3] * a4[2] * a4[0] * 16;
    contiguous<Op>(&count, a, b, out);
    return;
  }
  blocked<Op>(a4, a, b4, b, out);
}

}  // namespace
}  // namespace yew::neuron::runtime::x86

namespace yncr_broadcast_ops {
using add = yew::neuron::runtime::x86::Add;
using sub = yew::neuron::runtime::x86::Sub;
using mul = yew::neuron::runtime::x86::Mul;
using div = yew::neuron::runtime::x86::Div;
}  // namespace yncr_broadcast_ops

// The bodies of each kind of row.
#define YNCR_BROADCAST_BODY_entry(impl, op)                                           \
  {                                                                                   \
    const int32_t a4[4] = {*a_n, *a_c, *a_h, *a_w}, b4[4] = {*b_n, *b_c, *b_h, *b_w}; \
    yew::neuron::runtime::x86::impl<yncr_broadcast_ops::op>(a4, a, b4, b, out);       \
  }
// The layout kinds share one body that reads the eight extents through their pointers into two n,
// c, h, w arrays; they differ only in the template they call.
#define YNCR_BROADCAST_BODY_nchw(op) YNCR_BROADCAST_BODY_entry(nchw, op)
#define YNCR_BROADCAST_BODY_n16chw(op) YNCR_BROADCAST_BODY_entry(n16chw, op)
#define YNCR_BROADCAST_BODY_n16chw_blocked(op) YNCR_BROADCAST_BODY_entry(blocked, op)
// Passes the caller's extent and stride pointers straight to rows(), without a plan; the two flags
// must match inputs that really hold one element per row.
#define YNCR_BROADCAST_BODY_rowsWith(op, scalarA, scalarB)                                     \
  {                                                                                            \
    const int64_t *e[5] = {e0, e1, e2, e3, e4}, *sa[4] = {sa0, sa1, sa2, sa3},                 \
                  *sb[4] = {sb0, sb1, sb2, sb3};                                               \
    yew::neuron::runtime::x86::rows<yncr_broadcast_ops::op, scalarA, scalarB>(e, a, sa, b, sb, \
                                                                              out);            \
  }
#define YNCR_BROADCAST_BODY_rows(op) YNCR_BROADCAST_BODY_rowsWith(op, false, false)
#define YNCR_BROADCAST_BODY_rows_scalar_a(op) YNCR_BROADCAST_BODY_rowsWith(op, true, false)
#define YNCR_BROADCAST_BODY_rows_scalar_b(op) YNCR_BROADCAST_BODY_rowsWith(op, false, true)
#define YNCR_BROADCAST_BODY_contiguous(op) \
  { yew::neuron::runtime::x86::contiguous<yncr_broadcast_ops::op>(count, a, b, out); }

// Expands the same list the header turned into declarations, now into definitions. Argument list
// and body are both picked by the kind's name, so a new kind needs an ARGS macro in the header and
// a BODY macro here.
#define YNCR_BROADCAST(op, kind, set)                                \
  PELORA_AT_##set(extern "C" void YNCR_BROADCAST_NAME(op, kind, set) \
                      YNCR_BROADCAST_ARGS_##kind YNCR_BROADCAST_BODY_##kind(op))
#include "yew/neuron/runtime/x86/generated/broadcast_kernels.inc"
#undef YNCR_BROADCAST
