// The loop plans of the broadcasting entries: plain code run once per call, the same for every
// instruction set.
#include <algorithm>

#include "yew/neuron/runtime/x86/generated/broadcast.h"

namespace yew::neuron::runtime::x86 {

namespace {

// Output extents of two shapes of `rank` extents, and where each input repeats (its extent
// differs from the output's). Both layouts' plans start from this.
template <class T>
void broadcastMarks(const T *a, const T *b, int rank, T *o, bool *markA, bool *markB) {
  for (int i = 0; i < rank; ++i) {
    o[i] = std::max(a[i], b[i]);
    markA[i] = a[i] != o[i];
    markB[i] = b[i] != o[i];
  }
}

}  // namespace

void planBroadcastRows(const int32_t a[4], const int32_t b[4], BroadcastRowPlan *plan) {
  int64_t A[5] = {1, a[0], a[1], a[2], a[3]}, B[5] = {1, b[0], b[1], b[2], b[3]}, O[5];
  bool markA[5], markB[5];
  broadcastMarks(A, B, 5, O, markA, markB);
  *plan =
      BroadcastRowPlan{{1, 1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, BroadcastRowKind::kRows, false};
  int t = 0;
  while (t < 5 && O[4 - t] == 1) ++t;
  int l = 0;
  while (l <= 4 - t && O[l] == 1) ++l;
  if (l + t == 5) {
    plan->single = true;
    return;
  }
  const int k = 4 - t;
  const int64_t la = A[k], lb = B[k];
  // Fold inward dimensions while the repeat pattern of the row continues outward.
  for (int j = k - 1; j >= l; --j) {
    if (la == lb) {
      if (A[j] != B[j]) break;
    } else {
      const int64_t *P = la == 1 ? A : B;
      if (P[j] != 1) break;
    }
    for (int64_t *X : {A, B, O}) {
      X[j] *= X[j + 1];
      X[j + 1] = 1;
    }
    ++t;
  }
  // The level of each active outer dimension j is j + t; level 3 lies just outside the row.
  bool repA[4] = {false, false, false, false}, repB[4] = {false, false, false, false};
  for (int j = l; j <= 3 - t; ++j) {
    if (A[j] == B[j]) continue;
    (A[j] == 1 ? repA : repB)[j + t] = true;
  }
  plan->e[4] = O[4 - t];
  for (int s = 0; s < 4; ++s) {
    const int j = s - t;
    if (j < l) continue;
    plan->e[s] = O[j];
    int64_t strideA = 1, strideB = 1;
    for (int i = j + 1; i <= 4 - t; ++i) {
      strideA *= A[i];
      strideB *= B[i];
    }
    plan->sa[s] = repA[s] ? 0 : strideA;
    plan->sb[s] = repB[s] ? 0 : strideB;
  }
  plan->kind = la == lb ? BroadcastRowKind::kRows
                        : (la == 1 ? BroadcastRowKind::kScalarA : BroadcastRowKind::kScalarB);
}

void planBroadcastBlocked(const int32_t a[4], const int32_t b[4], BroadcastBlockedPlan *plan) {
  bool markA[4], markB[4];
  broadcastMarks(a, b, 4, plan->o, markA, markB);
  // n, channel block and row strides of a tensor in its own extents.
  const auto strides = [](const int32_t *d, int64_t *s) {
    const int64_t row = int64_t{d[3]} * 16, block = row * d[2];
    s[0] = block * ((int64_t{d[1]} + 15) / 16);
    s[1] = block;
    s[2] = row;
  };
  strides(a, plan->sa);
  strides(b, plan->sb);
  strides(plan->o, plan->so);
  for (int i = 0; i < 3; ++i) {
    if (markA[i]) plan->sa[i] = 0;
    if (markB[i]) plan->sb[i] = 0;
  }
  // The channel mark goes to A when A repeats there, else to B; the width mark likewise.
  const bool channelA = markA[1], channelB = !channelA && markB[1];
  const bool widthA = markA[3], widthB = !widthA && markB[3];
  const auto form = [](bool channel, bool width) {
    if (channel) return width ? BlockedOperand::kSingle : BlockedOperand::kLane0;
    return width ? BlockedOperand::kVector0 : BlockedOperand::kFull;
  };
  plan->fa = form(channelA, widthA);
  plan->fb = form(channelB, widthB);
}

}  // namespace yew::neuron::runtime::x86
