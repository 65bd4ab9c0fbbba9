// Fully connected and matrix multiply against numpy in float64 over M 1, 4, 16, 17, N 1, 10,
// 1000 and K 1, 9, 2048 (every MatMul mode, batch broadcast either way), the gradients against
// torch autograd.
#include <cmath>
#include <vector>

#include "matrix_test_support.h"
#include "x86_test_support.h"

namespace fc_matmul_test {

using matrix_test::desc;
using matrix_test::gen;
using matrix_test::reference;

using yew_x86_test::kF32;
using yew_x86_test::kF64;

// Products of K terms in [-1, 1]: relative 1e-5 x sqrt(K) (1e-12 x sqrt(K) in double) with a
// floor of sqrt(K) / 4, the typical size of such a sum.
double productTol(bool dbl, int64_t K) { return (dbl ? 1e-12 : 1e-5) * std::sqrt(double(K)); }
// At K = 9 the floor is 0.75 and the float tolerance 3e-5.
double productFloor(int64_t K) { return std::sqrt(double(K)) / 4; }

// The reference case carries the expected product with bias in arrays[0] but not the inputs, so
// these are generated again from the seed in head[3]. They match only while gen and the seed
// arithmetic here agree with what produced the reference.
template <class T>
void fcCase(const matrix_test::RefCase &c, T alpha, T beta) {
  const int64_t M = c.head[0], N = c.head[1], K = c.head[2], seed = c.head[3];
  const std::vector<float> xf = gen(3 * seed, M * K), wf = gen(3 * seed + 1, N * K),
                           bf = gen(3 * seed + 2, N), old = gen(99, M * N);
  // Values are drawn as float and widened to T, so the double run multiplies the same numbers as
  // the float run.
  const std::vector<T> X(xf.begin(), xf.end()), W(wf.begin(), wf.end()), b(bf.begin(), bf.end());
  // Y starts from old values, and old itself is kept because the forward call overwrites Y and the
  // blend below still needs them.
  std::vector<T> Y(old.begin(), old.end());
  const int type = sizeof(T) == 8 ? kF64 : kF32;
  const auto x = desc(type, {K, M}), w = desc(type, {K, N}), y = desc(type, {N, M});
  ASSERT_EQ(yew_x86_fc_check(&x, &w, &y), 0);
  yew_x86_context ctx{1};
  // Starts nonzero, so a size of 0 below can only have been written by the query.
  uint64_t bytes = 12345;
  ASSERT_EQ(yew_x86_fc_workspace_size(&ctx, &x, &w, &y, &bytes), 0);
  // The extra 64 bytes keep the vector non-empty, but a queried size of 0 still passes nullptr,
  // which checks that the call runs without scratch.
  std::vector<char> ws(bytes + 64);
  ASSERT_EQ(yew_x86_fc_forward(&ctx, &alpha, &x, X.data(), &w, W.data(), b.data(), &beta, &y,
                               Y.data(), bytes ? ws.data() : nullptr),
            0);
  std::vector<double> want = c.arrays[0];
  // The reference value already includes the bias, so alpha scales both. With alpha -1.5 and beta
  // 0.25, a reference of 2 over an old 0.4 becomes -3 + 0.1 = -2.9.
  for (size_t i = 0; i < want.size(); ++i) want[i] = alpha * want[i] + beta * double(old[i]);
  // The floor grows with the size of alpha, which may be negative, and the added 1 leaves room for
  // the bias and old output. K = 9 with alpha 2 gives 0.75 * 2 + 1 = 2.5.
  matrix_test::expectNear(Y.data(), want, productTol(sizeof(T) == 8, K),
                          productFloor(K) * std::fabs(double(alpha)) + 1, "fc");
}

TEST(FullyConnected, ForwardMatchesNumpy) {
  for (const auto &c : reference("fc")) {
    SCOPED_TRACE(matrix_test::headName(c));
    fcCase<float>(c, 1.0f, 0.0f);
    // The limit is on N * K: 10 * 2048 = 20480 still runs in double, 1000 * 2048 does not.
    if (c.head[1] * c.head[2] <= 100000) fcCase<double>(c, 1.0, 0.0);  // plain loops in double
    if (c.head[2] <= 9) {  // the blend: alpha scales product and bias, beta the old output
      fcCase<float>(c, 2.0f, 0.5f);
      fcCase<double>(c, -1.5, 0.25);
    }
    // A failed ASSERT inside fcCase only leaves fcCase, so the loop has to look for it and stop
    // here.
    if (HasFatalFailure()) return;
  }
}

// The small-M and packed product paths differ by level: the small shapes at each one.
TEST(FullyConnected, ForwardAtEveryLevel) {
  const yew_x86_test::ScopedIsaFlags keep;
  yew_x86_test::forEachLevel([](yew_x86::Level) {
    for (const auto &c : reference("fc"))
      if (c.head[1] <= 10 && c.head[2] <= 9) fcCase<float>(c, 1.0f, 0.0f);
  });
}

// Here the inputs come from the reference too: arrays 0, 1 and 3 are X, W and dY, and arrays 4 to
// 6 the expected gradients of X, W and the bias.
template <class T>
void fcGradCase(const matrix_test::RefCase &c, double tol) {
  const int64_t M = c.head[0], N = c.head[1], K = c.head[2];
  const std::vector<T> X = c.as<T>(0), W = c.as<T>(1), dY = c.as<T>(3);
  const int type = sizeof(T) == 8 ? kF64 : kF32;
  const auto x = desc(type, {K, M}), w = desc(type, {K, N}), dy = desc(type, {N, M});
  yew_x86_context ctx{1};
  // The size is divided by 4 to count floats. The data and weights passes share this scratch one
  // after the other, so neither may rely on what the other left in it.
  std::vector<float> ws(yew_x86_sgemm_workspace_size(1, 0, 0, 0) / 4);
  // The gradients start at 7 and the first calls use beta 0, so a pass that added to the old
  // content would be off by 7.
  std::vector<T> dX(M * K, T(7)), dW(N * K, T(7)), db(N, T(7));
  const T one = 1, zero = 0;
  ASSERT_EQ(yew_x86_fc_backward_data(&ctx, &one, &dy, dY.data(), &w, W.data(), &zero, &x, dX.data(),
                                     ws.data()),
            0);
  ASSERT_EQ(yew_x86_fc_backward_weights(&ctx, &one, &x, X.data(), &dy, dY.data(), &zero, &w,
                                        dW.data(), ws.data()),
            0);
  ASSERT_EQ(yew_x86_fc_backward_bias(&ctx, &one, &dy, dY.data(), &zero, db.data()), 0);
  matrix_test::expectNear(dX.data(), c.arrays[4], tol, 1, "dX");
  matrix_test::expectNear(dW.data(), c.arrays[5], tol, 1, "dW");
  matrix_test::expectNear(db.data(), c.arrays[6], tol, 1, "db");
  // beta 1 adds to what the gradients held.
  const std::vector<T> before = db;
  // db still holds the gradient from the beta 0 call, so the same call with beta 1 must double it:
  // 0.5 becomes 1.0.
  ASSERT_EQ(yew_x86_fc_backward_bias(&ctx, &one, &dy, dY.data(), &one, db.data()), 0);
  for (size_t j = 0; j < db.size(); ++j) EXPECT_NEAR(db[j], 2 * before[j], 1e-5);
}

TEST(FullyConnected, GradientsMatchAutograd) {
  for (const auto &c : reference("fc_grad")) {
    SCOPED_TRACE(matrix_test::headName(c));
    fcGradCase<double>(c, 1e-12);
    fcGradCase<float>(c, 1e-5);
  }
}

// Mode 4 transposes both inputs, 3 only A, 2 only B, and a mode below 2 neither.
bool transA(int mode) { return mode >= 3; }
bool transB(int mode) { return mode == 2 || mode == 4; }

TEST(MatMul, EveryModeAndBroadcastMatchesNumpy) {
  for (const auto &c : reference("matmul")) {
    SCOPED_TRACE(matrix_test::headName(c));
    const int mode = static_cast<int>(c.head[0]);
    const int64_t M = c.head[1], N = c.head[2], K = c.head[3], ba = c.head[4], bb = c.head[5],
                  seed = c.head[6];
    // Doubling the seed keeps the streams of different cases apart: seed 3 uses 6 and 7, seed 4
    // uses 8 and 9.
    const std::vector<float> A = gen(2 * seed, ba * M * K), B = gen(2 * seed + 1, bb * N * K);
    // A transposed input swaps its first two matrix sizes while the element count stays the same,
    // and the output must come out as N and M in every mode.
    const auto a = transA(mode) ? desc(kF32, {1, M, K, ba}) : desc(kF32, {1, K, M, ba});
    const auto b = transB(mode) ? desc(kF32, {1, K, N, bb}) : desc(kF32, {1, N, K, bb});
    int nd = 0;
    uint64_t dims[4] = {};
    ASSERT_EQ(yew_x86_matmul_output_shape(mode, &a, &b, &nd, dims), 0);
    // One side may have batch 1 and be repeated for the other, so the larger count is the
    // output's: ba = 1 and bb = 3 give 3.
    const int64_t batches = std::max(ba, bb);
    ASSERT_EQ(nd, 4);
    ASSERT_EQ(dims[1], uint64_t(N));
    ASSERT_EQ(dims[2], uint64_t(M));
    ASSERT_EQ(dims[3], uint64_t(batches));
    const auto y = desc(kF32, {1, N, M, batches});
    ASSERT_EQ(yew_x86_matmul_check(mode, &a, &b, &y), 0);
    yew_x86_context ctx{1};
    uint64_t bytes = 0;
    ASSERT_EQ(yew_x86_matmul_workspace_size(&ctx, mode, &a, &b, &y, &bytes), 0);
    std::vector<char> ws(bytes);
    yew_x86_test::GuardedBuffer<float> Y(batches * M * N);
    ASSERT_EQ(
        yew_x86_matmul_forward(&ctx, mode, &a, A.data(), &b, B.data(), ws.data(), &y, Y.data()), 0);
    matrix_test::expectNear(Y.data(), c.arrays[0], productTol(false, K), productFloor(K), "matmul");
    if (HasFatalFailure()) return;
  }
}

}  // namespace fc_matmul_test
