// The broadcasting arithmetic family: every row of broadcast_kernels.inc against an ordered
// scalar reference (one IEEE operation per element, bit for bit), the folding plan on its
// worked cases, both layouts on edge and random shape pairs, sse = avx, and the blocked
// layout's real lanes equal to the plain layout's result.
#include "yew/neuron/runtime/x86/generated/broadcast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "generated_test_support.h"

namespace broadcast_test {

namespace x86 = yew::neuron::runtime::x86;
using yew_gen_test::GuardedBuffer;
using yew_gen_test::hasAvx;
using yew_gen_test::sameValue;

using EntryFn = void(*) YNCR_BROADCAST_ARGS_entry;
using RowsFn = void(*) YNCR_BROADCAST_ARGS_rows;
using ContiguousFn = void(*) YNCR_BROADCAST_ARGS_contiguous;

enum class Kind { kNchw, kN16chw, kRows, kScalarA, kScalarB, kContiguous, kBlocked };

struct Row {
  std::string name;
  char op;
  Kind kind;
  bool avx;
  EntryFn entry = nullptr;
  RowsFn rows = nullptr;
  ContiguousFn contiguous = nullptr;
  Row(const char *n, char o, Kind k, bool a, EntryFn f)
      : name(n), op(o), kind(k), avx(a), entry(f) {}
  Row(const char *n, char o, Kind k, bool a, RowsFn f) : name(n), op(o), kind(k), avx(a), rows(f) {}
  Row(const char *n, char o, Kind k, bool a, ContiguousFn f)
      : name(n), op(o), kind(k), avx(a), contiguous(f) {}
};

constexpr char opChar(const char *op) {
  return op[0] == 'a' ? '+' : op[0] == 's' ? '-' : op[0] == 'm' ? '*' : '/';
}

#define YNCR_KIND_nchw Kind::kNchw
#define YNCR_KIND_n16chw Kind::kN16chw
#define YNCR_KIND_rows Kind::kRows
#define YNCR_KIND_rows_scalar_a Kind::kScalarA
#define YNCR_KIND_rows_scalar_b Kind::kScalarB
#define YNCR_KIND_contiguous Kind::kContiguous
#define YNCR_KIND_n16chw_blocked Kind::kBlocked
const std::vector<Row> &table() {
  static const std::vector<Row> rows = {
#define YNCR_BROADCAST(op, kind, set)                                                         \
  Row(#op "_fp32_" #kind "_" #set, opChar(#op), YNCR_KIND_##kind, std::string(#set) == "avx", \
      &YNCR_BROADCAST_NAME(op, kind, set)),
#include "yew/neuron/runtime/x86/generated/broadcast_kernels.inc"
#undef YNCR_BROADCAST
  };
  return rows;
}

float apply(char op, float a, float b) {
  volatile float x = a, y = b;  // one rounded operation, whatever the optimiser sees
  switch (op) {
    case '+':
      return x + y;
    case '-':
      return x - y;
    case '*':
      return x * y;
    default:
      return x / y;
  }
}

struct Shape {
  int32_t n, c, h, w;
  int32_t at(int i) const { return i == 0 ? n : i == 1 ? c : i == 2 ? h : w; }
  int64_t dense() const { return int64_t{n} * c * h * w; }
  int64_t blocked() const { return int64_t{n} * ((c + 15) / 16 * 16) * h * w; }
};

Shape outputOf(const Shape &a, const Shape &b) {
  return {std::max(a.n, b.n), std::max(a.c, b.c), std::max(a.h, b.h), std::max(a.w, b.w)};
}

// Values with zeros, signed zeros and a few infinities among them, so that division by zero and
// IEEE specials are part of every case.
std::vector<float> values(int64_t count, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-4.0f, 4.0f);
  std::uniform_int_distribution<int> special(0, 15);
  std::vector<float> v(static_cast<size_t>(count));
  for (float &x : v) {
    const int s = special(gen);
    x = s == 0 ? 0.0f : s == 1 ? -0.0f : s == 2 ? std::numeric_limits<float>::infinity() : u(gen);
  }
  return v;
}

// The plain layout, element by element: a repeated input is read at index 0 of that dim.
std::vector<float> referenceNchw(char op, const Shape &sa, const std::vector<float> &a,
                                 const Shape &sb, const std::vector<float> &b) {
  const Shape o = outputOf(sa, sb);
  std::vector<float> out;
  const auto at = [](const Shape &s, const std::vector<float> &v, int n, int c, int h, int w) {
    n = s.n == 1 ? 0 : n, c = s.c == 1 ? 0 : c, h = s.h == 1 ? 0 : h, w = s.w == 1 ? 0 : w;
    return v[((int64_t{n} * s.c + c) * s.h + h) * s.w + w];
  };
  for (int n = 0; n < o.n; ++n)
    for (int c = 0; c < o.c; ++c)
      for (int h = 0; h < o.h; ++h)
        for (int w = 0; w < o.w; ++w)
          out.push_back(apply(op, at(sa, a, n, c, h, w), at(sb, b, n, c, h, w)));
  return out;
}

int64_t blockedIndex(const Shape &s, int n, int c, int h, int w) {
  return (((int64_t{n} * ((s.c + 15) / 16) + c / 16) * s.h + h) * s.w + w) * 16 + c % 16;
}

// The blocked layout with its padding lanes: a channel-repeated input gives lane 0 of its one
// block to every lane, the other dims repeat as in the plain layout.
std::vector<float> referenceBlocked(char op, const Shape &sa, const std::vector<float> &a,
                                    const Shape &sb, const std::vector<float> &b) {
  const Shape o = outputOf(sa, sb);
  std::vector<float> out(static_cast<size_t>(o.blocked()));
  const int lanes = (o.c + 15) / 16 * 16;
  const auto at = [&](const Shape &s, const std::vector<float> &v, int n, int c, int h, int w) {
    n = s.n == o.n ? n : 0, c = s.c == o.c ? c : 0, h = s.h == o.h ? h : 0, w = s.w == o.w ? w : 0;
    return v[blockedIndex(s, n, c, h, w)];
  };
  for (int n = 0; n < o.n; ++n)
    for (int c = 0; c < lanes; ++c)
      for (int h = 0; h < o.h; ++h)
        for (int w = 0; w < o.w; ++w)
          out[blockedIndex(o, n, c, h, w)] =
              apply(op, at(sa, a, n, c, h, w), at(sb, b, n, c, h, w));
  return out;
}

template <class T>
void expectSame(const std::vector<float> &want, T &&got, const std::string &what) {
  int wrong = 0;
  for (size_t i = 0; i < want.size() && wrong < 5; ++i)
    if (!sameValue(want[i], got[i])) {
      ++wrong;
      ADD_FAILURE() << what << " element " << i << ": " << got[i] << ", want " << want[i];
    }
}

// Runs an entry over guarded copies of the inputs into a guarded output (a stray access past
// any buffer faults; canaries catch writes before the output).
std::vector<float> run(EntryFn fn, const Shape &sa, const std::vector<float> &a, const Shape &sb,
                       const std::vector<float> &b, int64_t outFloats, const std::string &what) {
  GuardedBuffer<float> ga(a.size()), gb(b.size()), go(static_cast<size_t>(outFloats));
  std::copy(a.begin(), a.end(), ga.data());
  std::copy(b.begin(), b.end(), gb.data());
  std::fill(go.data(), go.data() + outFloats, -7.0f);
  fn(ga.data(), &sa.n, &sa.c, &sa.h, &sa.w, gb.data(), &sb.n, &sb.c, &sb.h, &sb.w, go.data());
  EXPECT_TRUE(go.canariesIntact()) << what;
  return std::vector<float>(go.data(), go.data() + outFloats);
}

std::string describe(const Row &r, const Shape &a, const Shape &b) {
  const auto s = [](const Shape &x) {
    return "(" + std::to_string(x.n) + "," + std::to_string(x.c) + "," + std::to_string(x.h) + "," +
           std::to_string(x.w) + ")";
  };
  return r.name + " " + s(a) + " " + s(b);
}

// One shape pair through every layout entry of the table (and the blocked engine when the
// shapes differ), each against its reference; the blocked real lanes against the plain result.
void checkPair(const Shape &sa, const Shape &sb, unsigned seed) {
  const std::vector<float> a = values(sa.dense(), seed), b = values(sb.dense(), seed + 1);
  const std::vector<float> ab = values(sa.blocked(), seed + 2), bb = values(sb.blocked(), seed + 3);
  // The same real values in the blocked inputs; their padding lanes keep the random ones.
  std::vector<float> abr = ab, bbr = bb;
  const auto toBlocked = [](const Shape &s, const std::vector<float> &v, std::vector<float> &into) {
    for (int n = 0; n < s.n; ++n)
      for (int c = 0; c < s.c; ++c)
        for (int h = 0; h < s.h; ++h)
          for (int w = 0; w < s.w; ++w)
            into[blockedIndex(s, n, c, h, w)] = v[((int64_t{n} * s.c + c) * s.h + h) * s.w + w];
  };
  toBlocked(sa, a, abr);
  toBlocked(sb, b, bbr);
  const Shape o = outputOf(sa, sb);
  for (const Row &r : table()) {
    if (r.avx && !hasAvx()) continue;
    const std::string what = describe(r, sa, sb);
    if (r.kind == Kind::kNchw) {
      expectSame(referenceNchw(r.op, sa, a, sb, b), run(r.entry, sa, a, sb, b, o.dense(), what),
                 what);
    } else if (r.kind == Kind::kN16chw || r.kind == Kind::kBlocked) {
      expectSame(referenceBlocked(r.op, sa, ab, sb, bb),
                 run(r.entry, sa, ab, sb, bb, o.blocked(), what), what);
      const std::vector<float> got = run(r.entry, sa, abr, sb, bbr, o.blocked(), what);
      const std::vector<float> plain = referenceNchw(r.op, sa, a, sb, b);
      std::vector<float> real;
      for (int n = 0; n < o.n; ++n)
        for (int c = 0; c < o.c; ++c)
          for (int h = 0; h < o.h; ++h)
            for (int w = 0; w < o.w; ++w) real.push_back(got[blockedIndex(o, n, c, h, w)]);
      expectSame(plain, real, what + " real lanes vs nchw");
    }
  }
}

TEST(GeneratedBroadcast, TableHoldsEveryOperationKindAndSet) {
  EXPECT_EQ(56u, table().size());
  for (const char *op : {"add", "sub", "mul", "div"})
    for (const char *kind : {"nchw", "n16chw", "rows", "rows_scalar_a", "rows_scalar_b",
                             "contiguous", "n16chw_blocked"})
      for (const char *set : {"sse", "avx"}) {
        const std::string name = std::string(op) + "_fp32_" + kind + "_" + set;
        EXPECT_EQ(1, std::count_if(table().begin(), table().end(),
                                   [&](const Row &r) { return r.name == name; }))
            << name;
      }
}

// The worked plans: folded rows, strides with 0 where an input repeats, and the row kernel.
TEST(GeneratedBroadcast, PlanFoldsDimensionsAsFarAsTheRepeatPatternAllows) {
  const int32_t n = 2, c = 3, h = 4, w = 5;
  struct Case {
    const char *what;
    int32_t a[4], b[4];
    int64_t e[5], sa[4], sb[4];
    x86::BroadcastRowKind kind;
  } cases[] = {
      {"equal",
       {n, c, h, w},
       {n, c, h, w},
       {1, 1, 1, 1, n * c * h * w},
       {0, 0, 0, 0},
       {0, 0, 0, 0},
       x86::BroadcastRowKind::kRows},
      {"per channel A",
       {1, c, 1, 1},
       {n, c, h, w},
       {1, 1, n, c, h * w},
       {0, 0, 0, 1},
       {0, 0, c * h * w, h * w},
       x86::BroadcastRowKind::kScalarA},
      {"(n,1,h,w) with per channel B",
       {n, 1, h, w},
       {1, c, 1, 1},
       {1, 1, n, c, h * w},
       {0, 0, h * w, 0},
       {0, 0, 0, 1},
       x86::BroadcastRowKind::kScalarB},
      {"single A",
       {1, 1, 1, 1},
       {n, c, h, w},
       {1, 1, 1, 1, n * c * h * w},
       {0, 0, 0, 0},
       {0, 0, 0, 0},
       x86::BroadcastRowKind::kScalarA},
      {"(1,1,h,w) A",
       {1, 1, h, w},
       {n, c, h, w},
       {1, 1, n, c, h * w},
       {0, 0, 0, 0},
       {0, 0, c * h * w, h * w},
       x86::BroadcastRowKind::kRows},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    x86::BroadcastRowPlan p;
    x86::planBroadcastRows(k.a, k.b, &p);
    EXPECT_FALSE(p.single);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(k.e[i], p.e[i]) << "E" << i;
    // Strides of levels that run once are never used.
    for (int i = 0; i < 4; ++i)
      if (p.e[i] > 1) {
        EXPECT_EQ(k.sa[i], p.sa[i]) << "SA" << i;
        EXPECT_EQ(k.sb[i], p.sb[i]) << "SB" << i;
      }
    EXPECT_EQ(k.kind, p.kind);
  }
  x86::BroadcastRowPlan p;
  const int32_t one[4] = {1, 1, 1, 1};
  x86::planBroadcastRows(one, one, &p);
  EXPECT_TRUE(p.single);
}

TEST(GeneratedBroadcast, EntriesMatchTheReferenceOnEdgeShapes) {
  const Shape cases[][2] = {
      {{1, 1, 1, 1}, {1, 1, 1, 1}},
      // Rows of 15-17 and 31-33: the grouped part and the one-at-a-time rest of both sets.
      {{1, 1, 1, 15}, {1, 1, 1, 15}},
      {{1, 1, 1, 16}, {1, 1, 1, 16}},
      {{1, 1, 1, 17}, {1, 1, 1, 17}},
      {{1, 1, 1, 31}, {1, 1, 1, 31}},
      {{1, 1, 1, 32}, {1, 1, 1, 32}},
      {{1, 1, 1, 33}, {1, 1, 1, 33}},
      {{1, 1, 1, 1}, {2, 3, 4, 5}},
      {{2, 3, 4, 5}, {1, 1, 1, 1}},
      {{1, 3, 1, 1}, {2, 3, 4, 5}},
      {{2, 3, 4, 5}, {1, 3, 1, 1}},
      {{1, 17, 1, 1}, {2, 17, 3, 3}},
      {{2, 33, 2, 3}, {1, 33, 1, 1}},
      {{2, 1, 4, 5}, {1, 3, 1, 1}},
      {{2, 1, 3, 3}, {2, 20, 3, 3}},
      {{2, 3, 1, 5}, {2, 3, 4, 5}},
      {{1, 3, 4, 5}, {2, 3, 4, 5}},
      {{1, 1, 4, 5}, {2, 3, 4, 5}},
      {{2, 16, 3, 1}, {2, 16, 3, 7}},
      {{1, 1, 1, 1}, {1, 17, 1, 9}},
      {{1, 17, 1, 9}, {1, 1, 1, 1}},
      {{2, 1, 3, 1}, {1, 16, 1, 4}},
  };
  unsigned seed = 1;
  for (const auto &c : cases) checkPair(c[0], c[1], seed += 4);
}

// Ranks 1 to 4 (the leading extents 1), each extent 1 or up to 17 on one side, in both orders;
// the blocked runs with 1, 16, 17 or 33 channels.
TEST(GeneratedBroadcast, EntriesMatchTheReferenceOnRandomShapePairs) {
  std::mt19937 gen(88);
  std::uniform_int_distribution<int> extent(1, 17), coin(0, 2), rank(1, 4), channels(0, 3);
  const int32_t kChannels[] = {1, 16, 17, 33};
  for (int i = 0; i < 60; ++i) {
    int32_t o[4], a[4], b[4];
    do {
      for (int d = 0; d < 4; ++d) o[d] = extent(gen);
      if (i % 2) o[1] = kChannels[channels(gen)];
    } while (int64_t{o[0]} * o[1] * o[2] * o[3] > 3000);
    const int ra = rank(gen), rb = rank(gen);
    for (int d = 0; d < 4; ++d) {
      const int pick = coin(gen);  // 0: both whole, 1: A repeats, 2: B repeats
      a[d] = d < 4 - ra || pick == 1 ? 1 : o[d];
      b[d] = d < 4 - rb || pick == 2 ? 1 : o[d];
    }
    const Shape sa{a[0], a[1], a[2], a[3]}, sb{b[0], b[1], b[2], b[3]};
    checkPair(sa, sb, 1000 + 8 * i);
    checkPair(sb, sa, 5000 + 8 * i);
  }
}

TEST(GeneratedBroadcast, RowKernelsFollowTheirPlan) {
  std::mt19937 gen(7);
  for (const Row &r : table()) {
    if (!r.rows || (r.avx && !hasAvx())) continue;
    const bool scalarA = r.kind == Kind::kScalarA, scalarB = r.kind == Kind::kScalarB;
    for (int64_t len : {1, 15, 16, 17, 31, 32, 33}) {
      const int64_t e[5] = {1, 2, 3, 2, len};
      // A dense over all levels (or repeated at level 2); B repeated at level 1.
      const int64_t rowA = scalarA ? 1 : len, rowB = scalarB ? 1 : len;
      const int64_t sa[4] = {0, 3 * 2 * rowA, 0, rowA}, sb[4] = {0, 0, 2 * rowB, rowB};
      const std::vector<float> a = values(2 * 3 * 2 * rowA, 11), b = values(3 * 2 * rowB, 12);
      std::vector<float> want;
      for (int64_t i1 = 0; i1 < e[1]; ++i1)
        for (int64_t i2 = 0; i2 < e[2]; ++i2)
          for (int64_t i3 = 0; i3 < e[3]; ++i3)
            for (int64_t x = 0; x < len; ++x) {
              const float *pa = a.data() + i1 * sa[1] + i2 * sa[2] + i3 * sa[3];
              const float *pb = b.data() + i1 * sb[1] + i2 * sb[2] + i3 * sb[3];
              want.push_back(apply(r.op, pa[scalarA ? 0 : x], pb[scalarB ? 0 : x]));
            }
      GuardedBuffer<float> out(want.size());
      r.rows(&e[0], &e[1], &e[2], &e[3], &e[4], a.data(), &sa[0], &sa[1], &sa[2], &sa[3], b.data(),
             &sb[0], &sb[1], &sb[2], &sb[3], out.data());
      EXPECT_TRUE(out.canariesIntact());
      expectSame(want, out, r.name + " row " + std::to_string(len));
    }
  }
  (void)gen;
}

TEST(GeneratedBroadcast, ContiguousLoopsCoverGroupsAndTheRest) {
  for (const Row &r : table()) {
    if (!r.contiguous || (r.avx && !hasAvx())) continue;
    for (int64_t count : {0, 1, 15, 16, 17, 31, 32, 33, 64, 65}) {
      const std::vector<float> a = values(count + 1, 21), b = values(count + 1, 22);
      GuardedBuffer<float> out(static_cast<size_t>(count + 1));
      out[static_cast<size_t>(count)] = 42.0f;  // one past the count stays
      r.contiguous(&count, a.data(), b.data(), out.data());
      std::vector<float> want;
      for (int64_t i = 0; i < count; ++i) want.push_back(apply(r.op, a[i], b[i]));
      want.push_back(42.0f);
      expectSame(want, out, r.name + " count " + std::to_string(count));
    }
  }
}

// Division by zero and the operand order of the repeated side, on the values the IEEE rules fix.
TEST(GeneratedBroadcast, RepeatedSideStaysTheLeftOperandAndDivisionByZeroIsIeee) {
  for (const Row &r : table()) {
    if (r.kind != Kind::kNchw || (r.avx && !hasAvx())) continue;
    const float a[1] = {6.0f}, b[3] = {2.0f, 0.0f, -0.0f};
    float out[3];
    const int32_t one = 1, three = 3;
    r.entry(a, &one, &one, &one, &one, b, &one, &one, &one, &three, out);
    const float inf = std::numeric_limits<float>::infinity();
    const float want[4][3] = {{8, 6, 6}, {4, 6, 6}, {12, 0, -0.0f}, {3, inf, -inf}};
    const int k = r.op == '+' ? 0 : r.op == '-' ? 1 : r.op == '*' ? 2 : 3;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(sameValue(want[k][i], out[i])) << r.name << " " << i;
  }
}

}  // namespace broadcast_test
