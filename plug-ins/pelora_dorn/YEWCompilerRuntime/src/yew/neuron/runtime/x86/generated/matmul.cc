// Matrix multiply, fully connected, GRU, chain CRF, correlation and transposed convolution on
// the generated GEMM family: each written once over the level, whose GEMM calls are the only
// instruction-set code (the passes here are single adds and scalar gate math, the same at
// every level).
#include "yew/neuron/runtime/x86/generated/matmul.h"

#include <string.h>

#include <new>

#include "recurrent/gru_gate.h"
#include "yew/generated/gemm.h"
#include "yew/neuron/runtime/x86/generated/conv/conv_blocked_packing.h"

namespace yew::neuron::runtime::x86 {
namespace {

namespace g = yew::generated;

// The GEMM services of one level and the size of its GEMM workspace.
#define YNCR_LEVEL_TRAITS(Name, sfx, bytes)                                                   \
  struct Name {                                                                              \
    static void gemm(const char *ta, const char *tb, const int *m, const int *n, const int *k, \
                     const float *alpha, const int *lda, const float *A, const int *ldb,     \
                     const float *B, const float *beta, const int *ldc, float *C, void *ws) { \
      g::sgemm_##sfx(ta, tb, m, n, k, alpha, lda, A, ldb, B, beta, ldc, C, ws);              \
    }                                                                                        \
    static void batch(const char *ta, const char *tb, const int *m, const int *n,           \
                      const int *k, const int *count, const float *alpha, const int *lda,   \
                      const float *const *A, const int *ldb, const float *const *B,         \
                      const float *beta, const int *ldc, float *const *C, void *ws) {       \
      g::sgemm_batch_##sfx(ta, tb, m, n, k, count, alpha, lda, A, ldb, B, beta, ldc, C, ws); \
    }                                                                                        \
    static void biased(const float *A, const float *B, const float *bias, const uint8_t *ta, \
                       const uint8_t *tb, const int *mode, const int *m, const int *n,      \
                       const int *k, const float *alpha, const float *scale, float *C,      \
                       void *ws) {                                                           \
      g::gemm_bias_fp32_##sfx(A, B, bias, ta, tb, mode, m, n, k, alpha, scale, C, ws);       \
    }                                                                                        \
    static int64_t gemmBytes() { return bytes; }                                             \
  };
// The name of each struct is what the templates below take as Level. The isa4096 size is asked for
// with "N", "N" whatever transposes the later calls pass.
YNCR_LEVEL_TRAITS(Sse, sse, g::sgemm_workspace_bytes_sse())
YNCR_LEVEL_TRAITS(Fma, fma, g::sgemm_workspace_bytes_fma())
YNCR_LEVEL_TRAITS(Isa4096, isa4096, g::gemm_workspace_bytes_isa4096("N", "N"))
#undef YNCR_LEVEL_TRAITS

constexpr float kOne = 1.0f, kZero = 0.0f;

// The batched GEMM's three arrays of operand addresses, allocated for one call.
struct AddressArrays {
  // A failed nothrow allocation leaves a null pointer instead of throwing, so the caller must test
  // ok() before it stores an address. After a partial failure the destructor still frees the
  // arrays that were obtained, since deleting null does nothing.
  explicit AddressArrays(size_t count)
      : a(new (std::nothrow) const float *[count]),
        b(new (std::nothrow) const float *[count]),
        c(new (std::nothrow) float *[count]) {}
  ~AddressArrays() {
    delete[] a;
    delete[] b;
    delete[] c;
  }
  // The arrays have a single owner; a copy would delete them a second time.
  AddressArrays(const AddressArrays &) = delete;
  AddressArrays &operator=(const AddressArrays &) = delete;
  bool ok() const { return a && b && c; }
  const float **a, **b;
  float **c;
};

// C[i] = op(A[i]) op(B[i]) over the batch plan of the two counts; 0, or -1 without the
// address arrays (nothing written).
template <class Level>
int32_t matmul(char fa, char fb, const float *A, const float *B, int32_t bA, int32_t bB,
               int32_t m, int32_t n, int32_t k, void *workspace, float *C) {
  // The count and the two advance flags form the batch plan. With bA = 1 and bB = 4 the count is 4
  // and a[0] to a[3] all hold A, while b and c step by one matrix each.
  int32_t count;
  bool advanceA = true, advanceB = true;
  if (bA == bB) {
    count = bA;
  } else if (bA == 1) {
    count = bB, advanceA = false;
  } else if (bB == 1) {
    count = bA, advanceB = false;
  } else {
    return 0;
  }
  // Equal counts of zero or below end here, before the cast to size_t could turn a negative count
  // into a huge one.
  if (count <= 0) return 0;
  const size_t items = static_cast<size_t>(count);
  AddressArrays arrays(items);
  if (!arrays.ok()) return -1;
  const float **a = arrays.a, **b = arrays.b;
  float **c = arrays.c;
  // Elements per matrix, in 64 bits so that large batches do not overflow the offsets. A
  // transposed operand has the same number of elements, so the forms do not matter here.
  const int64_t sa = static_cast<int64_t>(m) * k, sb = static_cast<int64_t>(k) * n,
                sc = static_cast<int64_t>(m) * n;
  for (size_t i = 0; i < items; ++i) {
    const int64_t at = static_cast<int64_t>(i);
    a[i] = A + (advanceA ? at * sa : 0);
    b[i] = B + (advanceB ? at * sb : 0);
    c[i] = C + at * sc;
  }
  const char ta[2] = {fa, 0}, tb[2] = {fb, 0};
  // Matrices are row-major, so a leading dimension is the stored row length. With m = 2 and k = 3,
  // an 'N' A is stored as 2 rows of 3 (lda 3), and a transposed one as 3 rows of 2 (lda 2). B
  // follows the same rule with k and n.
  const int lda = fa == 'N' ? k : m, ldb = fb == 'N' ? n : k, ldc = n;
  Level::batch(ta, tb, &m, &n, &k, &count, &kOne, &lda, a, &ldb, b, &kZero, &ldc, c, workspace);
  return 0;
}

// out = in W^T, then + bias[j] once per element, after the product.
template <class Level>
void fullyConnected(const float *in, float *out, void *workspace, const float *weights,
                    const float *bias, int32_t M, int32_t K, int32_t N) {
  // The weights are stored as N rows of K, which is why ldb is K and the product asks for their
  // transpose.
  const int lda = K, ldb = K, ldc = N;
  Level::gemm("N", "T", &M, &N, &K, &kOne, &lda, in, &ldb, weights, &kZero, &ldc, out,
              workspace);
  // Without a bias the plain product is the result. The bias is kept out of the GEMM so that it is
  // added exactly once to each finished sum.
  if (!bias) return;
  for (int64_t i = 0; i < M; ++i) {
    float *row = out + i * N;
    for (int32_t j = 0; j < N; ++j) row[j] = row[j] + bias[j];
  }
}

// Must mirror the layout gru carves out: 3BH floats of gates, BH floats of candidate product, BH
// floats of state only when there is no final-state output, then the GEMM's own area. B = 2 and H
// = 8 give 192 + 64 + 64 = 320 bytes before the GEMM part. hasFinalState has to agree with whether
// Yh is passed, or the GEMM area starts at a different place than the size allowed for.
template <class Level>
int64_t gruBytes(int32_t B, int32_t H, int32_t hasFinalState) {
  const int64_t bh = static_cast<int64_t>(B) * H;
  return 12 * bh + 4 * bh + (hasFinalState ? 0 : 4 * bh) + Level::gemmBytes();
}

template <class Level>
void gru(int32_t T, int32_t B, int32_t I, int32_t H, int32_t D, const float *X, const float *h0,
         const float *const weights[2][4], float *workspace, float *Y, float *Yh) {
  const int64_t bh = static_cast<int64_t>(B) * H;
  // G holds one row of 3H gate values per batch item and Q one row of H. S is the running state
  // only when Yh is null; otherwise the GEMM area begins at S.
  float *G = workspace, *Q = G + 3 * bh, *S = Q + bh;
  void *gemmWs = Yh ? static_cast<void *>(S) : static_cast<void *>(S + bh);
  const int n3 = 3 * H, n2 = 2 * H, ldH = H, ld3 = 3 * H;
  const uint8_t noTranspose = 0, transpose = 1;
  const int biasMode = 1;
  // The weight table has two rows, so D may be 1 or 2. With D = 1 the second set of pointers is
  // not read.
  for (int32_t d = 0; d < D; ++d) {
    const float *W = weights[d][0], *R = weights[d][1], *Wb = weights[d][2], *Rb = weights[d][3];
    // Given Yh, the state is kept in that direction's slice of it, so the last step leaves the
    // final state there without a copy. Otherwise both directions share S, which is why it is set
    // again from h0 or zeros for each one.
    float *h = Yh ? Yh + d * bh : S;
    if (h0)
      memcpy(h, h0 + d * bh, sizeof(float) * static_cast<size_t>(bh));
    else
      memset(h, 0, sizeof(float) * static_cast<size_t>(bh));
    for (int32_t t = 0; t < T; ++t) {
      // The second direction reads time backwards: with T = 5, step 0 is tau = 4. Y is indexed by
      // tau as well, so both directions' outputs for one input step end up side by side.
      const int64_t tau = d == 0 ? t : T - 1 - t;
      // The input's part of all three gates is formed first, B rows of 3H, because the next
      // product adds to it.
      Level::biased(X + tau * B * static_cast<int64_t>(I), W, Wb, &noTranspose, &transpose,
                    &biasMode, &B, &n3, &I, &kOne, &kOne, G, gemmWs);
      // Beta is one here, so h R^T is added to the first 2H columns, reset and update. The row
      // length of 3H makes the product step over the candidate's H columns and leave them as they
      // are.
      Level::gemm("N", "T", &B, &n2, &H, &kOne, &ldH, h, &ldH, R, &kOne, &ld3, G, gemmWs);
      // The candidate's recurrent part uses the last H rows of R, which start 2H x H elements in.
      // It goes to Q rather than into G, so the gate row receives it apart from the input's part.
      Level::gemm("N", "T", &B, &H, &H, &kOne, &ldH, h, &ldH, R + 2 * static_cast<int64_t>(H) * H,
                  &kZero, &ldH, Q, gemmWs);
      // Both products over h have to be done before this loop: nothing else here updates h, so the
      // gate row is what carries the state to the next step. The Y offset follows [T, B, D, H]:
      // with B = 2 and D = 2, tau = 1, b = 0, d = 1 lands on row 5.
      for (int64_t b = 0; b < B; ++b)
        yew_x86::recurrent::gruGateRow(G + b * 3 * H, Q + b * H, Rb, H, h + b * H,
                                       Y + ((tau * B + b) * D + d) * H);
    }
  }
}

template <class Level>
void chainCrf(const float *X, const float *mask, const float *Ws, const float *bs,
              const float *Wt, const float *bt, const float *Tm, int32_t d0, int32_t d1,
              int32_t K, int32_t L, int32_t bigram, float *workspace, float *E) {
  // The first two extents are flattened into P positions, so one product serves them all. U takes
  // the first P x L floats of the workspace and the GEMM area follows it.
  const int64_t P64 = static_cast<int64_t>(d0) * d1;
  const int P = static_cast<int>(P64), LL = L * L;
  float *U = workspace;
  void *gemmWs = U + P64 * L;
  const uint8_t noTranspose = 0, transpose = 1;
  const int biasMode = 1;
  Level::biased(X, Ws, bs, &noTranspose, &transpose, &biasMode, &P, &L, &K, &kOne, &kOne, U,
                gemmWs);
  // The bigram product is written straight into E, whose P rows of L x L have the result's shape,
  // so it needs no workspace of its own. The loop below then finishes it in place.
  if (bigram)
    Level::biased(X, Wt, bt, &noTranspose, &transpose, &biasMode, &P, &LL, &K, &kOne, &kOne, E,
                  gemmWs);
  for (int64_t i = 0; i < P64; ++i) {
    float *e = E + i * LL;
    const float w = mask ? mask[i] : 1.0f;
    // A masked position is cleared rather than multiplied, since an infinite or NaN energy times 0
    // would give NaN. A null mask counts as weight 1 everywhere.
    if (mask && w == 0.0f) {
      memset(e, 0, sizeof(float) * static_cast<size_t>(LL));
      continue;
    }
    // In the bigram case T and e are the same block; this works because each element is read
    // before it is overwritten and no other element is needed.
    const float *T = bigram ? e : Tm;
    const float *u = U + i * L;
    for (int32_t j = 0; j < L; ++j)
      for (int32_t c = 0; c < L; ++c) {
        // The unary score is indexed by column, so every row of the matrix gets the same L
        // additions. With L = 2, T = {0, 10, 20, 30}, u = {1, 2} and w = 0.5 the result is {0.5,
        // 6, 10.5, 16}.
        const float sum = T[j * L + c] + u[c];
        e[j * L + c] = sum * w;
      }
  }
}

// Derived extents: t outputs per group, c input channels per group, f images per filter set, and
// the valid output size. N = 4, C = 6, Nf = 2, Cf = 12 and G = 3 give t = 2, c = 2, f = 2; H = 5
// with kh = 3 gives oh = 3. A zero divisor yields 0 instead of trapping, and correlation then
// returns early.
struct CorrelationSizes {
  int32_t t, c, f, oh, ow;
  bool pointwise;
  CorrelationSizes(int32_t N, int32_t C, int32_t H, int32_t W, int32_t Nf, int32_t Cf,
                   int32_t kh, int32_t kw, uint32_t G)
      : t(C ? Cf / C : 0),
        c(G ? static_cast<int32_t>(static_cast<uint32_t>(C) / G) : 0),
        f(Nf ? N / Nf : 0),
        oh(H - kh + 1),
        ow(W - kw + 1),
        pointwise(kh == 1 && kw == 1) {}
};

// One slice's columns are enough, because correlation reuses the buffer for each slice. A 3 x 3
// kernel over 5 x 5 planes with c = 2 takes 4 x 9 x 9 x 2 = 648 bytes on top of the GEMM area; a 1
// x 1 kernel takes none.
template <class Level>
int64_t correlationBytes(int32_t N, int32_t C, int32_t H, int32_t W, int32_t Nf, int32_t Cf,
                         int32_t kh, int32_t kw, uint32_t G) {
  const CorrelationSizes s(N, C, H, W, Nf, Cf, kh, kw, G);
  const int64_t columns =
      s.pointwise ? 0 : 4 * static_cast<int64_t>(kh) * kw * s.oh * s.ow * s.c;
  return Level::gemmBytes() + columns;
}

template <class Level, void (*Im2col)(const float *const *, float *const *, const int *,
                                      const int *, const int *, const int *, const int *,
                                      const int *, const int *, const int *, const int *,
                                      const int *, const int *, const int *, const int *,
                                      const int *)>
int32_t correlation(const float *X, const float *F, int32_t N, int32_t C, int32_t H, int32_t W,
                    int32_t Nf, int32_t Cf, int32_t kh, int32_t kw, uint32_t G, void *workspace,
                    float *out) {
  (void)N;
  const CorrelationSizes s(N, C, H, W, Nf, Cf, kh, kw, G);
  const int64_t slices = static_cast<int64_t>(Nf) * s.f * G;
  // Empty extents count as success with nothing written, and this keeps the allocation below from
  // seeing a zero or negative count.
  if (slices <= 0 || s.t <= 0 || s.c <= 0) return 0;
  const size_t items = static_cast<size_t>(slices);
  AddressArrays arrays(items);
  if (!arrays.ok()) return -1;
  const float **data = arrays.a, **filters = arrays.b;
  float **outs = arrays.c;
  const int64_t plane = static_cast<int64_t>(H) * W, outPlane = static_cast<int64_t>(s.oh) * s.ow;
  const int64_t filterSize = static_cast<int64_t>(s.t) * s.c * kh * kw;
  for (int64_t i = 0, slice = 0; i < Nf; ++i)
    for (int64_t img = 0; img < s.f; ++img)
      for (int64_t group = 0; group < G; ++group, ++slice) {
        // Images and groups advance together through X and out, but the f images of set i share
        // its filters. With Nf = 2, f = 2 and G = 3, i = 1, img = 0, group = 2 gives n = 2, at = 8
        // and filter block 5.
        const int64_t n = i * s.f + img, at = n * G + group;
        data[slice] = X + at * s.c * plane;
        filters[slice] = F + (i * G + group) * filterSize;
        outs[slice] = out + at * s.t * outPlane;
      }
  // The columns start after the GEMM area, in the order correlationBytes adds them up; the product
  // is handed the front of the same workspace.
  float *columns = reinterpret_cast<float *>(static_cast<uint8_t *>(workspace) +
                                             Level::gemmBytes());
  const int m = s.t, n = s.oh * s.ow, k = s.c * kh * kw, one = 1, zero = 0;
  for (size_t i = 0; i < items; ++i) {
    // For a 1 x 1 kernel the slice's planes already are the k x n matrix the product needs, so
    // they are used where they lie.
    const float *col = data[i];
    if (!s.pointwise) {
      Im2col(&data[i], &columns, &one, &s.c, &H, &W, &s.oh, &s.ow, &kh, &kw, &zero, &zero, &one,
             &one, &one, &one);
      col = columns;
    }
    // Batches of one, because the columns buffer holds a single slice and is overwritten by the
    // next. The result is t rows of oh x ow values, which is the output layout itself.
    Level::batch("N", "N", &m, &n, &k, &one, &kOne, &k, &filters[i], &n, &col, &kZero, &n,
                 &outs[i], workspace);
  }
  return 0;
}

// True when the column product already is the output image, so no scatter is needed. The entry and
// its size function both ask this, which keeps the buffer and its use in step. Dilation plays no
// part, since a 1 x 1 kernel has no second tap to spread.
bool trivialDeconv(int32_t kh, int32_t kw, int32_t sh, int32_t sw, int32_t ph, int32_t pw) {
  return kh == 1 && kw == 1 && ph == 0 && pw == 0 && sh == 1 && sw == 1;
}

}  // namespace

#define YNCR_MATMUL_ENTRY(mode, level, a, b)                                           \
  YNCR_MATMUL_SIGNATURE(mode, level) {                                                 \
    return matmul<YNCR_LEVEL_##level>(a, b, A, B, *bA, *bB, *m, *n, *k, workspace, C); \
  }
// The entry macro pastes its level token onto YNCR_LEVEL_, so these map the lower-case names in
// the .inc to the traits structs. A new level there needs a line here.
#define YNCR_LEVEL_sse Sse
#define YNCR_LEVEL_fma Fma
#define YNCR_LEVEL_isa4096 Isa4096
#include "yew/neuron/runtime/x86/generated/matmul_kernels.inc"
#undef YNCR_MATMUL_ENTRY

// The same list is included a second time to make the table, so every entry defined above has its
// row. The level token becomes the string that findMatmulRow compares.
const MatmulRow kMatmulRows[] = {
#define YNCR_MATMUL_ENTRY(mode, level, a, b) {mode, #level, a, b, &matmul_fp32_mode##mode##_##level},
#include "yew/neuron/runtime/x86/generated/matmul_kernels.inc"
#undef YNCR_MATMUL_ENTRY
};
const int32_t kMatmulRowCount = sizeof(kMatmulRows) / sizeof(kMatmulRows[0]);
static_assert(kMatmulRowCount == 12, "the tests expect 12 rows");

// Levels are compared by content, not by address, so level must be a real string; an unknown one
// gives null.
const MatmulRow *findMatmulRow(int32_t mode, const char *level) {
  for (const MatmulRow &row : kMatmulRows)
    if (row.mode == mode && strcmp(row.level, level) == 0) return &row;
  return nullptr;
}

int64_t matmul_fp32_workspace_bytes_sse() { return g::sgemm_workspace_bytes_sse(); }
int64_t matmul_fp32_workspace_bytes_fma() { return g::sgemm_workspace_bytes_fma(); }
int64_t matmul_fp32_workspace_bytes_isa4096(const char *flagA, const char *flagB) {
  return g::gemm_workspace_bytes_isa4096(flagA, flagB);
}

YNCR_FC_SIGNATURE(sse) { fullyConnected<Sse>(in, out, workspace, weights, bias, *M, *K, *N); }
YNCR_FC_SIGNATURE(fma) { fullyConnected<Fma>(in, out, workspace, weights, bias, *M, *K, *N); }
// The level above FMA streams packed weights through a GEMM this build does not have.
void fc_fp32_isa4096(const float *, float *, const float *, const float *, const int32_t *,
                     const int32_t *, const int32_t *, void *, void *) {}
int64_t fc_fp32_workspace_bytes_sse() { return g::sgemm_workspace_bytes_sse(); }
int64_t fc_fp32_workspace_bytes_fma() { return g::sgemm_workspace_bytes_fma(); }
// N is rounded up to whole groups of 16 floats, and a remainder adds 256 bytes per row of M. N =
// 20 and M = 3 give 128 + 768 = 896; N = 32 gives just 128.
int64_t fc_fp32_workspace_bytes_isa4096(const int32_t *M, const int32_t *N) {
  const int64_t n = *N;
  return 4 * (16 * ((n + 15) / 16)) + (n % 16 != 0 ? 256 * static_cast<int64_t>(*M) : 0);
}

// Partial blocks take the room of full ones: N = 70 and K = 20 round up to 128 and 32, so 4 x 128
// x 32 = 16384 bytes.
int64_t fc_original_filter_packed_filter_bytes_isa4096(const int32_t *N, const int32_t *K) {
  return 4 * (64 * ((static_cast<int64_t>(*N) + 63) / 64)) *
         (16 * ((static_cast<int64_t>(*K) + 15) / 16));
}

// The n16chw fully connected layer's blocks of 64 outputs by 16 inputs.
void fc_original_filter_pack_filter_isa4096(const float *weights, const int32_t *N,
                                            const int32_t *K, float *packed) {
  yew::generated::fc_n16chw_original_filter_pack_filter(weights, N, K, packed);
}

// The GRU, chain-CRF and correlation entries of one level (declared in matmul.h).
#define YNCR_PRODUCT_LEVEL(level, Traits, im2col)                                               \
  YNCR_GRU_SIGNATURE(level) {                                                                   \
    const float *const weights[2][4] = {{W0, R0, Wb0, Rb0}, {W1, R1, Wb1, Rb1}};                \
    gru<Traits>(*T, *B, *I, *H, *D, X, h0, weights, workspace, Y, Yh);                         \
  }                                                                                             \
  int64_t gru_fp32_workspace_bytes_##level(const int32_t *B, const int32_t *H,                 \
                                           const int32_t *hasFinalState) {                      \
    return gruBytes<Traits>(*B, *H, *hasFinalState);                                           \
  }                                                                                            \
  YNCR_CHAIN_CRF_SIGNATURE(level) {                                                             \
    chainCrf<Traits>(X, mask, Ws, bs, Wt, bt, Tm, *d0, *d1, *K, *L, *bigram, workspace, E);    \
  }                                                                                             \
  int64_t chain_crf_fp32_workspace_bytes_##level(const int32_t *d0, const int32_t *d1,          \
                                                 const int32_t *L) {                            \
    return 4 * static_cast<int64_t>(*d0) * *d1 * *L + Traits::gemmBytes();                      \
  }                                                                                            \
  YNCR_CORRELATION_SIGNATURE(level) {                                                           \
    return correlation<Traits, g::im2col>(X, F, *N, *C, *H, *W, *Nf, *Cf, *kh, *kw, *groups,   \
                                          workspace, out);                                     \
  }                                                                                             \
  YNCR_CORRELATION_BYTES_SIGNATURE(level) {                                                     \
    return correlationBytes<Traits>(*N, *C, *H, *W, *Nf, *Cf, *kh, *kw, *groups);              \
  }
YNCR_PRODUCT_LEVEL(sse, Sse, im2col_fp32_sse)
YNCR_PRODUCT_LEVEL(fma, Fma, im2col_fp32_avx)
YNCR_PRODUCT_LEVEL(isa4096, Isa4096, im2col_fp32_avx)
#undef YNCR_PRODUCT_LEVEL

YNCR_DECONV_SIGNATURE {
  const bool trivial = trivialDeconv(*kh, *kw, *stride_h, *stride_w, *pad_h, *pad_w);
  // The weights are stored as Ci rows of m values, so the transposed product with an image of Ci
  // rows of n gives m x n: one column of Co x kh x kw values per input pixel.
  const int m = *Co * *kh * *kw, n = *Hi * *Wi, lda = m, ldb = n, ldc = n;
  const int64_t inImage = static_cast<int64_t>(*Ci) * n;
  const int64_t outPlane = static_cast<int64_t>(*Ho) * *Wo, outImage = outPlane * *Co;
  // Used only when the scatter is needed; in the trivial case the workspace ends where this
  // pointer begins.
  float *columns = reinterpret_cast<float *>(static_cast<uint8_t *>(workspace) +
                                             g::sgemm_workspace_bytes_sse());
  for (int64_t img = 0; img < *N; ++img) {
    float *image = out + img * outImage;
    g::sgemm_sse("T", "N", &m, &n, Ci, &kOne, &lda, weights, &ldb, X + img * inImage, &kZero,
                 &ldc, trivial ? image : columns, workspace);
    // The windows of neighbouring input pixels can overlap in the output, so the columns cannot be
    // written in place and have to be summed into the image.
    if (!trivial)
      g::col2im_fp32(columns, Hi, Wi, Co, Ho, Wo, kh, kw, pad_h, pad_w, stride_h, stride_w,
                     dilation_h, dilation_w, &kZero, image);
    // The bias is added after the scatter, once per output pixel; adding it to the columns would
    // count it once for every overlapping window.
    if (!bias) continue;
    for (int64_t co = 0; co < *Co; ++co) {
      float *plane = image + co * outPlane;
      const float add = bias[co];
      for (int64_t i = 0; i < outPlane; ++i) plane[i] = plane[i] + add;
    }
  }
}

// The image count is not needed, since each image reuses the same columns. Co = 2 with a 3 x 3
// kernel on 4 x 4 inputs adds 4 x 18 x 16 = 1152 bytes to the GEMM area.
int64_t deconv_gemm_fp32_workspace_bytes(const int32_t *, const int32_t *Hi, const int32_t *Wi,
                                         const int32_t *Co, const int32_t *kh, const int32_t *kw,
                                         const int32_t *stride_h, const int32_t *stride_w,
                                         const int32_t *pad_h, const int32_t *pad_w) {
  const int64_t gemm = g::sgemm_workspace_bytes_sse();
  if (trivialDeconv(*kh, *kw, *stride_h, *stride_w, *pad_h, *pad_w)) return gemm;
  return gemm + 4 * static_cast<int64_t>(*kw) * *Co * *kh * *Hi * *Wi;
}

}  // namespace yew::neuron::runtime::x86
