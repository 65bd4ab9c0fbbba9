// The single-precision pooling plane kernels: one template over window kind and lane partition
// (pool_kernels_avx.cc), listed once in kPoolKernels, which dispatch and tests share.
#ifndef PELORA_DORN_X86_OPERATORS_POOL_POOL_KERNELS_H
#define PELORA_DORN_X86_OPERATORS_POOL_POOL_KERNELS_H

#include <stddef.h>
#include <stdint.h>

#include "isa_dispatch.h"

namespace yew_x86::pool {

// One plane's geometry, signed 64-bit so that window starts in the padding stay negative.
struct Geometry {
  int64_t H, W;    // input plane
  int64_t OH, OW;  // output plane
  int64_t kh, kw, sh, sw, ph, pw;
};

// A window's rows [r0, r1) and columns [c0, c1), clipped to the input.
struct Window {
  int64_t r0, r1, c0, c1;
};

inline Window clippedWindow(const Geometry &g, int64_t oh, int64_t ow) {
  const int64_t hs = oh * g.sh - g.ph, ws = ow * g.sw - g.pw;
  Window w;
  w.r0 = hs > 0 ? hs : 0;
  w.r1 = hs + g.kh < g.H ? hs + g.kh : g.H;
  w.c0 = ws > 0 ? ws : 0;
  w.c1 = ws + g.kw < g.W ? ws + g.kw : g.W;
  if (w.r1 < w.r0) w.r1 = w.r0;
  if (w.c1 < w.c0) w.c1 = w.c0;
  return w;
}

enum class Partition {
  kMaxPairwise2x2,  // two passes of pairwise maxima through the scratch planes
  kMaxStride1,      // 8 then 4 consecutive outputs per step, unclipped columns
  kMaxK3S2,         // 4 outputs per step from even and odd lanes
  kMaxSingle,       // one output at a time, full clipping
  kAvgGlobal,       // four partial sums over the whole plane
  kAvgSingle,       // one output at a time, sum / count
  kAvgStride1,      // 8 outputs per step, times the reciprocal of the count
  kAvgStride2,      // 8 outputs per step from pairwise-added even and odd lanes
};

// scratch: two planes of H x W floats (kMaxPairwise2x2 only).
using PlaneKernel = void (*)(const Geometry &g, const float *in, float *out, float *scratch);

struct PoolKernel {
  const char *name;
  Level level;
  Partition partition;
  bool max;  // window kind: maximum, else average over input positions
  PlaneKernel plane;
};

#define YEW_POOL_KERNEL(name, lv, partition, max) \
  void name##_##lv(const Geometry &g, const float *in, float *out, float *scratch);
#include "pool/pool_kernels.inc"
#undef YEW_POOL_KERNEL

// Every member of pool_kernels.inc.
const PoolKernel *poolKernels(size_t *count);
// The member of the partition at the best level `level` admits, or nullptr.
const PoolKernel *poolKernel(Partition p, Level level);
// Whether some member serves the level (the vector path runs there).
bool poolVector(Level level);

// Which member the vector path takes for these settings (mode 0 max, 2 average); whether it may
// use the scratch planes is the caller's (a NULL workspace rules the pairwise kernel out).
Partition choosePartition(const Geometry &g, bool max, bool have_scratch);

// The members' own applicability: shapes outside it must take another member.
bool partitionApplies(Partition p, const Geometry &g);

}  // namespace yew_x86::pool

#endif
