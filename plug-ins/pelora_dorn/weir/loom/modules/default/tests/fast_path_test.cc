// The vectorised paths of add, sub, mul, div and matmul against the reference loops, bit for
// bit: every member of default_kernels.inc the processor runs, over shape tables with broadcast
// on each axis and inner lengths around the vector width; then the forwards as dispatched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "default_fixture.h"
#include "op/binary.h"
#include "op/conv_ops.h"
#include "op/default_kernels.h"

// Named, not anonymous: the unity build puts this file beside binary_test.cc.
namespace default_fast_path_test {

using namespace loom_default_test;

typedef std::vector<uint32_t> dims_t;

// The members this processor can run: the scalar one always, the others at or below the active
// level.
std::vector<const default_kernel_set_t *> runnable_members() {
  uint32_t count;
  const default_kernel_set_t *const *sets = default_kernel_sets(&count);
  std::vector<const default_kernel_set_t *> out;
  for (uint32_t i = 0; i < count; ++i)
    if (sets[i]->level == yew_x86::Level::kScalar || sets[i]->level <= yew_x86::activeLevel())
      out.push_back(sets[i]);
  return out;
}

// Random values with the awkward ones among them: signed zeros, infinities, a NaN, subnormals,
// so that a changed operation or operand order shows in the bits.
floats awkward(size_t n, std::mt19937 &rng) {
  std::uniform_real_distribution<float> u(-4.0f, 4.0f);
  const float special[] = {0.0f, -0.0f, INFINITY, -INFINITY, NAN, 1e-40f, -3e-39f, 1.0f};
  floats v(n);
  for (size_t i = 0; i < n; ++i) v[i] = i % 11 == 5 ? special[(i / 11) % 8] : u(rng);
  return v;
}

std::string binary_graph(const dims_t &a, const dims_t &b) {
  const char *ops[] = {"0x11", "0x12", "0x13", "0x14"};
  std::string text = R"({"inputs": [{"name": "a", "dtype": "FLOAT32", "dims": )" + json_dims(a) +
                     R"(}, {"name": "b", "dtype": "FLOAT32", "dims": )" + json_dims(b) +
                     R"(}], "ops": [)";
  for (int i = 0; i < 4; ++i)
    text += std::string(i ? "," : "") + R"({"typecode": ")" + ops[i] +
            R"(", "inputs": ["a", "b"], "outputs": ["o)" + std::to_string(i) + R"("]})";
  return text + R"(], "outputs": [{"tensor": "o0"}, {"tensor": "o1"}, {"tensor": "o2"},
             {"tensor": "o3"}]})";
}

size_t elements_of(const dims_t &d) {
  size_t n = 1;
  for (uint32_t e : d) n *= e;
  return n;
}

TEST(DefaultFastPath, BinaryBlocksGiveTheGeneralPathsBits) {
  struct Pair {
    const char *what;
    dims_t a, b;
  } pairs[] = {
      {"equal, 8 (exact fit)", {8}, {8}},
      {"equal, 9 (one past)", {9}, {9}},
      {"equal, 7", {7}, {7}},
      {"equal, 3 x 5 x 17", {3, 5, 17}, {3, 5, 17}},
      {"B one element", {3, 5, 17}, {1}},
      {"A one element", {1, 1}, {5, 17}},
      {"B broadcast on axis 0", {3, 5, 17}, {1, 5, 17}},
      {"B broadcast on axis 1", {3, 5, 17}, {3, 1, 17}},
      {"B broadcast on axis 2 (columns)", {3, 5, 17}, {3, 5, 1}},
      {"B a row of the last axis", {3, 5, 16}, {16}},
      {"B a row, 9", {4, 9}, {9}},
      // One B row held in registers for up to four vectors of the widest member.
      {"B a row of one vector", {6, 8}, {8}},
      {"B a row of three vectors", {2, 3, 24}, {24}},
      {"B a row of four vectors (exact fit)", {5, 32}, {32}},
      {"B a row of five vectors (one past)", {3, 40}, {40}},
      {"A broadcast on axis 0", {1, 5, 17}, {3, 5, 17}},
      {"A broadcast on axis 1", {3, 1, 15}, {3, 5, 15}},
      {"A broadcast on axis 2", {3, 5, 1}, {3, 5, 24}},
      {"rows against columns", {1, 33}, {7, 1}},
      {"both broadcast, rank 4", {2, 1, 4, 9}, {1, 3, 1, 9}},
      {"mask bias of attention", {4, 16, 16}, {4, 1, 16}},
      {"layer norm statistics", {6, 16, 16}, {6, 16, 1}},
      {"blocks of fewer than 8 (general path)", {5, 3}, {5, 1}},
      {"rank 5", {2, 1, 3, 1, 10}, {3, 4, 1}},
  };
  std::vector<std::string> descriptions;
  for (const Pair &p : pairs) descriptions.push_back(binary_graph(p.a, p.b));
  const auto files = graph_files(descriptions);
  std::mt19937 rng(31);
  default_env env;
  for (size_t i = 0; i < std::size(pairs); ++i) {
    const Pair &p = pairs[i];
    SCOPED_TRACE(p.what);
    _parade_t *g = env.load(files[i]);
    ASSERT_TRUE(g);
    const floats a = awkward(elements_of(p.a), rng), b = awkward(elements_of(p.b), rng);
    const run_result r = run_graph(g, {a, b});
    ASSERT_TRUE(r.ok) << r.log;
    for (int k = 0; k < 4; ++k) {
      binary_view_t v;
      ASSERT_TRUE(binary_view(g->ops[k], &v));
      floats want(v.n);
      binary_view_t ref = v;
      ref.out = want.data();
      switch (k) {
        case 0: binary_general(ref, binary_add()); break;
        case 1: binary_general(ref, binary_sub()); break;
        case 2: binary_general(ref, binary_mul()); break;
        default: binary_general(ref, binary_div()); break;
      }
      // The forward as the graph ran it.
      expect_same_bits(r.outputs[k], want, std::string("forward of op ") + std::to_string(k));
      for (const default_kernel_set_t *m : runnable_members()) {
        const binary_block_fn blocks[] = {m->add, m->sub, m->mul, m->div};
        floats got(v.n, 12345.0f);
        binary_view_t fast = v;
        fast.out = got.data();
        if (binary_fast(fast, binary_fast_t{blocks[k], nullptr, nullptr}))
          expect_same_bits(got, want, std::string(m->name) + " op " + std::to_string(k));
        else
          EXPECT_EQ(got, floats(v.n, 12345.0f)) << "a refused fast path writes nothing";
      }
    }
    parade_free(g);
  }
}

// c = a times b with each output summed from 0 over k in order, one rounding per operation.
floats ordered_product(const floats &a, const floats &b, uint64_t M, uint64_t N, uint64_t K) {
  floats c(M * N);
  for (uint64_t i = 0; i < M; ++i)
    for (uint64_t j = 0; j < N; ++j) {
      float x = 0.0f;
      for (uint64_t k = 0; k < K; ++k) {
        const float p = b[k * N + j] * a[i * K + k];
        x = x + p;
      }
      c[i * N + j] = x;
    }
  return c;
}

TEST(DefaultFastPath, MatmulKernelsKeepTheOrderOfSummation) {
  // Rows around the 6- and 4-row tiles (10 = 6 + 4, 11 and 13 end on single rows), columns
  // around one and two vectors, depths with none to many.
  const uint64_t Ms[] = {1, 3, 4, 5, 6, 7, 9, 10, 11, 13};
  const uint64_t Ns[] = {1, 7, 8, 9, 16, 17, 33};
  const uint64_t Ks[] = {0, 1, 5, 16, 37};
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  for (const default_kernel_set_t *m : runnable_members())
    for (uint64_t M : Ms)
      for (uint64_t N : Ns)
        for (uint64_t K : Ks) {
          floats a(M * K), b(K * N);
          for (float &x : a) x = u(rng);
          for (float &x : b) x = u(rng);
          if (!a.empty()) a[0] = -0.0f;
          // A canary after the output catches a store past the last column or row.
          floats c(M * N + 8, 777.0f);
          m->matmul(c.data(), a.data(), b.data(), M, N, K);
          const std::string what = std::string(m->name) + " " + std::to_string(M) + "x" +
                                   std::to_string(N) + "x" + std::to_string(K);
          expect_same_bits(floats(c.begin(), c.begin() + M * N), ordered_product(a, b, M, N, K),
                           what);
          EXPECT_EQ(floats(c.begin() + M * N, c.end()), floats(8, 777.0f)) << what;
        }
}

TEST(DefaultFastPath, MatmulForwardGivesTheReferenceBits) {
  struct Case {
    const char *what;
    dims_t a, b;
  } cases[] = {
      {"2-D", {5, 7}, {7, 9}},
      {"3-D, one matrix per block", {4, 16, 16}, {4, 16, 16}},
      {"3-D, one matrix shared by every block", {6, 16, 16}, {16, 32}},
      {"4-D, shared, tails", {2, 3, 5, 7}, {7, 17}},
  };
  std::vector<std::string> descriptions;
  for (const Case &c : cases)
    descriptions.push_back(R"({"inputs": [{"name": "a", "dtype": "FLOAT32", "dims": )" +
                           json_dims(c.a) + R"(}, {"name": "b", "dtype": "FLOAT32", "dims": )" +
                           json_dims(c.b) +
                           R"(}], "ops": [{"typecode": "0x15", "inputs": ["a", "b"],
                              "outputs": ["o"]}], "outputs": [{"tensor": "o"}]})");
  const auto files = graph_files(descriptions);
  std::mt19937 rng(9);
  default_env env;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    _parade_t *g = env.load(files[i]);
    ASSERT_TRUE(g);
    const run_result r = run_graph(g, {awkward(elements_of(cases[i].a), rng),
                                       awkward(elements_of(cases[i].b), rng)});
    ASSERT_TRUE(r.ok) << r.log;
    ASSERT_TRUE(op_matmul_forward_reference(g->ops[0]));
    const float *ref = static_cast<const float *>(tensor_host_data(g->outputs[0]));
    expect_same_bits(r.outputs[0], floats(ref, ref + r.outputs[0].size()), cases[i].what);
    parade_free(g);
  }
}

}  // namespace default_fast_path_test
