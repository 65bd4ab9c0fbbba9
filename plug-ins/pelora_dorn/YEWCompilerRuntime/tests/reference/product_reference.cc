// The product-based entries' ordered references (product_reference.h).
#include "reference/product_reference.h"

namespace yew_ref {

// Rebuilds matrix product, recurrent, CRF, correlation, transposed and locally connected results
// from ordered GEMM calls and scalar passes. Except for localConv, which works cell by cell, and
// sigmoid, each entry reaches levelSgemm directly or through levelBiasedGemm or matmulItem, and
// fma selects the path there. The entry then adds biases, gates or masks in a fixed order, because
// float rounding depends on it. Volatile temporaries force an intermediate to be rounded to float,
// so a multiply and a following add cannot merge into one fused step.
void levelSgemm(const Gemm &g, bool fma) {
  if (fma && g.ta == 'N' && g.tb == 'T' && g.M < 8)
    fewRowsSgemm(g);
  else
    blockedSgemm(g, fma);
}

void levelBiasedGemm(const float *A, const float *B, const float *bias, bool ta, bool tb, int M,
                     int N, int K, float *C, bool fma) {
  for (int64_t i = 0; i < int64_t{M} * N; ++i) C[i] = 0.0f;
  // Matrices are row-major, so the leading dimension is the stored row length: M for a transposed
  // A, which is stored K x M, and K otherwise.
  const Gemm g{
      ta ? 'T' : 'N', tb ? 'T' : 'N', M, N, K, 1.0f, ta ? M : K, A, tb ? K : N, B, 0.0f, N, C};
  levelSgemm(g, fma);
  if (!bias) return;
  for (int i = 0; i < M; ++i)
    for (int j = 0; j < N; ++j) {
      volatile float add = 1.0f * bias[j];
      C[int64_t{i} * N + j] = C[int64_t{i} * N + j] + add;
    }
}

void matmulItem(char ta, char tb, const float *A, const float *B, int m, int n, int k, float *C,
                bool fma) {
  const Gemm g{ta, tb, m, n, k, 1.0f, ta == 'N' ? k : m, A, tb == 'N' ? n : k, B, 0.0f, n, C};
  levelSgemm(g, fma);
}

void fullyConnected(const float *in, const float *W, const float *bias, int M, int K, int N,
                    float *out, bool fma) {
  // W is stored as N rows of K weights, hence the 'T' and its leading dimension K.
  const Gemm g{'N', 'T', M, N, K, 1.0f, K, in, K, W, 0.0f, N, out};
  levelSgemm(g, fma);
  if (!bias) return;
  for (int i = 0; i < M; ++i)
    for (int j = 0; j < N; ++j) out[int64_t{i} * N + j] = out[int64_t{i} * N + j] + bias[j];
}

float sigmoid(float x) {
  volatile float e = std::exp(-x);
  volatile float d = 1.0f + e;
  return 1.0f / d;
}

void gru(int T, int B, int I, int H, int D, const float *X, const float *h0,
         const float *const weights[2][4], float *Y, float *Yh, bool fma) {
  std::vector<float> G(size_t(B) * 3 * H), Q(size_t(B) * H), S(size_t(B) * H);
  for (int d = 0; d < D; ++d) {
    const float *W = weights[d][0], *R = weights[d][1], *Wb = weights[d][2], *Rb = weights[d][3];
    // Without Yh the state lives in S, which both directions reuse; the next loop resets it from
    // h0 or to zero. With Yh, the last step leaves the final state in place.
    float *h = Yh ? Yh + size_t(d) * B * H : S.data();
    for (int i = 0; i < B * H; ++i) h[i] = h0 ? h0[size_t(d) * B * H + i] : 0.0f;
    for (int t = 0; t < T; ++t) {
      // The second direction walks time backwards: with T = 5, step 0 reads input 4. Y is also
      // indexed by tau, so both directions line up on the same time step.
      const int tau = d == 0 ? t : T - 1 - t;
      levelBiasedGemm(X + size_t(tau) * B * I, W, Wb, false, true, B, 3 * H, I, G.data(), fma);
      // Beta 1 adds the state's product onto the first 2 * H columns of each G row (reset, then
      // update gate); the row stride of 3 * H leaves the candidate columns alone.
      levelSgemm({'N', 'T', B, 2 * H, H, 1.0f, H, h, H, R, 1.0f, 3 * H, G.data()}, fma);
      // The candidate's state product stays apart in Q because the reset gate must scale it, with
      // its bias, before the input part is added. Both products must finish before the loop below
      // overwrites h.
      levelSgemm({'N', 'T', B, H, H, 1.0f, H, h, H, R + size_t(2) * H * H, 0.0f, H, Q.data()}, fma);
      for (int b = 0; b < B; ++b)
        for (int k = 0; k < H; ++k) {
          const float *g = G.data() + size_t(b) * 3 * H, *q = Q.data() + size_t(b) * H;
          const float z = sigmoid(g[H + k] + Rb[H + k]);
          const float r = sigmoid(g[k] + Rb[k]);
          volatile float cand = Rb[2 * H + k] + q[k];
          volatile float scaled = r * cand;
          const float n = std::tanh(scaled + g[2 * H + k]);
          volatile float keep = 1.0f - z;
          // z weights the old state: z = 0.25, n = 0.8 and h = 0.4 give 0.6 + 0.1 = 0.7.
          volatile float a = n * keep, c = z * h[size_t(b) * H + k];
          h[size_t(b) * H + k] = a + c;
          Y[((size_t(tau) * B + b) * D + d) * H + k] = h[size_t(b) * H + k];
        }
    }
  }
}

void chainCrf(const float *X, const float *mask, const float *Ws, const float *bs, const float *Wt,
              const float *bt, const float *Tm, int P, int K, int L, bool bigram, float *E,
              bool fma) {
  std::vector<float> U(size_t(P) * L);
  levelBiasedGemm(X, Ws, bs, false, true, P, L, K, U.data(), fma);
  if (bigram) levelBiasedGemm(X, Wt, bt, false, true, P, L * L, K, E, fma);
  for (int i = 0; i < P; ++i) {
    float *e = E + size_t(i) * L * L;
    const float w = mask ? mask[i] : 1.0f;
    for (int j = 0; j < L; ++j)
      for (int c = 0; c < L; ++c) {
        // Zero is stored directly because multiplying an infinite or NaN sum by 0 would give NaN.
        if (mask && w == 0.0f) {
          e[j * L + c] = 0.0f;
          continue;
        }
        // The transition score for (j, c) comes from this position's own E values or from the
        // shared Tm; the unary score depends on c only, so it repeats over every j.
        volatile float sum = (bigram ? e[j * L + c] : Tm[j * L + c]) + U[size_t(i) * L + c];
        e[j * L + c] = sum * w;
      }
  }
}

std::vector<float> correlation(const float *X, const float *F, int N, int C, int H, int W, int Nf,
                               int Cf, int kh, int kw, int G, bool fma) {
  // Each filter set serves f consecutive images: N = 6 and Nf = 2 give f = 3, so set 1 handles
  // images 3 to 5. Each group maps c input channels to t outputs.
  const int t = Cf / C, c = C / G, f = N / Nf, oh = H - kh + 1, ow = W - kw + 1;
  std::vector<float> out(size_t(N) * G * t * oh * ow, -7.0f);
  for (int i = 0; i < Nf; ++i)
    for (int img = 0; img < f; ++img)
      for (int g = 0; g < G; ++g) {
        const int n = i * f + img;
        const float *data = X + (size_t(n) * G + g) * c * H * W;
        std::vector<float> col = kh == 1 && kw == 1
                                     ? std::vector<float>(data, data + size_t(c) * H * W)
                                     : im2col(data, {c, H, W, oh, ow, kh, kw, 0, 0, 1, 1, 1, 1});
        const float *filter = F + (size_t(i) * G + g) * t * c * kh * kw;
        float *o = out.data() + (size_t(n) * G + g) * t * oh * ow;
        matmulItem('N', 'N', filter, col.data(), t, oh * ow, c * kh * kw, o, fma);
      }
  return out;
}

std::vector<float> deconv(const float *X, const float *Wt, const float *bias, int N, int Ci, int Hi,
                          int Wi, int Co, int kh, int kw, int sh, int sw, int ph, int pw, int dh,
                          int dw) {
  // Hi = 4, sh = 2, ph = 1, kh = 3 and dh = 1 give 6 - 2 + 2 + 1 = 7 rows.
  const int Ho = (Hi - 1) * sh - 2 * ph + (kh - 1) * dh + 1;
  const int Wo = (Wi - 1) * sw - 2 * pw + (kw - 1) * dw + 1;
  std::vector<float> out(size_t(N) * Co * Ho * Wo);
  std::vector<float> col(size_t(Co) * kh * kw * Hi * Wi);
  // Here the column product already has the image's layout, so it is written straight into it.
  // Dilation is not tested because a 1 x 1 kernel has no gaps to widen.
  const bool trivial = kh == 1 && kw == 1 && ph == 0 && pw == 0 && sh == 1 && sw == 1;
  for (int n = 0; n < N; ++n) {
    float *image = out.data() + size_t(n) * Co * Ho * Wo;
    matmulItem('T', 'N', Wt, X + size_t(n) * Ci * Hi * Wi, Co * kh * kw, Hi * Wi, Ci,
               trivial ? image : col.data(), false);
    if (!trivial)
      yew_ref::col2im(col.data(), {Co, Ho, Wo, Hi, Wi, kh, kw, ph, pw, sh, sw, dh, dw}, 0.0f,
                      image);
    if (bias)
      for (int co = 0; co < Co; ++co)
        for (int i = 0; i < Ho * Wo; ++i) image[size_t(co) * Ho * Wo + i] += bias[co];
  }
  return out;
}

std::vector<float> localConv(const float *in, const float *w, bool bias, int C, int H, int W, int k,
                             int p, int fusedEnd) {
  std::vector<float> out(size_t(H) * W);
  const size_t plane = size_t(H) * W;
  // The bias holds one value per output pixel, stored after the C * k * k weight planes, and
  // starts the sum instead of ending it.
  for (size_t i = 0; i < plane; ++i) out[i] = bias ? w[size_t(C) * k * k * plane + i] : 0.0f;
  for (int ky = 0; ky < k; ++ky)
    for (int kx = 0; kx < k; ++kx)
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const int sy = y + ky - p, sx = x + kx - p;
          // A position outside the plane still takes its step with 0.0, so an infinite or NaN
          // weight there still reaches the output.
          const float v = sy >= 0 && sy < H && sx >= 0 && sx < W ? in[sy * W + sx] : 0.0f;
          const float wt = w[(size_t(ky) * k + kx) * plane + size_t(y) * W + x];
          float &o = out[size_t(y) * W + x];
          o = x < fusedEnd ? fmaOrder(wt, v, o) : productThenSum(wt, v, o);
        }
  return out;
}

}  // namespace yew_ref
