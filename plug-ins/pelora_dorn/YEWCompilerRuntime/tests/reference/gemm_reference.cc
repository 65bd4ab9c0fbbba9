// The GEMM family's ordered references (gemm_reference.h).
#include "reference/gemm_reference.h"

namespace yew_ref {

void blockedSgemm(const Gemm &g, bool fma) {
  // Only an empty output returns early. With K = 0 the chain stays at 0, and C is still cleared or
  // scaled by beta.
  if (g.M <= 0 || g.N <= 0) return;
  for (int i = 0; i < g.M; ++i) {
    // This is the height of the block that holds row i, not the rows left after i. For M = 300,
    // row 10 gives 288 and row 290 gives min(288, 300 - 288) = 12. nc does the same for columns.
    const int mc = std::min(288, g.M - i / 288 * 288);
    for (int j = 0; j < g.N; ++j) {
      const int nc = std::min(288, g.N - j / 288 * 288);
      float s = 0.0f;
      for (int k = 0; k < g.K; ++k)
        s = fma ? fmaOrder(g.a(i, k), g.b(k, j), s) : productThenSum(g.a(i, k), g.b(k, j), s);
      float &c = g.C[static_cast<int64_t>(i) * g.ldc + j];
      const bool full = mc == 288 && nc == 288;
      if (full && g.alpha == 1.0f && g.beta == 0.0f) {
        c = s;
      } else if (g.beta == 0.0f) {
        // With beta zero, C is written without being read, so NaN or uninitialised contents cannot
        // reach the result.
        c = g.alpha * s;
      } else if (full && fma) {
        // The volatile store rounds beta * c to float first, so only the alpha product is fused
        // into the final addition.
        volatile float bc = g.beta * c;
        c = std::fma(g.alpha, s, bc);
      } else {
        // Both products are rounded before the sum, and volatile keeps the compiler from fusing
        // them. Swapping the operands cannot change a numeric sum; it can matter only for which
        // NaN is passed on.
        volatile float as = g.alpha * s, bc = g.beta * c;
        c = full ? bc + as : as + bc;
      }
    }
  }
}

// Rows of A and rows of B are read directly through lda and ldb, without consulting ta and tb, so
// the caller must pass data laid out for "N", "T".
void fewRowsSgemm(const Gemm &g) {
  if (g.M <= 0 || g.N <= 0) return;
  for (int i = 0; i < g.M; ++i) {
    // R is the size of the group that holds row i. For M = 6, rows 0 to 3 get R = 4 and rows 4 and
    // 5 get R = 2; for M = 3 all rows get R = 3.
    const int R = (g.M >= 4 && i < 4) ? 4 : g.M - (g.M >= 4 ? 4 : 0);
    const int step = R == 4 ? 2 : R == 3 ? 3 : 4;
    const int depth = R == 4 ? 24 : R == 1 ? 16 : 8;
    // A single row tiles columns by 32, not by its step of 4. With N = 70, columns 0 to 63 are
    // tiled and 64 to 69 take the plain dot product.
    const int tiled = R == 1 ? g.N - g.N % 32 : g.N - g.N % step;
    const float *a = g.A + static_cast<int64_t>(i) * g.lda;
    for (int j = 0; j < g.N; ++j) {
      const float *b = g.B + static_cast<int64_t>(j) * g.ldb;
      float dot;
      if (j < tiled) {
        // For R = 4 and K = 50, D is 48 and the last two products go to the tail sum. Every depth
        // is a multiple of 8, so the eight lanes receive equally many terms.
        const int D = g.K / depth * depth;
        float l[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int k = 0; k < D; ++k) l[k % 8] = fmaOrder(a[k], b[k], l[k % 8]);
        float s = 0.0f;
        for (int k = D; k < g.K; ++k) s = productThenSum(a[k], b[k], s);
        // The order is ((l0+l1) + (l2+l3)) + (l4+l5), then + (l6+l7), then the tail. Volatile
        // makes each step round to float and bars regrouping, which would change the last bits.
        volatile float p01 = l[0] + l[1], p23 = l[2] + l[3], p45 = l[4] + l[5], p67 = l[6] + l[7];
        volatile float t = p01 + p23;
        t = t + p45;
        t = t + p67;
        dot = t + s;
      } else {
        dot = 0.0f;
        for (int k = 0; k < g.K; ++k) dot = productThenSum(a[k], b[k], dot);
      }
      float &c = g.C[static_cast<int64_t>(i) * g.ldc + j];
      volatile float ad = g.alpha * dot;
      if (g.beta == 0.0f) {
        c = ad;
      } else {
        volatile float bc = g.beta * c;
        c = ad + bc;
      }
    }
  }
}

// This is the bare product: alpha, beta and C play no part. A product of two floats fits a double
// exactly, so only the additions round.
std::vector<double> doubleGemm(const Gemm &g) {
  std::vector<double> out(static_cast<size_t>(g.M) * g.N);
  for (int i = 0; i < g.M; ++i)
    for (int j = 0; j < g.N; ++j) {
      double s = 0;
      for (int k = 0; k < g.K; ++k) s += static_cast<double>(g.a(i, k)) * g.b(k, j);
      out[static_cast<size_t>(i) * g.N + j] = s;
    }
  return out;
}

// The push order fixes the layout: one row per (c, ky, kx), each holding out_h * out_w values.
// col2im indexes its input the same way.
std::vector<float> im2col(const float *image, const ConvGeometry &q) {
  std::vector<float> col;
  for (int c = 0; c < q.C; ++c)
    for (int ky = 0; ky < q.kh; ++ky)
      for (int kx = 0; kx < q.kw; ++kx)
        for (int oh = 0; oh < q.out_h; ++oh)
          for (int ow = 0; ow < q.out_w; ++ow) {
            const int y = oh * q.stride_h + ky * q.dil_h - q.pad_h;
            const int x = ow * q.stride_w + kx * q.dil_w - q.pad_w;
            const bool in = y >= 0 && y < q.in_h && x >= 0 && x < q.in_w;
            col.push_back(in ? image[(static_cast<int64_t>(c) * q.in_h + y) * q.in_w + x] : 0.0f);
          }
  return col;
}

void col2im(const float *col, const ConvGeometry &q, float beta, float *image) {
  const int64_t plane = static_cast<int64_t>(q.in_h) * q.in_w;
  for (int c = 0; c < q.C; ++c) {
    float *img = image + c * plane;
    // The plane is scaled in full before any tap is added, because several taps can land on one
    // pixel. A zero beta stores 0 instead of multiplying, which also clears NaN.
    for (int64_t i = 0; i < plane; ++i) img[i] = beta == 0.0f ? 0.0f : img[i] * beta;
    for (int ky = 0; ky < q.kh; ++ky)
      for (int kx = 0; kx < q.kw; ++kx)
        for (int oh = 0; oh < q.out_h; ++oh)
          for (int ow = 0; ow < q.out_w; ++ow) {
            const int y = oh * q.stride_h - q.pad_h + ky * q.dil_h;
            const int x = ow * q.stride_w - q.pad_w + kx * q.dil_w;
            // Taps that fall in the padding have no pixel to add to, so their column values are
            // dropped.
            if (y < 0 || y >= q.in_h || x < 0 || x >= q.in_w) continue;
            img[y * q.in_w + x] +=
                col[(((static_cast<int64_t>(c) * q.kh + ky) * q.kw + kx) * q.out_h + oh) * q.out_w +
                    ow];
          }
  }
}

void implicitTile(float *out, const float *in, const float *panels, int step, int pixels,
                  int channels, int depth, int ops, int ips) {
  for (int p = 0; p < pixels; ++p)
    for (int c = 0; c < channels; ++c) {
      float s = 0.0f;
      // Panels hold 16 output channels interleaved per input channel. For c = 18, k = 2 and depth
      // = 8 the index is 128 + 32 + 2 = 162.
      for (int k = 0; k < depth; ++k)
        s = fmaOrder(panels[(c / 16) * depth * 16 + k * 16 + c % 16],
                     in[p * step + static_cast<int64_t>(k) * ips], s);
      // The tile accumulates, so out must hold a starting value such as the bias before the first
      // call.
      float &o = out[static_cast<int64_t>(c) * ops + p];
      o = o + s;
    }
}

std::vector<float> implicitConv(const ConvShape &s, const float *input, const float *filter,
                                const float *bias) {
  const int OH = s.OH(), OW = s.OW();
  std::vector<float> out(static_cast<size_t>(s.N) * s.G * s.OCg * OH * OW);
  for (int n = 0; n < s.N; ++n)
    for (int g = 0; g < s.G; ++g)
      for (int oc = 0; oc < s.OCg; ++oc)
        for (int oh = 0; oh < OH; ++oh)
          for (int ow = 0; ow < OW; ++ow) {
            float o = bias[g * s.OCg + oc];
            for (int ky = 0; ky < s.kh; ++ky) {
              const int y = oh * s.stride_h - s.pad_h + ky;
              // Padding taps are skipped, unlike in a chain that fuses in zeros, so no product
              // with a padding value is formed.
              if (y < 0 || y >= s.H) continue;
              for (int kx = 0; kx < s.kw; ++kx) {
                const int x = ow * s.stride_w - s.pad_w + kx;
                if (x < 0 || x >= s.W) continue;
                // The chain restarts from zero at each tap and is added to o once, so rounding
                // happens per tap. Carrying one chain through all taps would give other bits.
                float acc = 0.0f;
                for (int ic = 0; ic < s.ICg; ++ic) {
                  const float w =
                      filter[((static_cast<int64_t>(g * s.OCg + oc) * s.ICg + ic) * s.kh + ky) *
                                 s.kw +
                             kx];
                  const float v =
                      input[((static_cast<int64_t>(n * s.G + g) * s.ICg + ic) * s.H + y) * s.W + x];
                  acc = fmaOrder(w, v, acc);
                }
                o = o + acc;
              }
            }
            out[(((static_cast<size_t>(n) * s.G + g) * s.OCg + oc) * OH + oh) * OW + ow] = o;
          }
  return out;
}

}  // namespace yew_ref
