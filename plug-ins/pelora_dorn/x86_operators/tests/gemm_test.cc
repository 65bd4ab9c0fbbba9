// The packed GEMM, the small-M path and the matrix-multiplication entry points: bit for bit
// against ordered scalar references at every level, and against OpenBLAS within a bound that
// OpenBLAS itself is shown to meet.
#include <cblas.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "gemm/rowdot_kernels.h"
#include "gemm/sgemm_kernels.h"
#include "gemm/sgemm_layout.h"
#include "x86_test_support.h"

namespace {

using yew_x86::Level;
using yew_x86::gemm::SgemmLevel;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

enum Mode { NN, NT, TN, TT };
const char *const kModeNames[] = {"nn", "nt", "tn", "tt"};
bool transA(Mode m) { return m == TN || m == TT; }
bool transB(Mode m) { return m == NT || m == TT; }

// A problem with its operands stored as the mode says, rows `pad` longer than needed, and C
// with gaps full of a canary value.
struct Problem {
  int64_t M, N, K;
  Mode mode;
  int64_t lda, ldb, ldc;
  std::vector<float> A, B, C;
  float a(int64_t m, int64_t k) const { return transA(mode) ? A[k * lda + m] : A[m * lda + k]; }
  float b(int64_t k, int64_t n) const { return transB(mode) ? B[n * ldb + k] : B[k * ldb + n]; }
};

constexpr float kGap = -12345.0f;

Problem makeProblem(int64_t M, int64_t N, int64_t K, Mode mode, unsigned seed, bool integers,
                    float c_fill) {
  Problem p{M, N, K, mode, 0, 0, 0, {}, {}, {}};
  const int64_t a_rows = transA(mode) ? K : M, a_cols = transA(mode) ? M : K;
  const int64_t b_rows = transB(mode) ? N : K, b_cols = transB(mode) ? K : N;
  p.lda = a_cols + 3;
  p.ldb = b_cols + 5;
  p.ldc = N + 2;
  std::mt19937 rng(seed);
  pelora_testing::UniformFloat d(-1, 1);
  pelora_testing::UniformInt di(-4, 4);
  auto value = [&] { return integers ? static_cast<float>(di(rng)) : d(rng); };
  p.A.assign(std::max<int64_t>(a_rows * p.lda, 1), kGap);
  for (int64_t r = 0; r < a_rows; ++r)
    for (int64_t c = 0; c < a_cols; ++c) p.A[r * p.lda + c] = value();
  p.B.assign(std::max<int64_t>(b_rows * p.ldb, 1), kGap);
  for (int64_t r = 0; r < b_rows; ++r)
    for (int64_t c = 0; c < b_cols; ++c) p.B[r * p.ldb + c] = value();
  p.C.assign(std::max<int64_t>(M * p.ldc, 1), kGap);
  for (int64_t r = 0; r < M; ++r)
    for (int64_t c = 0; c < N; ++c) p.C[r * p.ldc + c] = std::isnan(c_fill) ? kNaN : value();
  return p;
}

bool countsAsOne(float x) { return std::fabs(static_cast<double>(x - 1.0f)) < 1e-30; }
bool countsAsZero(float x) { return std::fabs(static_cast<double>(x)) < 1e-30; }

// The packed path's order: each sum from 0 over k in order (one rounding per term with FMA, two
// otherwise), then the store's alpha and beta rules.
std::vector<float> packedReference(const Problem &p, float alpha, float beta, bool fused) {
  // A's rows and B's columns copied out once, so each sum reads its terms in order from two
  // contiguous rows (strided reads through the mode were most of this reference's time).
  std::vector<float> a(static_cast<size_t>(p.M * p.K)), b(static_cast<size_t>(p.N * p.K));
  for (int64_t m = 0; m < p.M; ++m)
    for (int64_t k = 0; k < p.K; ++k) a[m * p.K + k] = p.a(m, k);
  for (int64_t n = 0; n < p.N; ++n)
    for (int64_t k = 0; k < p.K; ++k) b[n * p.K + k] = p.b(k, n);
  std::vector<float> C = p.C;
  for (int64_t m = 0; m < p.M; ++m)
    for (int64_t n = 0; n < p.N; ++n) {
      const float *ar = a.data() + m * p.K, *bc = b.data() + n * p.K;
      float s = 0.0f;
      for (int64_t k = 0; k < p.K; ++k)
        s = fused ? std::fma(ar[k], bc[k], s) : yew_x86_test::productThenSum(ar[k], bc[k], s);
      float &c = C[m * p.ldc + n];
      volatile float av = countsAsOne(alpha) ? s : alpha * s;
      if (countsAsZero(beta)) {
        c = av;
      } else {
        volatile float bc = countsAsOne(beta) ? c : beta * c;
        c = av + bc;
      }
    }
  return C;
}

bool sameBits(const std::vector<float> &a, const std::vector<float> &b, std::string *where) {
  for (size_t i = 0; i < a.size(); ++i)
    if (!yew_x86_test::sameValue(a[i], b[i])) {
      *where = "element " + std::to_string(i) + ": " + std::to_string(a[i]) + " want " +
               std::to_string(b[i]);
      return false;
    }
  return true;
}

struct Workspace {
  float *p = nullptr;
  Workspace() {
    void *v = nullptr;
    uniX86Malloc(&v, yew_x86_sgemm_workspace_size(1, 0, 0, 0));
    p = static_cast<float *>(v);
  }
  ~Workspace() { uniX86Free(p); }
};

yew_x86_sgemm_kernel_fn kernelOf(const SgemmLevel &l, Mode m) {
  return m == NN ? l.nn : m == NT ? l.nt : m == TN ? l.tn : l.tt;
}

std::vector<const SgemmLevel *> runnableLevels() {
  int count = 0;
  const SgemmLevel *const *levels = yew_x86::gemm::sgemmLevels(&count);
  const Level top = yew_x86_test::supportedLevels().front().level;
  std::vector<const SgemmLevel *> out;
  for (int i = 0; i < count; ++i)
    if (levels[i]->level <= top) out.push_back(levels[i]);
  return out;
}

struct Coefficients {
  float alpha, beta;
  bool nan_c;  // C starts as NaN: a beta that counts as 0 must not read it
};
const Coefficients kCoefficients[] = {{1, 0, true},    {0.5f, 1e-31f, true}, {-1, 1, false},
                                      {1, -2, false},  {0.5f, 1, false},     {-1, 0, true},
                                      {1, 1, false},   {0.5f, -2, false},    {-1, 1e-31f, true},
                                      {0.5f, 0, true}, {-1, -2, false},      {1, 1e-31f, true}};

struct Shape {
  int64_t M, N, K;
};

// Every edge of the blocking on each dimension in turn (tile 48, half-panel 336, block 672, one
// past each), and the cases where blocks, quadrants and K blocks combine.
std::vector<Shape> shapeTable() {
  const int64_t edges[] = {1, 7, 8, 15, 16, 17, 47, 48, 49, 335, 336, 337, 671, 672, 673, 1000};
  std::vector<Shape> s;
  for (int64_t e : edges) {
    s.push_back({e, 17, 33});
    s.push_back({19, e, 9});
    s.push_back({5, 23, e});
  }
  s.push_back({673, 49, 60});
  s.push_back({49, 673, 100});
  s.push_back({672, 672, 20});  // one full block: four quadrants
  s.push_back({500, 300, 30});  // two quadrants, A1 of 164 rows
  s.push_back({337, 337, 50});
  return s;
}

TEST(Sgemm, EveryLevelAndModeMatchesItsOrderedReferenceOverTheShapeTable) {
  Workspace ws;
  ASSERT_NE(ws.p, nullptr);
  size_t index = 0;
  for (const Shape &sh : shapeTable()) {
    const Coefficients co = kCoefficients[index % 12];
    for (int mode = NN; mode <= TT; ++mode) {
      const Problem p = makeProblem(sh.M, sh.N, sh.K, static_cast<Mode>(mode),
                                    static_cast<unsigned>(index), false, co.nan_c ? kNaN : 0);
      const std::vector<float> plain = packedReference(p, co.alpha, co.beta, false);
      const std::vector<float> fused = packedReference(p, co.alpha, co.beta, true);
      for (const SgemmLevel *l : runnableLevels()) {
        std::vector<float> C = p.C;
        kernelOf(*l, p.mode)(p.M, p.N, p.K, co.alpha, p.A.data(), p.lda, p.B.data(), p.ldb, ws.p,
                             co.beta, C.data(), p.ldc);
        std::string where;
        EXPECT_TRUE(sameBits(C, l->level == Level::kFma ? fused : plain, &where))
            << l->name << " " << kModeNames[mode] << " M=" << sh.M << " N=" << sh.N
            << " K=" << sh.K << " alpha=" << co.alpha << " beta=" << co.beta << ": " << where;
      }
    }
    ++index;
    if (HasFailure()) return;
  }
}

// With a single K block a packed panel is kept for the next block of the same rows (A) or, with
// one column of blocks, of the same columns (B); with two K blocks it must be packed again.
TEST(Sgemm, PanelsKeptAcrossBlocksOnlyWithOneKBlock) {
  Workspace ws;
  const Shape shapes[] = {{673, 20, 336}, {673, 20, 337}, {20, 673, 336}, {20, 673, 337},
                          {700, 690, 3}};
  unsigned seed = 40;
  for (const Shape &sh : shapes) {
    for (int mode = NN; mode <= TT; ++mode) {
      const Problem p = makeProblem(sh.M, sh.N, sh.K, static_cast<Mode>(mode), ++seed, false, 0);
      const std::vector<float> plain = packedReference(p, 0.5f, -2, false);
      const std::vector<float> fused = packedReference(p, 0.5f, -2, true);
      for (const SgemmLevel *l : runnableLevels()) {
        std::vector<float> C = p.C;
        kernelOf(*l, p.mode)(p.M, p.N, p.K, 0.5f, p.A.data(), p.lda, p.B.data(), p.ldb, ws.p,
                             -2, C.data(), p.ldc);
        std::string where;
        EXPECT_TRUE(sameBits(C, l->level == Level::kFma ? fused : plain, &where))
            << l->name << " " << kModeNames[mode] << " M=" << sh.M << " N=" << sh.N
            << " K=" << sh.K << ": " << where;
      }
    }
  }
}

// K goes into as few blocks of at most 336 as it takes, none of them thin: 336 and 672 fit
// exactly, 337 and 673 are one past.
TEST(Sgemm, KBlocksAreFewAndOfNearlyEqualDepth) {
  using yew_x86::gemm::ceilDiv;
  using yew_x86::gemm::kDepth;
  using yew_x86::gemm::kHalf;
  for (int64_t K = 1; K <= 4000; ++K) {
    const int64_t d = kDepth(K), blocks = ceilDiv(K, kHalf);
    ASSERT_LE(d, kHalf) << K;
    ASSERT_EQ(ceilDiv(K, d), blocks) << K;
    const int64_t last = K - (blocks - 1) * d;
    ASSERT_GE(last, K / blocks - 16 * blocks) << K;
  }
  EXPECT_EQ(kDepth(336), 336);
  EXPECT_EQ(kDepth(337), 176);
  EXPECT_EQ(kDepth(672), 336);
  EXPECT_EQ(kDepth(673), 240);
}

// A stored as rows of K (NN, NT) is read in place when its row count is even, else packed; both
// give the ordered sums. Rows 703 and 1024 floats apart, odd row counts (the last block's rows
// read in pairs must not run past A) and a second row of blocks whose rows are read in place. A
// last row block of at most 336 even rows after one read in place runs on that block's B panels
// (8 and 336 rows: exact fit, with both B half-panels; 338: one past; 9, odd: not).
TEST(Sgemm, RowsOfAReadInPlaceOrPacked) {
  Workspace ws;
  struct Case {
    int64_t M, N, K, lda;
  } const cases[] = {{64, 40, 700, 703},   {64, 40, 700, 1024},  {63, 40, 700, 703},
                     {63, 40, 700, 1024},  {680, 20, 340, 343},  {681, 20, 340, 343},
                     {1008, 344, 340, 343}, {1010, 20, 340, 343}, {680, 20, 340, 1024},
                     {2, 9, 1, 1}};
  unsigned seed = 90;
  for (const Case &c : cases)
    for (Mode mode : {NN, NT}) {
      Problem p = makeProblem(c.M, c.N, c.K, mode, ++seed, false, 0);
      // Rewrite A with the case's row stride, the gaps full of NaN: a value read from a gap
      // shows.
      std::vector<float> A(static_cast<size_t>(c.M * c.lda), kNaN);
      for (int64_t m = 0; m < c.M; ++m)
        for (int64_t k = 0; k < c.K; ++k) A[m * c.lda + k] = p.a(m, k);
      p.A = A;
      p.lda = c.lda;
      const std::vector<float> plain = packedReference(p, 1, 1, false);
      const std::vector<float> fused = packedReference(p, 1, 1, true);
      for (const SgemmLevel *l : runnableLevels()) {
        std::vector<float> C = p.C;
        kernelOf(*l, mode)(p.M, p.N, p.K, 1, p.A.data(), p.lda, p.B.data(), p.ldb, ws.p, 1,
                           C.data(), p.ldc);
        std::string where;
        EXPECT_TRUE(sameBits(C, l->level == Level::kFma ? fused : plain, &where))
            << l->name << " " << kModeNames[mode] << " M=" << c.M << " K=" << c.K
            << " lda=" << c.lda << ": " << where;
      }
    }
}

TEST(Sgemm, EmptyShapesAndKZero) {
  Workspace ws;
  for (const SgemmLevel *l : runnableLevels()) {
    Problem p = makeProblem(3, 5, 4, NN, 1, false, 0);
    const std::vector<float> before = p.C;
    l->nn(0, 5, 4, 1, p.A.data(), p.lda, p.B.data(), p.ldb, ws.p, 0, p.C.data(), p.ldc);
    l->nn(3, 0, 4, 1, p.A.data(), p.lda, p.B.data(), p.ldb, ws.p, 0, p.C.data(), p.ldc);
    EXPECT_EQ(p.C, before) << l->name;
    // K = 0 scales every row of C by beta, the rows of a second row block too.
    for (int64_t M : {3, 680}) {
      Problem q = makeProblem(M, 5, 4, NN, 1, false, 0);
      const std::vector<float> old = q.C;
      l->nn(M, 5, 0, 1, q.A.data(), q.lda, q.B.data(), q.ldb, ws.p, -2, q.C.data(), q.ldc);
      for (int64_t m = 0; m < M; ++m)
        for (int64_t n = 0; n < 5; ++n)
          ASSERT_EQ(q.C[m * q.ldc + n], -2 * old[m * q.ldc + n]) << l->name << " M=" << M;
    }
  }
}

TEST(Sgemm, MicroKernelsOfEveryLevelAddToTheirTile) {
  for (const SgemmLevel *l : runnableLevels()) {
    for (const auto &k : l->kernels) {
      const int64_t w = k.width;
      for (int64_t kk : {int64_t{1}, int64_t{47}, int64_t{48}}) {
        if (k.fixed_k && kk != k.fixed_k) continue;
        // Row counts that end on each register block (4, 6 and 8 rows) and one pair past.
        for (int64_t rows : {2, 4, 6, 8, 10, 12, 14, 44, 46, 48}) {
          // One float more than a full tile: the canary after the last row written.
          alignas(32) static float A[48 * 48], B[48 * 48], C[48 * 48 + 1], want[48 * 48];
          std::mt19937 rng(static_cast<unsigned>(w * 100 + kk + rows));
          pelora_testing::UniformFloat d(-1, 1);
          for (auto *arr : {A, B, C}) std::generate(arr, arr + 48 * 48, [&] { return d(rng); });
          C[48 * 48] = d(rng);
          for (int64_t r = 0; r < rows; ++r)
            for (int64_t c = 0; c < w; ++c) {
              float s = C[r * w + c];
              for (int64_t q = 0; q < kk; ++q)
                s = l->level == Level::kFma
                        ? std::fma(A[r * kk + q], B[q * w + c], s)
                        : yew_x86_test::productThenSum(A[r * kk + q], B[q * w + c], s);
              want[r * w + c] = s;
            }
          const float canary = C[rows * w];
          k.fn(A, B, C, rows, kk);
          for (int64_t i = 0; i < rows * w; ++i)
            ASSERT_EQ(C[i], want[i]) << l->name << " " << k.name << " kk=" << kk << " at " << i;
          EXPECT_EQ(C[rows * w], canary) << l->name << " " << k.name;
        }
      }
    }
  }
}

// The quadrant product the mode kernels use keeps register blocks across K tiles and may start
// from 0; it must give the bits of one micro-kernel call per K tile. Panels and the C area are
// random everywhere (padding rows and columns included), so any element read or written
// differently, inside or outside the tiles, shows.
TEST(Sgemm, QuadrantWithBlocksAcrossKTilesMatchesThePerTileProduct) {
  using yew_x86::gemm::kHalfPanel;
  struct QuadrantShape {
    int64_t rows, cols, kc;
  };
  std::vector<QuadrantShape> shapes;
  // Each extent at the tile and register-block edges, with the others small but not trivial.
  for (int64_t r : {1, 2, 4, 6, 12, 46, 47, 48, 49, 50, 335, 336})
    shapes.push_back({r, 49, 50});
  for (int64_t c : {1, 8, 9, 16, 24, 32, 40, 41, 47, 48, 49, 335, 336})
    shapes.push_back({50, c, 49});
  for (int64_t kc : {1, 47, 48, 49, 96, 335, 336}) shapes.push_back({49, 41, kc});
  shapes.push_back({336, 336, 336});
  shapes.push_back({335, 47, 335});
  shapes.push_back({47, 335, 1});
  std::vector<float> a(kHalfPanel), b(kHalfPanel), c0(kHalfPanel), want(kHalfPanel),
      got(kHalfPanel);
  // Aligned like the workspace regions (the kernels use aligned stores on C tiles).
  Workspace ws;
  float *A = ws.p, *B = ws.p + kHalfPanel, *C = ws.p + 2 * kHalfPanel;
  std::mt19937 rng(7);
  pelora_testing::UniformFloat d(-1, 1);
  for (const SgemmLevel *l : runnableLevels()) {
    for (const QuadrantShape &q : shapes) {
      for (auto *v : {&a, &b, &c0}) std::generate(v->begin(), v->end(), [&] { return d(rng); });
      std::copy(a.begin(), a.end(), A);
      std::copy(b.begin(), b.end(), B);
      for (bool zero : {false, true}) {
        // Reference: the per-tile product on C as it is, or on C with its tiles cleared where
        // the fused path is to start from 0 (the rest of the area stays as it was).
        std::copy(c0.begin(), c0.end(), C);
        if (zero) {
          using yew_x86::gemm::kTile;
          using yew_x86::gemm::roundUp;
          const int64_t nts = yew_x86::gemm::ceilDiv(q.cols, kTile);
          for (int64_t mt = 0; mt * kTile < q.rows; ++mt)
            for (int64_t nt = 0; nt < nts; ++nt) {
              const int64_t rp = roundUp(std::min(q.rows - mt * kTile, kTile), 2);
              const int64_t w8 = roundUp(std::min(q.cols - nt * kTile, kTile), 8);
              std::fill_n(C + (mt * nts + nt) * yew_x86::gemm::kTileSlot, rp * w8, 0.0f);
            }
        }
        l->quadrant(q.rows, q.cols, q.kc, A, B, C);
        std::copy(C, C + kHalfPanel, want.begin());
        std::copy(c0.begin(), c0.end(), C);
        l->quadrant_fused(q.rows, q.cols, q.kc, A, B, C, zero);
        std::copy(C, C + kHalfPanel, got.begin());
        std::string where;
        EXPECT_TRUE(sameBits(got, want, &where))
            << l->name << " rows=" << q.rows << " cols=" << q.cols << " kc=" << q.kc
            << " zero=" << zero << ": " << where;
      }
      ASSERT_TRUE(std::equal(a.begin(), a.end(), A) && std::equal(b.begin(), b.end(), B))
          << l->name << ": panels changed";
    }
  }
}

TEST(Sgemm, FourModesOfOneLevelAreBitIdentical) {
  Workspace ws;
  const int64_t M = 341, N = 95, K = 390;
  const Problem nn = makeProblem(M, N, K, NN, 5, false, 0);
  for (const SgemmLevel *l : runnableLevels()) {
    std::vector<float> ref = nn.C;
    l->nn(M, N, K, 0.5f, nn.A.data(), nn.lda, nn.B.data(), nn.ldb, ws.p, 1, ref.data(), nn.ldc);
    for (Mode mode : {NT, TN, TT}) {
      // The same operands stored as the mode wants them.
      Problem p = makeProblem(M, N, K, mode, 5, false, 0);
      for (int64_t m = 0; m < M; ++m)
        for (int64_t k = 0; k < K; ++k)
          (transA(mode) ? p.A[k * p.lda + m] : p.A[m * p.lda + k]) = nn.a(m, k);
      for (int64_t k = 0; k < K; ++k)
        for (int64_t n = 0; n < N; ++n)
          (transB(mode) ? p.B[n * p.ldb + k] : p.B[k * p.ldb + n]) = nn.b(k, n);
      std::vector<float> C = nn.C;
      kernelOf(*l, mode)(M, N, K, 0.5f, p.A.data(), p.lda, p.B.data(), p.ldb, ws.p, 1, C.data(),
                         nn.ldc);
      EXPECT_EQ(memcmp(C.data(), ref.data(), C.size() * sizeof(float)), 0)
          << l->name << " " << kModeNames[mode];
    }
  }
}

// Against OpenBLAS: both within 2e-6 K max|a||b| of a double-precision product (OpenBLAS meeting
// the bound shows it is fair), and exactly equal on small integers (every sum exact).
TEST(Sgemm, AgreesWithOpenBlas) {
  openblas_set_num_threads(1);
  Workspace ws;
  const Shape shapes[] = {{1, 1, 1}, {17, 49, 337}, {336, 48, 400}, {673, 15, 49}, {64, 700, 50}};
  for (const Shape &sh : shapes) {
    for (int mode = NN; mode <= TT; ++mode) {
      const Mode md = static_cast<Mode>(mode);
      for (bool integers : {false, true}) {
        const Problem p = makeProblem(sh.M, sh.N, sh.K, md, 11, integers, 0);
        std::vector<float> blas = p.C;
        cblas_sgemm(CblasRowMajor, transA(md) ? CblasTrans : CblasNoTrans,
                    transB(md) ? CblasTrans : CblasNoTrans, static_cast<int>(sh.M),
                    static_cast<int>(sh.N), static_cast<int>(sh.K), 0.5f, p.A.data(),
                    static_cast<int>(p.lda), p.B.data(), static_cast<int>(p.ldb), -2.0f,
                    blas.data(), static_cast<int>(p.ldc));
        double amax = 0, bmax = 0;
        for (int64_t m = 0; m < sh.M; ++m)
          for (int64_t k = 0; k < sh.K; ++k) amax = std::max(amax, std::fabs(double(p.a(m, k))));
        for (int64_t k = 0; k < sh.K; ++k)
          for (int64_t n = 0; n < sh.N; ++n) bmax = std::max(bmax, std::fabs(double(p.b(k, n))));
        const double bound = 2e-6 * static_cast<double>(sh.K) * amax * bmax;
        std::vector<double> exact(p.C.size());
        for (int64_t m = 0; m < sh.M; ++m)
          for (int64_t n = 0; n < sh.N; ++n) {
            double s = 0;
            for (int64_t k = 0; k < sh.K; ++k) s += double(p.a(m, k)) * double(p.b(k, n));
            exact[m * p.ldc + n] = 0.5 * s - 2.0 * double(p.C[m * p.ldc + n]);
          }
        for (const SgemmLevel *l : runnableLevels()) {
          std::vector<float> C = p.C;
          kernelOf(*l, md)(sh.M, sh.N, sh.K, 0.5f, p.A.data(), p.lda, p.B.data(), p.ldb, ws.p,
                           -2.0f, C.data(), p.ldc);
          for (int64_t m = 0; m < sh.M; ++m)
            for (int64_t n = 0; n < sh.N; ++n) {
              const size_t i = static_cast<size_t>(m * p.ldc + n);
              if (integers) {
                ASSERT_EQ(C[i], blas[i]) << l->name << " " << kModeNames[mode];
              } else {
                ASSERT_LE(std::fabs(C[i] - exact[i]), bound) << l->name << " " << kModeNames[mode];
                ASSERT_LE(std::fabs(blas[i] - exact[i]), bound) << "OpenBLAS";
              }
            }
          EXPECT_EQ(C.back(), blas.back()) << "gap of the last row";
        }
      }
    }
  }
}

// The small-M path's order: lanes of eight over whole vector steps, pairwise lane reduction,
// then the scalar remainder; columns beyond the tiles by plain dot products.
std::vector<float> smallMReference(const Problem &p, float alpha, float beta, bool fused) {
  std::vector<float> C = p.C;
  auto update = [&](int64_t m, int64_t n, float s) {
    float &c = C[m * p.ldc + n];
    volatile float as = alpha * s;
    c = beta == 0.0f ? as : as + beta * c;
  };
  for (int64_t m0 = 0; m0 < p.M;) {
    const int64_t rows = p.M - m0 >= 4 ? 4 : p.M - m0;
    // Per group size: vector step in K values and the columns its tiles cover.
    const int64_t step = rows == 4 ? 24 : rows == 1 ? 16 : 8;
    const int64_t tiled = rows == 4 ? p.N - p.N % 2 : rows == 3 ? p.N / 3 * 3
                          : rows == 2 ? p.N - p.N % 4 : p.N - p.N % 32;
    const int64_t kv = p.K / step * step;
    for (int64_t r = 0; r < rows; ++r) {
      const int64_t m = m0 + r;
      for (int64_t n = 0; n < p.N; ++n) {
        float s = 0;
        if (n < tiled) {
          float lane[8] = {};
          for (int64_t k = 0; k < kv; ++k)
            lane[k % 8] = fused ? std::fma(p.a(m, k), p.b(k, n), lane[k % 8])
                                : yew_x86_test::productThenSum(p.a(m, k), p.b(k, n), lane[k % 8]);
          float rem = 0;
          for (int64_t k = kv; k < p.K; ++k) rem = yew_x86_test::productThenSum(p.a(m, k), p.b(k, n), rem);
          s = (lane[0] + lane[1]) + (lane[2] + lane[3]);
          s = s + (lane[4] + lane[5]);
          s = s + (lane[6] + lane[7]);
          s = s + rem;
        } else {
          for (int64_t k = 0; k < p.K; ++k) s = yew_x86_test::productThenSum(p.a(m, k), p.b(k, n), s);
        }
        update(m, n, s);
      }
    }
    m0 += rows;
  }
  return C;
}

TEST(SgemmSmallM, EveryRowCountMatchesTheLaneOrderReference) {
  struct {
    const char *name;
    void (*fn)(int64_t, int64_t, int64_t, float, int64_t, const float *, int64_t, float *,
               int64_t, const float *, float, int64_t, float *);
    bool fused;
    Level level;
  } const variants[] = {{"avx", yew_x86_sgemm_nt_small_m_avx, false, Level::kAvx},
                        {"fma", yew_x86_sgemm_nt_small_m_fma, true, Level::kFma}};
  const Level top = yew_x86_test::supportedLevels().front().level;
  const int64_t sizes[] = {1, 7, 8, 15, 16, 23, 24, 25, 33, 40, 47, 48};
  for (const auto &v : variants) {
    if (v.level > top) continue;
    for (int64_t M = 1; M <= 16; ++M)
      for (int64_t N : sizes)
        for (int64_t K : sizes) {
          const Coefficients co = kCoefficients[(M + N + K) % 12];
          const Problem p = makeProblem(M, N, K, NT, static_cast<unsigned>(M * 1000 + N * 10 + K),
                                        false, co.nan_c && co.beta == 0 ? kNaN : 0);
          std::vector<float> scratch(static_cast<size_t>((K / 8 + 1) * 32), kNaN);
          std::vector<float> C = p.C;
          v.fn(M, N, K, co.alpha, p.lda, p.A.data(), 32, scratch.data(), p.ldb, p.B.data(),
               co.beta, p.ldc, C.data());
          std::string where;
          ASSERT_TRUE(sameBits(C, smallMReference(p, co.alpha, co.beta, v.fused), &where))
              << v.name << " M=" << M << " N=" << N << " K=" << K << ": " << where;
        }
  }
}

TEST(SgemmEntry, NtTakesTheSmallMPathUpToSixteenRows) {
  yew_x86_test::forEachLevel([](Level level) {
    Workspace ws;
    for (int64_t M : {int64_t{16}, int64_t{17}}) {
      const Problem p = makeProblem(M, 41, 67, NT, 3, false, 0);
      std::vector<float> C = p.C;
      yew_x86_sgemm_nt(1, M, 41, 67, 0.5f, p.lda, p.A.data(), p.ldb, p.B.data(), ws.p, 1, p.ldc,
                       C.data());
      const bool small = M <= 16 && level >= Level::kAvx;
      const std::vector<float> want =
          small ? smallMReference(p, 0.5f, 1, level == Level::kFma)
                : packedReference(p, 0.5f, 1, level == Level::kFma);
      std::string where;
      EXPECT_TRUE(sameBits(C, want, &where)) << "M=" << M << ": " << where;
    }
  });
}

// The entry keeps one small-M scratch between calls, replaced only by a larger one: every row
// count over widths with and without column remainders, K growing and shrinking between calls.
TEST(SgemmEntry, SmallMScratchKeptBetweenCallsOfAnyDepth) {
  yew_x86_test::forEachLevel([](Level level) {
    if (level < Level::kAvx) return;
    Workspace ws;
    const int64_t widths[] = {31, 32, 33, 97, 1000};
    const int64_t depths[] = {9, 300, 25};
    for (int64_t M = 1; M <= 16; ++M)
      for (int64_t N : widths) {
        const int64_t K = depths[(M + N) % 3];
        const Coefficients co = kCoefficients[(M + N) % 12];
        const Problem p = makeProblem(M, N, K, NT, static_cast<unsigned>(M * 7 + N), false,
                                      co.nan_c && co.beta == 0 ? kNaN : 0);
        std::vector<float> C = p.C;
        yew_x86_sgemm_nt(1, M, N, K, co.alpha, p.lda, p.A.data(), p.ldb, p.B.data(), ws.p,
                         co.beta, p.ldc, C.data());
        std::string where;
        ASSERT_TRUE(sameBits(C, smallMReference(p, co.alpha, co.beta, level == Level::kFma),
                             &where))
            << "M=" << M << " N=" << N << " K=" << K << ": " << where;
      }
  });
}

TEST(SgemmEntry, EntriesFollowTheFlagsAndComputeNothingWithoutThem) {
  Workspace ws;
  yew_x86_test::forEachLevel([&](Level level) {
    for (int mode = NN; mode <= TT; ++mode) {
      const Problem p = makeProblem(37, 29, 53, static_cast<Mode>(mode), 9, false, 0);
      std::vector<float> C = p.C;
      decltype(&yew_x86_sgemm) entry[] = {yew_x86_sgemm, yew_x86_sgemm_nt, yew_x86_sgemm_tn,
                                          yew_x86_sgemm_tt};
      entry[mode](4, 37, 29, 53, -1, p.lda, p.A.data(), p.ldb, p.B.data(), ws.p, 0, p.ldc,
                  C.data());
      std::string where;
      EXPECT_TRUE(sameBits(C, packedReference(p, -1, 0, level == Level::kFma), &where))
          << kModeNames[mode] << ": " << where;
    }
  });
  yew_x86_set_isa_flags(0);
  const Problem p = makeProblem(5, 6, 7, NN, 2, false, 0);
  std::vector<float> C = p.C;
  yew_x86_sgemm(1, 5, 6, 7, 1, p.lda, p.A.data(), p.ldb, p.B.data(), ws.p, 0, p.ldc, C.data());
  yew_x86_sgemm_nt(1, 5, 6, 7, 1, p.lda, p.A.data(), p.ldb, p.B.data(), ws.p, 0, p.ldc, C.data());
  std::vector<float> y(5, 3.0f), x(6, 1.0f);
  yew_x86_sgemv(nullptr, 5, 6, 1, p.A.data(), x.data(), 0, y.data());
  EXPECT_EQ(C, p.C);
  EXPECT_EQ(y, std::vector<float>(5, 3.0f));
}

TEST(SgemmEntry, WorkspaceQueriesIn64Bits) {
  struct {
    int threads;
    int64_t bytes;
  } const cases[] = {{0, 3612672}, {1, 3612672}, {-3, 3612672}, {2, 7225344},
                     {2377, int64_t{2377} * 3612672}, {2378, int64_t{2378} * 3612672}};
  for (const auto &c : cases) {
    EXPECT_EQ(yew_x86_sgemm_workspace_size(c.threads, 5, 5, 5), c.bytes) << c.threads;
    EXPECT_EQ(yew_x86_sgemm_nt_workspace_size(c.threads, 5, 5, 5), c.bytes);
    EXPECT_EQ(yew_x86_sgemm_tn_workspace_size(c.threads, 5, 5, 5), c.bytes);
    EXPECT_EQ(yew_x86_sgemm_tt_workspace_size(c.threads, 5, 5, 5), c.bytes);
  }
  EXPECT_EQ(yew_x86_dgemm_workspace_size(4, 5, 5, 5), 0);
}

TEST(GemmSteps, DoubleGemmBiasStepsAndPanelsMatchPlainLoops) {
  const size_t M = 7, N = 5, K = 9, ld = 11;
  std::vector<double> A(ld * ld), B(ld * ld);
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> d(-1, 1);
  for (auto &v : A) v = d(rng);
  for (auto &v : B) v = d(rng);
  decltype(&yew_x86_dgemm) entries[] = {yew_x86_dgemm, yew_x86_dgemm_nt, yew_x86_dgemm_tn,
                                        yew_x86_dgemm_tt};
  for (int mode = NN; mode <= TT; ++mode)
    for (double beta : {0.0, 1.5}) {
      std::vector<double> C(M * ld, beta == 0 ? std::nan("") : 2.0);
      entries[mode](1, M, N, K, 0.5, ld, A.data(), ld, B.data(), nullptr, beta, ld, C.data());
      for (size_t i = 0; i < M; ++i)
        for (size_t j = 0; j < N; ++j) {
          double s = 0;
          for (size_t k = 0; k < K; ++k)
            s += (transA(Mode(mode)) ? A[k * ld + i] : A[i * ld + k]) *
                 (transB(Mode(mode)) ? B[j * ld + k] : B[k * ld + j]);
          EXPECT_EQ(C[i * ld + j], beta == 0 ? s * 0.5 : s * 0.5 + beta * 2.0) << mode;
        }
    }

  std::vector<float> C(3 * 6, kNaN);
  const float bias[] = {1, 2, 3, 4, 5};
  yew_x86_gemm_add_row_bias(nullptr, 3, 5, 6, 2, bias, 0, C.data());
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = 0; j < 5; ++j) EXPECT_EQ(C[i * 6 + j], 2 * bias[i]);
    EXPECT_TRUE(std::isnan(C[i * 6 + 5])) << "gap";
  }
  yew_x86_gemm_add_col_bias(nullptr, 3, 5, 6, 1, bias, 1, C.data());
  EXPECT_EQ(C[1 * 6 + 4], 2 * bias[1] + bias[4]);
  yew_x86_gemm_sub_col_vec(nullptr, 3, 5, 6, 1, bias, -1, C.data());
  EXPECT_EQ(C[2 * 6 + 3], -(2 * bias[2] + bias[3]) - bias[3]);
  std::vector<double> D(4, std::nan(""));
  const double dbias[] = {1, 2};
  yew_x86_dgemm_add_col_bias(nullptr, 2, 2, 2, 3, dbias, 0, D.data());
  EXPECT_EQ(D, (std::vector<double>{3, 6, 3, 6}));

  // Panels: C += A B for the widths that exist; other widths do nothing.
  std::vector<float> pa(5 * 48), pb(48 * 48), pc(5 * 48);
  pelora_testing::UniformFloat f(-1, 1);
  for (auto *v : {&pa, &pb, &pc})
    for (auto &x : *v) x = f(rng);
  for (size_t width : {8, 16, 24, 32, 40, 48, 12})
    for (size_t depth : {7, 48}) {
      std::vector<float> c = pc, want = pc;
      if (width % 8 == 0)
        for (size_t r = 0; r < 5; ++r)
          for (size_t j = 0; j < width; ++j)
            for (size_t k = 0; k < depth; ++k)
              want[r * width + j] = yew_x86_test::productThenSum(pa[r * depth + k],
                                                                 pb[k * width + j], want[r * width + j]);
      yew_x86_sgemm_panel(pa.data(), pb.data(), c.data(), 5, width, depth);
      EXPECT_EQ(c, want) << width << "x" << depth;
    }
}

TEST(GemmSteps, MatrixVectorProductsAtEveryLevel) {
  const size_t M = 13, N = 29;
  std::vector<float> A(M * N), x(N), xt(M);
  std::mt19937 rng(8);
  pelora_testing::UniformFloat d(-1, 1);
  for (auto *v : {&A, &x, &xt})
    for (auto &e : *v) e = d(rng);
  yew_x86_test::forEachLevel([&](Level level) {
    const bool fused = level == Level::kFma;
    // y = alpha A x + beta y: eight lanes per row, lanes summed in order, then the tail.
    std::vector<float> y(M, 0.25f), want(M);
    for (size_t i = 0; i < M; ++i) {
      float lane[8] = {};
      for (size_t j = 0; j < N - N % 8; ++j)
        lane[j % 8] = fused ? std::fma(A[i * N + j], x[j], lane[j % 8])
                            : yew_x86_test::productThenSum(A[i * N + j], x[j], lane[j % 8]);
      float s = lane[0];
      for (int l = 1; l < 8; ++l) s = s + lane[l];
      for (size_t j = N - N % 8; j < N; ++j) s = yew_x86_test::productThenSum(A[i * N + j], x[j], s);
      volatile float as = 1.5f * s;
      want[i] = as + -0.5f * 0.25f;
    }
    yew_x86_sgemv(nullptr, M, N, 1.5f, A.data(), x.data(), -0.5f, y.data());
    EXPECT_EQ(y, want);
    // y = alpha A^T x + beta y.
    std::vector<float> yt(N, 0.25f), want_t(N);
    for (size_t j = 0; j < N; ++j) {
      float s = 0;
      for (size_t i = 0; i < M; ++i)
        s = fused ? std::fma(xt[i], A[i * N + j], s) : yew_x86_test::productThenSum(xt[i], A[i * N + j], s);
      volatile float as = 1.5f * s;
      want_t[j] = as + -0.5f * 0.25f;
    }
    yew_x86_sgemv_t(nullptr, M, N, 1.5f, A.data(), xt.data(), -0.5f, yt.data());
    EXPECT_EQ(yt, want_t);
  });
  // Doubles: plain ordered sums; beta 0 does not read y in dgemv.
  std::vector<double> dA = {1, 2, 3, 4, 5, 6}, dx = {1, -1, 2}, dy(2, std::nan(""));
  yew_x86_dgemv(nullptr, 2, 3, 2, dA.data(), dx.data(), 0, dy.data());
  EXPECT_EQ(dy, (std::vector<double>{10, 22}));
  std::vector<double> dxt = {1, -1}, dyt(3, 1.0);
  yew_x86_dgemv_t(nullptr, 2, 3, 2, dA.data(), dxt.data(), 1, dyt.data());
  EXPECT_EQ(dyt, (std::vector<double>{-5, -5, -5}));
}

}  // namespace
