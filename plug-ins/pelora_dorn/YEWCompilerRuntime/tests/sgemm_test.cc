// The generated single-precision GEMM: every micro-kernel of the table, the blocked driver of
// both levels and the few-rows path against ordered references over a table of shapes with
// their tails, the operator library's paths bit for bit, and OpenBLAS and a double reference
// within rounding.
#include <cblas.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "gemm/rowdot_kernels.h"
#include "generated_test_support.h"
#include "reference/gemm_reference.h"
#include "testing/sanitizers.h"
#include "yew/common/aligned_memory.h"
#include "yew/generated/gemm.h"
#include "yew_x86.h"

// The failed-allocation cases need requests that cannot be had to come back null.
PELORA_TEST_ALLOCATIONS_MAY_FAIL()

namespace {

using namespace yew_gen_test;



using SgemmFn = decltype(&gen::sgemm_fma);

struct Level {
  const char *name;
  SgemmFn fn;
  bool fma;
  int64_t workspace;
};
std::vector<Level> levels() {
  std::vector<Level> v = {{"sse", gen::sgemm_sse, false, gen::sgemm_workspace_bytes_sse()}};
  if (hasFma()) v.push_back({"fma", gen::sgemm_fma, true, gen::sgemm_workspace_bytes_fma()});
  return v;
}

struct Workspace {
  explicit Workspace(int64_t bytes) : p(yew::common::alignedAlloc(bytes, 64)) {
    memset(p, 0x7f, bytes);  // NaN-like garbage: nothing may depend on the old contents
  }
  ~Workspace() { yew::common::alignedFree(p); }
  void *p;
};

// A stored matrix of rows x cols at leading dimension ld, ending exactly at a guard page.
struct Matrix {
  Matrix(int rows, int cols, int ld, unsigned seed, bool integers = false)
      : rows(rows), cols(cols), ld(ld),
        buf(rows > 0 && cols > 0 ? static_cast<size_t>(rows - 1) * ld + cols : 1) {
    if (!integers) {
      const std::vector<float> values = randomFloats(buf.size(), seed);
      std::copy(values.begin(), values.end(), buf.data());
      return;
    }
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> small(-3, 3);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<float>(small(gen));
  }
  int rows, cols, ld;
  GuardedBuffer<float> buf;
};

// C with gaps: the gap values and the canaries must survive.
constexpr float kGap = -1234.5f;
struct Output {
  Output(int rows, int cols, int ld, unsigned seed)
      : rows(rows), cols(cols), ld(ld), buf(rows > 0 && cols > 0 ? static_cast<size_t>(rows - 1) * ld + cols : 1) {
    std::mt19937 gen(seed);
    pelora_testing::UniformFloat u(-1.0f, 1.0f);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = (i % ld) < static_cast<size_t>(cols) ? u(gen) : kGap;
  }
  std::vector<float> copy() const { return std::vector<float>(buf.data(), buf.data() + buf.size()); }
  bool gapsIntact() const {
    for (size_t i = 0; i < buf.size(); ++i)
      if ((i % ld) >= static_cast<size_t>(cols) && buf.data()[i] != kGap) return false;
    return buf.canariesIntact();
  }
  int rows, cols, ld;
  GuardedBuffer<float> buf;
};

struct Shape {
  int M, N, K;
};

// Every value of the size table in each dimension, the depth blocks' edges, and the blocks'
// full, partial and one-past cases together.
std::vector<Shape> shapeTable() {
  const int sizes[] = {1, 3, 7, 8, 9, 23, 24, 25, 287, 288, 289, 577};
  std::vector<Shape> v;
  for (int s : sizes) {
    v.push_back({s, 25, 49});
    v.push_back({9, s, 65});
    v.push_back({23, 24, s});
  }
  for (int k : {47, 48, 49, 63, 64, 65}) v.push_back({7, 9, k});
  v.push_back({289, 289, 65});  // full blocks, row and column remainders of 1, depth tail 1
  v.push_back({288, 288, 128});  // full blocks only, two depth blocks
  v.push_back({577, 300, 49});
  return v;
}

const char *const kPairs[4][2] = {{"N", "N"}, {"N", "T"}, {"T", "N"}, {"T", "T"}};

void expectSame(const std::vector<float> &want, const Output &got, const std::string &what) {
  ASSERT_TRUE(got.gapsIntact()) << what;
  for (size_t i = 0; i < want.size(); ++i)
    if (!sameValue(want[i], got.buf.data()[i])) {
      FAIL() << what << " at " << i << " (row " << i / got.ld << ", column " << i % got.ld
             << "): " << got.buf.data()[i] << " where " << want[i];
    }
}

// One call of a level against the reference that its path follows.
void checkCall(const Level &lv, const char *ta, const char *tb, Shape s, float alpha, float beta,
               unsigned seed) {
  const int ar = ta[0] == 'N' ? s.M : s.K, ac = ta[0] == 'N' ? s.K : s.M;
  const int br = tb[0] == 'N' ? s.K : s.N, bc = tb[0] == 'N' ? s.N : s.K;
  Matrix A(ar, ac, ac + 3, seed), B(br, bc, bc + 1, seed + 1);
  Output C(s.M, s.N, s.N + 5, seed + 2);
  std::vector<float> want = C.copy();
  yew_ref::Gemm g{ta[0], tb[0], s.M, s.N, s.K, alpha, A.ld, A.buf.data(), B.ld, B.buf.data(),
                  beta, C.ld, want.data()};
  const bool few = lv.fma && ta[0] == 'N' && tb[0] == 'T' && s.M < 8;
  if (few)
    yew_ref::fewRowsSgemm(g);
  else
    yew_ref::blockedSgemm(g, lv.fma);
  Workspace ws(lv.workspace);
  lv.fn(ta, tb, &s.M, &s.N, &s.K, &alpha, &A.ld, A.buf.data(), &B.ld, B.buf.data(), &beta, &C.ld,
        C.buf.data(), ws.p);
  expectSame(want, C,
             std::string(lv.name) + " " + ta + tb + " M " + std::to_string(s.M) + " N " +
                 std::to_string(s.N) + " K " + std::to_string(s.K) + " alpha " +
                 std::to_string(alpha) + " beta " + std::to_string(beta));
}

TEST(GeneratedSgemm, MicroKernelsOfTheTableFollowTheOrderedChain) {
  for (int i = 0; i < gen::kSgemmKernelRowCount; ++i) {
    const gen::SgemmKernelRow &row = gen::kSgemmKernelRows[i];
    const bool fma = std::string(row.level) == "fma";
    if (fma && !hasFma()) continue;
    for (int kc : {1, 7, fma ? 64 : 48, fma ? 63 : 47}) {
      const std::vector<float> a = yew_x86_test::randomFloats(static_cast<size_t>(kc) * 288, 1 + i);
      const std::vector<float> b = yew_x86_test::randomFloats(static_cast<size_t>(kc) * 288, 2 + i);
      std::vector<float> acc = yew_x86_test::randomFloats(288 * 288, 3 + i), want = acc;
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 32; ++c) {
          if (r >= row.rows || c >= row.cols) continue;
          float &s = want[r * 288 + c];
          for (int k = 0; k < kc; ++k)
            s = fma ? yew_ref::fmaOrder(a[k * 288 + r], b[k * 288 + c], s)
                    : yew_ref::productThenSum(a[k * 288 + r], b[k * 288 + c], s);
        }
      row.fn(&kc, a.data(), b.data(), acc.data());
      for (size_t e = 0; e < acc.size(); ++e) {
        ASSERT_TRUE(sameValue(want[e], acc[e]))
            << row.level << " " << row.rows << "x" << row.cols << " kc " << kc << " at " << e;
      }
    }
  }
}

TEST(GeneratedSgemm, BothLevelsEqualTheirReferencesOverTheShapeTable) {
  unsigned seed = 10;
  for (const Level &lv : levels())
    for (const Shape &s : shapeTable())
      for (const auto &pair : kPairs) {
        const float alpha = (seed % 3) ? 1.0f : -0.75f, beta = (seed % 2) ? 0.0f : 0.5f;
        checkCall(lv, pair[0], pair[1], s, alpha, beta, seed++);
        if (HasFatalFailure()) return;
      }
}

// With beta 0 the sums stay in C between depth blocks of up to 256 and the panels hold slivers
// of 4 (SSE 3) rows and 24 (SSE 12) columns in 288-column blocks: each edge as an exact fit and
// one past, against the same ordered reference.
TEST(GeneratedSgemm, BetaZeroPathMatchesTheReferenceAtItsBlockEdges) {
  const Shape rows[] = {
      {4, 24, 256},  // one row quad, one sliver, one depth block: exact fit
      {5, 25, 257},  // one past each: a single row, a 1-column sliver, two depth blocks
      {3, 12, 1},    {2, 8, 8},    {1, 9, 9}, {6, 17, 512},  // rows, vectors, two full blocks
      {7, 288, 33},                                          // one whole column block
      {9, 289, 40},  // one past it: a second block of one column
      {13, 47, 513}, {8, 577, 16},
  };
  const float alphas[] = {1.0f, -0.75f};
  const float betas[] = {0.0f, -0.0f};
  unsigned seed = 300;
  for (const Level &lv : levels())
    for (const Shape &s : rows)
      for (const auto &pair : kPairs)
        for (float alpha : alphas) {
          checkCall(lv, pair[0], pair[1], s, alpha, betas[seed % 2], seed);
          ++seed;
          if (HasFatalFailure()) return;
        }
}

TEST(GeneratedSgemm, WriteBackRulesOfFullAndPartialBlocks) {
  const float nan = std::nanf(""), inf = INFINITY;
  struct Row {
    Shape s;
    float alpha, beta;
  };
  // 288 x 288 blocks take the exact copy and (FMA) the fused last case; 289 adds partial ones.
  const Row rows[] = {{{288, 288, 64}, 1.0f, 0.0f},   {{288, 288, 64}, 0.5f, 0.0f},
                      {{289, 289, 65}, 0.5f, -2.0f},  {{288, 288, 48}, 1.5f, 0.25f},
                      {{9, 25, 0}, 2.0f, 0.5f},       {{9, 25, 0}, 2.0f, 0.0f},
                      {{9, 25, 65}, nan, 0.0f},       {{9, 25, 65}, 1.0f, nan},
                      {{9, 25, 65}, inf, 1.0f},       {{7, 13, 49}, 1.0f, nan}};
  unsigned seed = 500;
  for (const Level &lv : levels())
    for (const Row &r : rows)
      for (const auto &pair : kPairs) {
        checkCall(lv, pair[0], pair[1], r.s, r.alpha, r.beta, seed++);
        if (HasFatalFailure()) return;
      }
}

TEST(GeneratedSgemm, BetaZeroNeverReadsC) {
  for (const Level &lv : levels())
    for (Shape s : {Shape{5, 7, 9}, Shape{289, 30, 65}}) {
      Matrix A(s.M, s.K, s.K, 1), B(s.N, s.K, s.K, 2);
      std::vector<float> C(static_cast<size_t>(s.M) * s.N, std::nanf(""));
      const float alpha = 1.0f, beta = 0.0f;
      Workspace ws(lv.workspace);
      lv.fn("N", "T", &s.M, &s.N, &s.K, &alpha, &s.K, A.buf.data(), &s.K, B.buf.data(), &beta,
            &s.N, C.data(), ws.p);
      for (float c : C) ASSERT_FALSE(std::isnan(c)) << lv.name << " M " << s.M;
    }
}

// "N"/"T" with M below 8 takes the few-rows path at the FMA level (only "T" exactly; "t" and
// "n" count as other flags), M 8 the blocked path. checkCall picks the reference by that rule.
TEST(GeneratedSgemm, FewRowsPathOfTheFmaLevel) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  const Level lv = levels().back();
  unsigned seed = 900;
  const int Ns[] = {1, 2, 3, 4, 5, 6, 7, 8, 31, 32, 33, 65};
  const int Ks[] = {0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 47, 48, 49, 300};
  for (int M = 1; M <= 8; ++M)
    for (int N : Ns)
      for (int K : Ks) {
        checkCall(lv, "N", "T", {M, N, K}, (seed % 4) ? 1.0f : 1.5f, (seed % 3) ? 0.0f : -0.5f,
                  seed);
        ++seed;
        if (HasFatalFailure()) return;
      }
  // "t" with M 7 is blocked; so is "n" for A (stored transposed).
  checkCall(lv, "N", "t", {7, 33, 65}, 1.0f, 0.0f, 1);
  checkCall(lv, "n", "T", {7, 33, 65}, 1.0f, 0.0f, 2);
  checkCall(lv, "N", "T", {5, 9, 24}, 1.0f, std::nanf(""), 3);
}

// A scratch buffer that cannot be had leaves C as it was: K of 2^30 asks for 16 GiB, in a child
// allowed 512 MB more address space than it has. Reading A's 2^30 values would fault.
TEST(GeneratedSgemm, FewRowsPathWithoutScratchLeavesCUnchanged) {
  if (!hasFma()) GTEST_SKIP() << "no FMA on this processor";
  yew_gen_test::expectCappedChildSucceeds(size_t{512} << 20, [] {}, [] {
    float a[8] = {1}, b[8] = {1}, c[2] = {42.0f, 43.0f};
    gen::sgemm_nt_small_fma(2, 1, 1 << 30, 1.0f, 1 << 30, a, 1 << 30, b, nullptr, 0.0f, 1, c);
    return c[0] == 42.0f && c[1] == 43.0f ? 0 : 1;
  });
}

// One template serves the operator library's small-M path and this one: bit for bit the same.
TEST(GeneratedSgemm, FewRowsPathIsTheOperatorLibrarysSmallMPath) {
  if (!hasFma() || !(yew_x86_get_cpu_info()->isa_flags & 0x100))
    GTEST_SKIP() << "no FMA on this processor";
  unsigned seed = 40;
  for (int M = 1; M <= 7; ++M)
    for (int N : {1, 7, 33, 100})
      for (int K : {5, 23, 24, 64, 333}) {
        const int lda = K + 2, ldb = K + 1, ldc = N + 3;
        Matrix A(M, K, lda, seed++), B(N, K, ldb, seed++);
        Output C(M, N, ldc, seed++);
        std::vector<float> lib = C.copy();
        std::vector<float> scratch((K / 8 + 1) * 32 + 16);
        float *s = reinterpret_cast<float *>((reinterpret_cast<uintptr_t>(scratch.data()) + 63) & ~uintptr_t{63});
        yew_x86_sgemm_nt_small_m_fma(M, N, K, 0.75f, lda, A.buf.data(), 32, s, ldb, B.buf.data(),
                                     0.5f, ldc, lib.data());
        gen::sgemm_nt_small_fma(M, N, K, 0.75f, lda, A.buf.data(), ldb, B.buf.data(), nullptr,
                                0.5f, ldc, C.buf.data());
        expectSame(lib, C, "M " + std::to_string(M) + " N " + std::to_string(N) + " K " + std::to_string(K));
        if (HasFatalFailure()) return;
      }
}

// The operator library blocks and packs otherwise, but each element is the same k-ordered fused
// chain from +0, so with alpha 1 and beta 0 the two agree bit for bit.
TEST(GeneratedSgemm, BlockedFmaLevelAgreesWithTheOperatorLibrary) {
  if (!hasFma() || !(yew_x86_get_cpu_info()->isa_flags & 0x100))
    GTEST_SKIP() << "no FMA on this processor";
  const Level lv = levels().back();
  for (Shape s : {Shape{9, 25, 65}, Shape{289, 289, 65}, Shape{30, 300, 129}, Shape{64, 17, 1000}}) {
    Matrix A(s.M, s.K, s.K, 7), B(s.K, s.N, s.N, 8);
    std::vector<float> lib(static_cast<size_t>(s.M) * s.N), ours(lib.size());
    std::vector<float> lws(yew_x86_sgemm_workspace_size(1, s.M, s.N, s.K) / 4 + 8);
    float *lw = reinterpret_cast<float *>((reinterpret_cast<uintptr_t>(lws.data()) + 31) & ~uintptr_t{31});
    yew_x86_sgemm(1, s.M, s.N, s.K, 1.0f, s.K, A.buf.data(), s.N, B.buf.data(), lw, 0.0f, s.N,
                  lib.data());
    const float one = 1.0f, zero = 0.0f;
    Workspace ws(lv.workspace);
    lv.fn("N", "N", &s.M, &s.N, &s.K, &one, &s.K, A.buf.data(), &s.N, B.buf.data(), &zero, &s.N,
          ours.data(), ws.p);
    for (size_t i = 0; i < lib.size(); ++i) {
      ASSERT_TRUE(sameValue(lib[i], ours[i])) << "M " << s.M << " N " << s.N << " K " << s.K << " at " << i;
    }
  }
}

// Within 2e-6 K max|a||b| of the product in double precision, as OpenBLAS is; small integers
// are exact in both, so there the results are equal.
TEST(GeneratedSgemm, AgreesWithOpenBlasAndADoubleReference) {
  openblas_set_num_threads(1);
  for (const Level &lv : levels())
    for (bool integers : {false, true})
      for (Shape s : {Shape{7, 33, 300}, Shape{100, 301, 129}, Shape{300, 40, 577}})
        for (const auto &pair : kPairs) {
          const char *ta = pair[0], *tb = pair[1];
          const int ar = ta[0] == 'N' ? s.M : s.K, ac = ta[0] == 'N' ? s.K : s.M;
          const int br = tb[0] == 'N' ? s.K : s.N, bc = tb[0] == 'N' ? s.N : s.K;
          Matrix A(ar, ac, ac, 11, integers), B(br, bc, bc, 12, integers);
          std::vector<float> ours(static_cast<size_t>(s.M) * s.N), blas(ours.size());
          const float one = 1.0f, zero = 0.0f;
          Workspace ws(lv.workspace);
          lv.fn(ta, tb, &s.M, &s.N, &s.K, &one, &A.ld, A.buf.data(), &B.ld, B.buf.data(), &zero,
                &s.N, ours.data(), ws.p);
          cblas_sgemm(CblasRowMajor, ta[0] == 'N' ? CblasNoTrans : CblasTrans,
                      tb[0] == 'N' ? CblasNoTrans : CblasTrans, s.M, s.N, s.K, 1.0f, A.buf.data(),
                      A.ld, B.buf.data(), B.ld, 0.0f, blas.data(), s.N);
          yew_ref::Gemm g{ta[0], tb[0], s.M, s.N, s.K, 1.0f, A.ld, A.buf.data(), B.ld,
                          B.buf.data(), 0.0f, s.N, nullptr};
          const std::vector<double> exact = yew_ref::doubleGemm(g);
          const double maxab = integers ? 9.0 : 1.0, tol = 2e-6 * s.K * maxab;
          for (size_t i = 0; i < ours.size(); ++i) {
            if (integers) {
              ASSERT_EQ(ours[i], blas[i]) << lv.name << " " << ta << tb << " at " << i;
            } else {
              ASSERT_NEAR(ours[i], exact[i], tol) << lv.name << " " << ta << tb << " at " << i;
              ASSERT_NEAR(blas[i], exact[i], tol) << "OpenBLAS " << ta << tb << " at " << i;
            }
          }
        }
}

TEST(GeneratedSgemm, BatchedFormRunsEachItemAndTheTopLevelComputesNothing) {
  for (const Level &lv : levels()) {
    const auto batch = lv.fma ? gen::sgemm_batch_fma : gen::sgemm_batch_sse;
    const int M = 5, N = 30, K = 70, count = 3;
    std::vector<Matrix *> As, Bs;
    std::vector<Output *> Cs;
    std::vector<const float *> a, b;
    std::vector<float *> c;
    std::vector<std::vector<float>> want;
    for (int i = 0; i < count; ++i) {
      As.push_back(new Matrix(M, K, K, 100 + i));
      Bs.push_back(new Matrix(N, K, K, 200 + i));
      Cs.push_back(new Output(M, N, N, 300 + i));
      a.push_back(As.back()->buf.data());
      b.push_back(Bs.back()->buf.data());
      c.push_back(Cs.back()->buf.data());
      want.push_back(Cs.back()->copy());
      yew_ref::Gemm g{'N', 'T', M, N, K, 1.0f, K, a.back(), K, b.back(), 0.25f, N, want.back().data()};
      if (lv.fma)
        yew_ref::fewRowsSgemm(g);
      else
        yew_ref::blockedSgemm(g, false);
    }
    const float alpha = 1.0f, beta = 0.25f;
    Workspace ws(lv.workspace);
    const int zero = 0, minus = -1;
    const std::vector<float> before = Cs[0]->copy();
    batch("N", "T", &M, &N, &K, &zero, &alpha, &K, a.data(), &K, b.data(), &beta, &N, c.data(), ws.p);
    batch("N", "T", &M, &N, &K, &minus, &alpha, &K, a.data(), &K, b.data(), &beta, &N, c.data(), ws.p);
    expectSame(before, *Cs[0], std::string(lv.name) + " empty batch");
    batch("N", "T", &M, &N, &K, &count, &alpha, &K, a.data(), &K, b.data(), &beta, &N, c.data(), ws.p);
    for (int i = 0; i < count; ++i) expectSame(want[i], *Cs[i], std::string(lv.name) + " item " + std::to_string(i));
    // The 0x1000 level: C keeps its contents.
    const std::vector<float> kept = Cs[1]->copy();
    gen::sgemm_isa4096("N", "T", &M, &N, &K, &alpha, &K, a[1], &K, b[1], &beta, &N, c[1], ws.p);
    gen::sgemm_batch_isa4096("N", "T", &M, &N, &K, &count, &alpha, &K, a.data(), &K, b.data(), &beta, &N, c.data(), ws.p);
    expectSame(kept, *Cs[1], "isa4096");
    for (int i = 0; i < count; ++i) {
      delete As[i];
      delete Bs[i];
      delete Cs[i];
    }
  }
}

TEST(GeneratedSgemm, SizeQueries) {
  EXPECT_EQ(gen::sgemm_workspace_bytes_sse(), 442368);
  EXPECT_EQ(gen::sgemm_workspace_bytes_fma(), 479232);
  EXPECT_EQ(gen::sgemm_pack_a_floats_sse(), 0x3600);
  EXPECT_EQ(gen::sgemm_pack_b_floats_fma(), 0x4800);
  EXPECT_EQ(gen::gemm_workspace_bytes_isa4096("N", "T"), 230400);
  EXPECT_EQ(gen::gemm_workspace_bytes_isa4096("P", "N"), 230400 - 0x12000);
  struct Row {
    int rows, depth;
    int64_t bytes;
  };
  // Exact fit and one past for both roundings, and a size whose 32-bit rounding would wrap.
  const Row rows[] = {{144, 128, 144 * 128 * 4}, {145, 128, 288 * 128 * 4},
                      {144, 129, 144 * 256 * 4}, {1, 1, 144 * 128 * 4},
                      {0, 0, 0},                 {INT32_MAX, 1, int64_t{(INT32_MAX + int64_t{143}) / 144 * 144} * 128 * 4}};
  for (const Row &r : rows) {
    EXPECT_EQ(gen::sgemm_packed_bytes_isa4096(&r.rows, &r.depth), r.bytes) << r.rows << " x " << r.depth;
  }
}

}  // namespace
