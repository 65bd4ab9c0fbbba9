// What the plain entries and the per-level frame of the fused Winograd convolutions both derive
// from the arguments: the tile counts and the input-channel block.
#ifndef YEW_RUNTIME_X86_GENERATED_CONV_FUSED_WINOGRAD_SHAPE_H
#define YEW_RUNTIME_X86_GENERATED_CONV_FUSED_WINOGRAD_SHAPE_H

#include <stdint.h>

#include <algorithm>

#include "yew/common/cpu_info.h"

namespace yew::generated {

#define YNCR_FWINO_DIST_plain false
#define YNCR_FWINO_DIST_distributed true

struct FusedWinogradShape {
  int64_t OH, OW, th, tw, tpi, T, T6;
  // No tiles (T = 0) for an empty output or batch.
  FusedWinogradShape(int64_t m, int64_t N, int64_t in_h, int64_t in_w, int64_t pad_h,
                     int64_t pad_w) {
    OH = in_h + 2 * pad_h - 2;
    OW = in_w + 2 * pad_w - 2;
    const bool empty = OH <= 0 || OW <= 0 || N <= 0;
    th = empty ? 0 : (OH + m - 1) / m;
    tw = empty ? 0 : (OW + m - 1) / m;
    tpi = th * tw;
    T = empty ? 0 : N * tpi;
    T6 = 6 * ((T + 5) / 6);
  }
};

inline int64_t fusedWinogradRound16(int64_t v) { return (v + 15) / 16 * 16; }

// L2 (+ L3 when asked) over divisor x oc as unsigned 64-bit, held as int32, down to a multiple of
// 128, at least 128, at most ic16. An oc of 0 or less has no quotient: the floor of 128 then.
inline int32_t fusedWinogradIcBlock(int64_t oc, int64_t ic, uint64_t divisor, bool useL3) {
  const int64_t ic16 = fusedWinogradRound16(ic);
  int32_t q = 0;
  if (oc > 0) {
    const yew::common::CpuInfo *cpu = yew::common::getCpuInfo();
    const uint64_t cache = static_cast<uint64_t>(cpu->l2CacheSize) +
                           (useL3 ? static_cast<uint64_t>(cpu->l3CacheSize) : 0);
    q = static_cast<int32_t>(cache / (static_cast<uint64_t>(oc) * divisor));
    q = q / 128 * 128;
  }
  return static_cast<int32_t>(std::min<int64_t>(ic16, std::max<int32_t>(128, q)));
}

}  // namespace yew::generated

#endif
