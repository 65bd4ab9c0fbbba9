// Row-scatter convolution (algorithm 9), plain parts: the tap-major packing, the sizes, the
// bias fill and the driver that walks input rows and filter taps onto runs of output columns.
#include <string.h>

#include "conv/rowscatter/rowscatter_kernels.h"
#include "yew_x86_conv_pointwise.h"

namespace yew_x86::conv {

// Convolves by scattering: each input row and filter tap adds its products to a run of output
// columns, instead of finishing one output at a time. Weights must first be packed in blocks of 4
// output channels for the plain driver or 16 for the _fma one; the layouts are not
// interchangeable. The driver writes the bias first, because the kernels only add, then hands each
// run to the column function of its block width. This table lists every micro-kernel: 4 widths x 4
// channel counts, then 6 x 16.
const RsKernelRow kRowScatterRows[16 + 96] = {
#define YEW_RS4(w, c) \
  {"rowscatter4_w" #w "_oc" #c, Level::kSse, 4, w, c, yew_x86_conv_rowscatter4_w##w##_oc##c},
#define YEW_RS16(w, c)                                         \
  {"rowscatter16_w" #w "_oc" #c "_fma", Level::kFma, 16, w, c, \
   yew_x86_conv_rowscatter16_w##w##_oc##c##_fma},
#include "conv/rowscatter/rowscatter_kernels.inc"
#undef YEW_RS4
#undef YEW_RS16
};

namespace {

using ColsFn = void (*)(float *, const float *, const float *, int, int, int, int, int, int);

// floor(a / b) for b > 0.
int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Packed bytes of one group, 0 when the size does not fit.
int64_t packedSize(int B, int inC, int outC, int kH, int kW) {
  if (inC <= 0 || outC <= 0 || kH <= 0 || kW <= 0) return 0;
  // Output channels round up to whole blocks: outC = 5 with B = 4 takes 8 floats, 32 bytes, per
  // input channel and tap.
  int64_t v = (int64_t{outC} + B - 1) / B * B * 4;
  if (__builtin_mul_overflow(v, int64_t{inC}, &v) || __builtin_mul_overflow(v, int64_t{kH}, &v) ||
      __builtin_mul_overflow(v, int64_t{kW}, &v))
    return 0;
  return v;
}

// packed[((ky kW + kx) blocks + oc / B) inC B + ic B + oc mod B] = W[oc][ic][ky][kx].
void pack(int B, const float *source, int outC, int inC, int kH, int kW, float *dst) {
  if (!source || !dst || packedSize(B, inC, outC, kH, kW) == 0) return;
  // With B = 4, outC = 5 and inC = 2 there are 2 blocks; tap 0, oc = 4, ic = 1 lands at 1 x 8 + 1
  // x 4 + 0 = 12. Channels past outC are stored as zeros, so the kernels can load full vectors in
  // the last block.
  const int64_t blocks = (int64_t{outC} + B - 1) / B, taps = int64_t{kH} * kW;
  for (int64_t t = 0; t < taps; ++t)
    for (int64_t oc = 0; oc < blocks * B; ++oc)
      for (int64_t ic = 0; ic < inC; ++ic)
        dst[(t * blocks + oc / B) * inC * B + ic * B + oc % B] =
            oc < outC ? source[(oc * inC + ic) * taps + t] : 0.0f;
}

// A null bias clears the output. os is both the distance between channels and the number of values
// filled in each.
void biasFill(float *output, const float *bias, int64_t outC, int64_t os) {
  if (!output) return;
  for (int64_t oc = 0; oc < outC; ++oc) {
    const float b = bias ? bias[oc] : 0.0f;
    float *p = output + oc * os;
    for (int64_t i = 0; i < os; ++i) p[i] = b;
  }
}

void driver(int B, ColsFn cols, float *output, const float *input, const float *packed,
            const float *bias, int outC, int inC, int kH, int kW, int sH, int sW, int pH, int pW,
            int inH, int inW, int outH, int outW) {
  if (!output || outC <= 0 || outH <= 0 || outW <= 0) return;
  const int64_t os = int64_t{outH} * outW, is = int64_t{inH} * inW;
  // Done before the remaining checks, so a call with unusable input or weights still leaves the
  // bias in the output.
  biasFill(output, bias, outC, os);
  // The column functions take their strides as int, hence the limit on both plane sizes.
  if (!input || !packed || inC <= 0 || kH <= 0 || kW <= 0 || sH <= 0 || sW <= 0 || inH <= 0 ||
      inW <= 0 || os > INT32_MAX || is > INT32_MAX)
    return;
  // Floats per packed tap, padding channels included; must agree with the layout written by pack.
  const int64_t tap = (int64_t{outC} + B - 1) / B * B * inC;
  for (int64_t i = 0; i < inH; ++i)
    for (int64_t ky = 0; ky < kH; ++ky) {
      // Solves o x sH - pH + ky = i for the output row. With sH = 2, pH = 1 and ky = 0, input row
      // 1 gives n = 2 and feeds row 1, while input row 2 gives n = 3 and feeds none.
      const int64_t n = i + pH - ky;
      if (n < 0 || n % sH != 0 || n / sH >= outH) continue;
      const int64_t o = n / sH;
      for (int64_t kx = 0; kx < kW; ++kx) {
        const int64_t d = pW - kx;
        // First output column whose input column is not negative: pW = 1, kx = 0, sW = 2 gives 1.
        const int64_t x0 = d > 0 ? (d + sW - 1) / sW : 0;
        // Last output column whose input lies inside the row: with those values and inW = 5,
        // floor(5 / 2) = 2, so columns 1 and 2 read inputs 1 and 3. The numerator can be negative;
        // truncating -1 / 2 to 0 would keep a column that reads past the row, while floor gives -1
        // and the run is skipped.
        int64_t x1 = floorDiv(int64_t{pW} + inW - 1 - kx, sW);
        if (x1 > outW - 1) x1 = outW - 1;
        if (x1 < x0) continue;
        const int64_t c0 = x0 * sW - pW + kx;
        // sW is the input step between neighbouring output columns.
        cols(output + o * outW + x0, input + i * inW + c0, packed + (ky * kW + kx) * tap, sW, outC,
             static_cast<int>(x1 - x0 + 1), inC, static_cast<int>(os), static_cast<int>(is));
      }
    }
}

}  // namespace
}  // namespace yew_x86::conv

using namespace yew_x86::conv;

extern "C" {

void yew_x86_conv_rowscatter_pack(const float *source, int outC, int inC, int kH, int kW, int,
                                  int, float *destination) {
  pack(4, source, outC, inC, kH, kW, destination);
}
void yew_x86_conv_rowscatter_pack_fma(const float *source, int outC, int inC, int kH, int kW,
                                      int, int, float *destination) {
  pack(16, source, outC, inC, kH, kW, destination);
}
// Takes inC before outC, the reverse of the pack functions.
int64_t yew_x86_conv_rowscatter_packed_size(int inC, int outC, int kH, int kW) {
  return packedSize(4, inC, outC, kH, kW);
}
int64_t yew_x86_conv_rowscatter_packed_size_fma(int inC, int outC, int kH, int kW) {
  return packedSize(16, inC, outC, kH, kW);
}
// Zero because the forward calls ignore their workspace pointer.
int64_t yew_x86_conv_rowscatter_workspace_size(void) { return 0; }
int64_t yew_x86_conv_rowscatter_workspace_size_fma(void) { return 0; }

void yew_x86_conv_rowscatter_bias_fill(float *output, const float *bias, int outC,
                                       int out_stride) {
  biasFill(output, bias, outC, out_stride);
}
void yew_x86_conv_rowscatter_bias_fill_fma(float *output, const float *bias, int outC,
                                           int out_stride) {
  biasFill(output, bias, outC, out_stride);
}

void yew_x86_conv_rowscatter_driver(float *output, const float *input, const float *packed,
                                    const float *bias, int outC, int inC, int kH, int kW,
                                    int strideH, int strideW, int padH, int padW, int inH,
                                    int inW, int outH, int outW) {
  driver(4, yew_x86_conv_rowscatter4_cols, output, input, packed, bias, outC, inC, kH, kW,
         strideH, strideW, padH, padW, inH, inW, outH, outW);
}
void yew_x86_conv_rowscatter_driver_fma(float *output, const float *input, const float *packed,
                                        const float *bias, int outC, int inC, int kH, int kW,
                                        int strideH, int strideW, int padH, int padW, int inH,
                                        int inW, int outH, int outW) {
  driver(16, yew_x86_conv_rowscatter16_tiles_fma, output, input, packed, bias, outC, inC, kH, kW,
         strideH, strideW, padH, padW, inH, inW, outH, outW);
}

void yew_x86_conv_rowscatter_forward(const float *input, int inH, int inW, int outH, int outW,
                                     int inC, int strideH, int strideW, int padH, int padW,
                                     const void *, const float *packed, int kH, int kW, int outC,
                                     float *output, const float *bias) {
  yew_x86_conv_rowscatter_driver(output, input, packed, bias, outC, inC, kH, kW, strideH, strideW,
                                 padH, padW, inH, inW, outH, outW);
}
void yew_x86_conv_rowscatter_forward_fma(const float *input, int inH, int inW, int outH,
                                         int outW, int inC, int strideH, int strideW, int padH,
                                         int padW, const void *, const float *packed, int kH,
                                         int kW, int outC, float *output, const float *bias) {
  yew_x86_conv_rowscatter_driver_fma(output, input, packed, bias, outC, inC, kH, kW, strideH,
                                     strideW, padH, padW, inH, inW, outH, outW);
}

}  // extern "C"
