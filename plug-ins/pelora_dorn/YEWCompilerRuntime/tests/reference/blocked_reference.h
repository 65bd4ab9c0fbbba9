// The plain ordered reference of the blocked (n16chw) direct convolutions that compute their
// output in tiles, for the tests of every blocked family. It follows the two paths such a driver
// takes over input-channel chunks:
//   interior tiles (the whole input window inside the image) carry one chain per output in the
//   output itself: bias, then one fused multiply-add per tap of every chunk, then the residual
//   and the ReLU once, after the last chunk;
//   (a plan may put every tile on this path and the residual at the chain's start instead);
//   edge tiles sum each chunk apart (from the bias in the first chunk, from +0 in later ones,
//   padding taps formed as products with 0) and merge the chunk's sum into the output as
//   (sum + residual) + previous output, the residual and the ReLU in the last chunk only.
// Every one of the ceil16(OC) lanes is computed: lanes past OC have zero weights and a zero bias,
// so they hold the chain of zeros (plus the residual's lane with an add). Only the valid pixels
// of a tile are written; everything else in the destination keeps its value.
// Defined in blocked_reference.cc, which compiles optimised (tests/blocked_reference.cmake)
// however its callers compile.
#ifndef YEW_RUNTIME_X86_GENERATED_TESTS_BLOCKED_REFERENCE_H
#define YEW_RUNTIME_X86_GENERATED_TESTS_BLOCKED_REFERENCE_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace yew_blocked_reference {

enum class Post { none = 0, relu = 1, add = 2, addrelu = 3 };

// How a family's ReLU treats NaN and -0: maxZero is max(v, +0) with v first (NaN and -0 give
// +0); passNanNegZero is (0 > v) ? 0 : v (NaN and -0 pass unchanged).
enum class Relu { maxZero, passNanNegZero };

float reluBy(Relu rule, float v);

inline int64_t ceil16(int64_t c) { return (c + 15) / 16 * 16; }

struct Shape {
  int64_t N = 1, IC = 1, IH = 1, IW = 1, OC = 1, KH = 1, KW = 1;
  int64_t SH = 1, SW = 1, PH = 0, PW = 0;
  int64_t DH = 1, DW = 1;
  // Truncating toward zero, as the drivers divide.
  int64_t OH() const { return (IH + 2 * PH - (KH - 1) * DH - 1) / SH + 1; }
  int64_t OW() const { return (IW + 2 * PW - (KW - 1) * DW - 1) / SW + 1; }
  int64_t inputFloats() const { return N * ceil16(IC) * IH * IW; }
  int64_t outputImage() const { return ceil16(OC) * OH() * OW(); }
};

struct Plan {
  int64_t tileRows = 1, tileCols = 6;
  // Loop order of one chunk's taps, outermost first: a permutation of 'y' (kernel row), 'x'
  // (kernel column) and 'c' (input channel).
  const char *order = "yxc";
  // Input channels per chunk; 0 takes them all in one chunk.
  int64_t icChunk = 0;
  Post post = Post::none;
  Relu relu = Relu::maxZero;
  // Floats from one destination image to the next (a channel slice); 0 for ceil16(OC) OH OW.
  // The residual is read at the destination's offsets.
  int64_t dstImageStride = 0;
  // false leaves the lanes past OC alone (a caller that compares real channels only).
  bool paddingLanes = true;
  // true: every tile takes the interior path (a family that sums each chunk in place on a
  // zero-padded panel).
  bool oneChain = false;
  // true: the residual joins the chain at its start, residual + bias, instead of after the
  // last chunk.
  bool residualFirst = false;
};

// in: n16chw input; w: [OC][IC][KH][KW]; bias: OC floats; residual: read with an add post at
// the destination's offsets; dst: the n16chw destination, written at the valid tile pixels.
void convolve(const Shape &s, const Plan &plan, const float *in, const float *w, const float *bias,
              const float *residual, float *dst);

// The same into a fresh destination of N images filled with fill.
std::vector<float> convolve(const Shape &s, const Plan &plan, const float *in, const float *w,
                            const float *bias, const float *residual, float fill = 0.0f);

}  // namespace yew_blocked_reference

#endif
