// What every pooling entry shares: the arguments as 64-bit extents, the clipped window of an
// output, both mean divisors and the interior of the blocked n16chw max. Internal linkage: the
// per-level sources include it too, and their copies must stay apart from the plain one.
#ifndef YEW_NEURON_RUNTIME_X86_GENERATED_POOLING_WINDOW_H
#define YEW_NEURON_RUNTIME_X86_GENERATED_POOLING_WINDOW_H

#include <float.h>
#include <stdint.h>

namespace yew::neuron::runtime::x86::pooling {
namespace {

constexpr float kLowest = -FLT_MAX;  // every running maximum starts here, not at -infinity

// Signed 64-bit so that window starts in the padding stay negative and offsets cannot wrap.
struct Geometry {
  int64_t n, c, H, W, OH, OW, kh, kw, sh, sw, ph, pw;
  int64_t planes() const { return n * c; }
  // n16chw: the 16-channel blocks of all images.
  int64_t blocks() const { return n * ((c + 15) / 16); }
};

inline Geometry geometryOf(const int32_t *n, const int32_t *c, const int32_t *H, const int32_t *W,
                           const int32_t *out_h, const int32_t *out_w, const int32_t *kernel_h,
                           const int32_t *kernel_w, const int32_t *stride_h,
                           const int32_t *stride_w, const int32_t *pad_h, const int32_t *pad_w) {
  return {*n,        *c,        *H,        *W,        *out_h, *out_w,
          *kernel_h, *kernel_w, *stride_h, *stride_w, *pad_h, *pad_w};
}

inline int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }
inline int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }

// Rows [r0, r1) and columns [c0, c1) of an output's window inside the input; empty when either
// range is.
struct Window {
  int64_t r0, r1, c0, c1;
  bool empty() const { return r0 >= r1 || c0 >= c1; }
  int64_t cells() const { return (r1 - r0) * (c1 - c0); }
};

inline Window rowsOf(const Geometry &g, int64_t oh) {
  const int64_t hs = oh * g.sh - g.ph;
  return {max64(hs, 0), min64(hs + g.kh, g.H), 0, 0};
}

inline Window windowOf(const Geometry &g, int64_t oh, int64_t ow) {
  Window w = rowsOf(g, oh);
  const int64_t ws = ow * g.sw - g.pw;
  w.c0 = max64(ws, 0);
  w.c1 = min64(ws + g.kw, g.W);
  return w;
}

// The include divisor: the window clipped to the far edge of the padded input only (its start
// is never before the leading pad).
inline int64_t includedCells(const Geometry &g, int64_t oh, int64_t ow) {
  const int64_t hs = oh * g.sh - g.ph, ws = ow * g.sw - g.pw;
  const int64_t he = min64(hs + g.kh, g.H + g.ph), we = min64(ws + g.kw, g.W + g.pw);
  return (he - hs) * (we - ws);
}

// The outputs of the blocked n16chw max whose windows lie wholly inside the plane, in whole
// 2x4 blocks: rows [r0, r1), columns [c0, c1). Divisions truncate toward zero.
struct Interior {
  int64_t r0, r1, c0, c1;
  bool holds(int64_t oh, int64_t ow) const { return oh >= r0 && oh < r1 && ow >= c0 && ow < c1; }
};

inline Interior blk2x4Interior(const Geometry &g, int64_t k, int64_t s) {
  Interior in;
  int64_t eh, ew;
  if (s == 1) {
    in.r0 = g.ph;
    eh = min64(g.OH, g.H + g.ph - k + 1);
    in.c0 = g.pw;
    ew = min64(g.OW, g.W + g.pw - k + 1);
  } else {
    in.r0 = (g.ph + 1) / 2;
    eh = min64(g.OH, (g.H + g.ph - k) / 2 + 1);
    in.c0 = (g.pw + 1) / 2;
    ew = min64(g.OW, (g.W + g.pw - k) / 2 + 1);
  }
  in.r1 = in.r0 + 2 * ((eh - in.r0) / 2);
  in.c1 = in.c0 + 4 * ((ew - in.c0) / 4);
  return in;
}

}  // namespace
}  // namespace yew::neuron::runtime::x86::pooling

#endif
