// The blocked convolutions' ordered reference (blocked_reference.h).
#include "blocked_reference.h"

namespace yew_blocked_reference {

// Computes a blocked 16-lane convolution one output float at a time, fixing the order of every
// rounding step so results can be compared with tiled code. The pointer form of convolve picks a
// path for each tile, runs the input-channel chunks through one accumulator function, and keeps
// partial sums in the destination between chunks. The ReLU helper is applied to the final chunk's
// value, and the vector form allocates a filled destination and delegates to the pointer form.
float reluBy(Relu rule, float v) {
  if (rule == Relu::maxZero) return v > 0.0f ? v : 0.0f;
  return 0.0f > v ? 0.0f : v;
}

void convolve(const Shape &s, const Plan &plan, const float *in, const float *w, const float *bias,
              const float *residual, float *dst) {
  const int64_t OH = s.OH(), OW = s.OW();
  // Empty shapes leave dst untouched.
  if (s.N <= 0 || s.IC <= 0 || s.OC <= 0 || OH < 1 || OW < 1) return;
  const int64_t OCr = ceil16(s.OC), ICr = ceil16(s.IC), plane = s.IH * s.IW;
  const int64_t DS = plan.dstImageStride ? plan.dstImageStride : OCr * OH * OW;
  const int64_t CB = plan.icChunk > 0 ? plan.icChunk : s.IC;
  const bool add = plan.post == Post::add || plan.post == Post::addrelu;
  const bool relu = plan.post == Post::relu || plan.post == Post::addrelu;
  // Input rows spanned by a full tile: 2 tile rows, stride 1, a 3-row kernel and dilation 1 give 1
  // + 2 + 1 = 4.
  const int64_t winRows = (plan.tileRows - 1) * s.SH + (s.KH - 1) * s.DH + 1;
  const int64_t winCols = (plan.tileCols - 1) * s.SW + (s.KW - 1) * s.DW + 1;
  auto input = [&](int64_t n, int64_t c, int64_t y, int64_t x) -> float {
    // Also covers a kernel overhanging the image without padding: IH 2, KH 3, SH 2 truncates (-1)
    // / 2 to 0, so OH is 1.
    if (y < 0 || y >= s.IH || x < 0 || x >= s.IW) return 0.0f;
    // Channel 18 lies in block 1, lane 2.
    return in[n * ICr * plane + (c / 16) * 16 * plane + (y * s.IW + x) * 16 + c % 16];
  };
  auto weight = [&](int64_t o, int64_t c, int64_t ky, int64_t kx) -> float {
    return o < s.OC ? w[((o * s.IC + c) * s.KH + ky) * s.KW + kx] : 0.0f;
  };
  // One chunk's products onto acc, in the plan's order.
  const bool rowColChannel = plan.order[0] == 'y' && plan.order[1] == 'x' && plan.order[2] == 'c';
  auto chunk = [&](float acc, int64_t n, int64_t o, int64_t oh, int64_t ow, int64_t c0,
                   int64_t c1) {
    if (rowColChannel) {
      // The common order without the permutation's indexing (the reference dominates the
      // unoptimised and sanitized runs of the tests).
      for (int64_t ky = 0; ky < s.KH; ++ky) {
        const int64_t y = oh * s.SH - s.PH + ky * s.DH;
        for (int64_t kx = 0; kx < s.KW; ++kx) {
          const int64_t x = ow * s.SW - s.PW + kx * s.DW;
          const bool inside = y >= 0 && y < s.IH && x >= 0 && x < s.IW;
          const float *px = inside ? in + n * ICr * plane + (y * s.IW + x) * 16 : nullptr;
          // Points at channel 0's weight; stepping by KH * KW then reaches the same element as
          // weight().
          const float *pw = o < s.OC ? w + (o * s.IC * s.KH + ky) * s.KW + kx : nullptr;
          const int64_t wstep = s.KH * s.KW;
          // Padding taps still go through the fma: a zero product can turn -0 into +0, and an
          // infinite weight times 0 gives NaN, so skipping them could change the result.
          for (int64_t c = c0; c < c1; ++c)
            acc = std::fma(pw ? pw[c * wstep] : 0.0f,
                           px ? px[(c / 16) * 16 * plane + c % 16] : 0.0f, acc);
        }
      }
      return acc;
    }
    const int64_t lo[3] = {0, 0, c0};
    const int64_t hi[3] = {s.KH, s.KW, c1};
    int dim[3];
    // Maps loop depth to axis: "cyx" gives dim = {2, 0, 1}, while v stays indexed by axis.
    for (int i = 0; i < 3; ++i) dim[i] = plan.order[i] == 'y' ? 0 : plan.order[i] == 'x' ? 1 : 2;
    int64_t v[3];
    for (v[dim[0]] = lo[dim[0]]; v[dim[0]] < hi[dim[0]]; ++v[dim[0]])
      for (v[dim[1]] = lo[dim[1]]; v[dim[1]] < hi[dim[1]]; ++v[dim[1]])
        for (v[dim[2]] = lo[dim[2]]; v[dim[2]] < hi[dim[2]]; ++v[dim[2]]) {
          const int64_t ky = v[0], kx = v[1], c = v[2];
          acc = std::fma(weight(o, c, ky, kx),
                         input(n, c, oh * s.SH - s.PH + ky * s.DH, ow * s.SW - s.PW + kx * s.DW),
                         acc);
        }
    return acc;
  };
  for (int64_t n = 0; n < s.N; ++n)
    for (int64_t oh0 = 0; oh0 < OH; oh0 += plan.tileRows)
      for (int64_t ow0 = 0; ow0 < OW; ow0 += plan.tileCols) {
        const int64_t ih0 = oh0 * s.SH - s.PH, iw0 = ow0 * s.SW - s.PW;
        // A cut-off tile takes the edge path even if its windows fit: with OW 8 and tileCols 6,
        // the tile at column 6 does.
        const bool interior =
            plan.oneChain || (oh0 + plan.tileRows <= OH && ow0 + plan.tileCols <= OW && ih0 >= 0 &&
                              ih0 + winRows <= s.IH && iw0 >= 0 && iw0 + winCols <= s.IW);
        for (int64_t oh = oh0; oh < std::min(OH, oh0 + plan.tileRows); ++oh)
          for (int64_t ow = ow0; ow < std::min(OW, ow0 + plan.tileCols); ++ow)
            for (int64_t o = 0; o < (plan.paddingLanes ? OCr : s.OC); ++o) {
              const int64_t at = n * DS + (o / 16) * 16 * OH * OW + (oh * OW + ow) * 16 + o % 16;
              const float b = o < s.OC ? bias[o] : 0.0f;
              // Read before the chunk loop writes out, so the residual may share dst's storage.
              // Without an add it is not dereferenced.
              const float e = add ? residual[at] : 0.0f;
              float &out = dst[at];
              // IC 40 with chunks of 16 runs 0-16, 16-32 and 32-40.
              for (int64_t u = 0; u < s.IC; u += CB) {
                const int64_t c1 = std::min(s.IC, u + CB);
                const bool first = u == 0, last = c1 >= s.IC;
                float v;
                if (interior) {
                  const float start = add && plan.residualFirst ? e + b : b;
                  // Later chunks resume from the partial sum stored in out, so the chain rounds as
                  // if unbroken.
                  v = chunk(first ? start : out, n, o, oh, ow, u, c1);
                  if (last && add && !plan.residualFirst) v = v + e;
                } else {
                  const float t = chunk(first ? b : 0.0f, n, o, oh, ow, u, c1);
                  const float te = last && add ? t + e : t;
                  // The first chunk ignores out, which still holds the destination's old contents.
                  // The grouping matters, since float addition is not associative.
                  v = first ? te : te + out;
                }
                // Clamping an earlier chunk would discard negative partial sums that later
                // channels may offset.
                if (last && relu) v = reluBy(plan.relu, v);
                out = v;
              }
            }
      }
}

std::vector<float> convolve(const Shape &s, const Plan &plan, const float *in, const float *w,
                            const float *bias, const float *residual, float fill) {
  const int64_t DS = plan.dstImageStride ? plan.dstImageStride : s.outputImage();
  std::vector<float> out(
      static_cast<size_t>(std::max<int64_t>(0, (s.N - 1) * DS + s.outputImage())), fill);
  convolve(s, plan, in, w, bias, residual, out.data());
  return out;
}

}  // namespace yew_blocked_reference
