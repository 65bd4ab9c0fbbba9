// Data movement against numpy, bit for bit: concatenation, slice, crop, all 24 permutations,
// exchange, the blocked transpose, sequence reverse and the sparse products; the reshape rule
// and the statuses (slice points and reshape lists that would overrun included).
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "pool_test_support.h"
#include "x86_test_support.h"

namespace yew_x86_pool_test {
namespace {

using yew_x86_test::GuardedBuffer;

// One numpy program per test: inputs are registered, each case appends one result line.
class Program {
 public:
  // Returns the Python expression that names the stored array, such as inputs[0] for the first, so
  // the caller can paste it into the text given to add() and reuse it in several calls.
  std::string input(const std::vector<double> &v) {
    inputs_.push_back(v);
    return "inputs[" + std::to_string(inputs_.size() - 1) + "]";
  }
  template <class T>
  std::string input(const T *p, size_t n) {
    return input(std::vector<double>(p, p + n));
  }
  // The returned number is the position of this expression's result in the vector from run(): 0
  // for the first add(), 1 for the second.
  size_t add(const std::string &expr) {
    lines_ += "outputs.append(" + expr + ")\n";
    return count_++;
  }
  std::vector<Values> run() const {
    std::vector<Values> out =
        yew_x86_test::pythonReference(script(YEW_X86_MOVE_REFERENCE) + lines_, inputs_);
    // A missing result is reported here. The resize then pads with empty entries, so that an index
    // from add() stays inside the vector; an empty entry later fails the size check in
    // expectEqual.
    EXPECT_EQ(out.size(), count_);
    out.resize(count_);
    return out;
  }

 private:
  std::vector<Values> inputs_;
  std::string lines_;
  size_t count_ = 0;
};

// Builds a Python list literal; the trailing comma, as in [4,2,3,1,], is legal there, and an empty
// list gives [].
std::string list(std::initializer_list<int64_t> v) {
  std::string s = "[";
  for (int64_t x : v) s += std::to_string(x) + ",";
  return s + "]";
}

std::string dimsOf(const yew_x86_tensor_desc &d) {
  return list({d.dims[0], d.dims[1], d.dims[2], d.dims[3]});
}

// Values are drawn as floats and then converted, so even the double version holds numbers a float
// can represent. Tests rely on this when they narrow one double data set to float and still
// compare exactly. Integer types are rounded, not cut off.
template <class T>
std::vector<T> values(size_t n, unsigned seed) {
  std::vector<float> f = randomFloats(n, seed, -1000.0f, 1000.0f);
  std::vector<T> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = std::is_integral<T>::value ? T(std::lround(f[i])) : T(f[i]);
  return v;
}

// The size is compared first so the loop cannot index past want. Both sides are compared as
// double, which holds float and int32_t values exactly. A failed ASSERT returns from this helper,
// not from the caller.
template <class T>
void expectEqual(const T *got, const Values &want, size_t n, const char *what) {
  ASSERT_EQ(want.size(), n) << what;
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(double(got[i]), want[i]) << what << " at " << i;
}

// axis indexes the W-first shapes directly: with axis 2, {4, 2, 3, 1} and {4, 2, 5, 1} join to {4,
// 2, 8, 1}. The other three dims have to agree.
struct ConcatCase {
  int type;
  uint64_t axis;
  std::vector<std::array<int64_t, 4>> shapes;
};

// Works in two phases. Now it stores the inputs and the Python call in prog; the closure it pushes
// to checks runs the library later, when run() has delivered the reference results. T must be the
// host type matching c.type.
template <class T>
void runConcat(const ConcatCase &c, Program &prog, std::vector<std::function<void(const std::vector<Values> &)>> &checks) {
  std::vector<yew_x86_tensor_desc> descs;
  std::vector<std::vector<T>> data;
  std::string arrays = "[", dims = "[";
  for (size_t i = 0; i < c.shapes.size(); ++i) {
    const auto &s = c.shapes[i];
    descs.push_back(desc4(c.type, s[0], s[1], s[2], s[3]));
    // The seed depends on i, so the inputs differ and a swapped or repeated input would change the
    // output.
    data.push_back(values<T>(size_t(descs.back().count), unsigned(17 * i + c.axis)));
    arrays += prog.input(data.back().data(), data.back().size()) + ",";
    dims += dimsOf(descs.back()) + ",";
  }
  const size_t at = prog.add("concat(" + arrays + "], " + dims + "], " + std::to_string(c.axis) + ")");
  // Captured by value, since descs and data are locals of runConcat and are gone when the check
  // runs. The pointer arrays are built inside for the same reason: they must point into the
  // closure's own copies.
  checks.push_back([c, descs, data, at](const std::vector<Values> &ref) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " axis " << c.axis);
    std::vector<const yew_x86_tensor_desc *> in;
    std::vector<const void *> ptrs;
    for (size_t i = 0; i < descs.size(); ++i) {
      in.push_back(&descs[i]);
      ptrs.push_back(data[i].data());
    }
    int64_t nd, od[4];
    ASSERT_EQ(yew_x86_concat_output_shape(c.axis, in.size(), in.data(), &nd, od), 0);
    const yew_x86_tensor_desc out = desc4(c.type, od[0], od[1], od[2], od[3]);
    ASSERT_EQ(yew_x86_concat_check(c.axis, in.size(), in.data(), &out), 0);
    GuardedBuffer<T> y(size_t(out.count));
    const T one = T(1), zero = T(0);
    ASSERT_EQ(yew_x86_concat_forward(nullptr, c.axis, &one, in.size(), in.data(), ptrs.data(),
                                     &zero, &out, y.data()),
              0);
    expectEqual(y.data(), ref[at], y.size(), "concat");
    // The backward cuts the output back into the inputs.
    std::vector<std::vector<T>> parts;
    std::vector<void *> outs;
    // Filled with 3 so that an element the backward fails to write shows up as a difference from
    // the input.
    for (const auto &d : data) parts.emplace_back(d.size(), T(3));
    for (auto &p : parts) outs.push_back(p.data());
    ASSERT_EQ(yew_x86_concat_backward(nullptr, c.axis, &one, in.size(), &out, y.data(), &zero,
                                      in.data(), outs.data()),
              0);
    for (size_t i = 0; i < parts.size(); ++i) ASSERT_EQ(parts[i], data[i]) << "part " << i;
    // Left out for int32_t, where T(0.5) would become 0.
    if constexpr (std::is_floating_point<T>::value) {
      // alpha 2, beta 0.5 over an output of 4s.
      for (size_t i = 0; i < y.size(); ++i) y[i] = T(4);
      const T two = T(2), half = T(0.5);
      ASSERT_EQ(yew_x86_concat_forward(nullptr, c.axis, &two, in.size(), in.data(), ptrs.data(),
                                       &half, &out, y.data()),
                0);
      // The old 4 contributes 0.5 x 4 = 2. Doubling is exact in binary floating point, so the
      // final addition is the one step that can round, and an exact comparison holds.
      for (size_t i = 0; i < y.size(); ++i) ASSERT_EQ(y[i], T(2) * T(ref[at][i]) + T(2));
    }
  });
}

TEST(Concat, AgainstNumpyEveryAxisAndType) {
  const ConcatCase cases[] = {
      {101, 2, {{4, 2, 3, 1}, {4, 2, 5, 1}}},
      {101, 0, {{1, 3, 2, 2}, {7, 3, 2, 2}, {2, 3, 2, 2}}},
      {101, 1, {{5, 1, 2, 3}, {5, 4, 2, 3}}},
      {101, 3, {{3, 2, 2, 1}, {3, 2, 2, 2}}},
      {111, 2, {{3, 3, 1, 2}, {3, 3, 2, 2}, {3, 3, 3, 2}}},
      {111, 0, {{9, 2, 1, 1}, {1, 2, 1, 1}}},
      {31, 1, {{2, 3, 2, 2}, {2, 1, 2, 2}}},
      {71, 3, {{2, 2, 2, 1}, {2, 2, 2, 3}}},
  };
  // The cases are registered first, so that one Python run serves them together; the checks then
  // run against its results.
  Program prog;
  std::vector<std::function<void(const std::vector<Values> &)>> checks;
  for (const ConcatCase &c : cases) {
    // The type code picks the host type, with 31 and 71 both held as int32_t. A new code needs a
    // line here, or its case registers no check.
    if (c.type == 101) runConcat<float>(c, prog, checks);
    if (c.type == 111) runConcat<double>(c, prog, checks);
    if (c.type == 31 || c.type == 71) runConcat<int32_t>(c, prog, checks);
  }
  const std::vector<Values> ref = prog.run();
  for (auto &check : checks) check(ref);
}

TEST(Concat, Statuses) {
  const yew_x86_tensor_desc a = desc4(101, 4, 2, 3, 1), b = desc4(101, 4, 3, 5, 1);
  const yew_x86_tensor_desc f16 = desc4(91, 4, 2, 3, 1), i32 = desc4(31, 4, 2, 3, 1);
  const yew_x86_tensor_desc three_d = descN(101, {4, 2, 3}), i64 = desc4(4, 4, 2, 3, 1);
  const yew_x86_tensor_desc *ab[] = {&a, &b}, *aa[] = {&a, &a}, *ff[] = {&f16, &f16};
  const yew_x86_tensor_desc *ii[] = {&i32, &i32}, *a3[] = {&a, &three_d}, *a64[] = {&a, &i64};
  int64_t nd, od[4];
  EXPECT_EQ(yew_x86_concat_output_shape(2, 2, ab, &nd, od), 9);  // H differs
  EXPECT_EQ(yew_x86_concat_output_shape(4, 2, aa, &nd, od), 7);
  EXPECT_EQ(yew_x86_concat_output_shape(2, 0, aa, &nd, od), 7);
  EXPECT_EQ(yew_x86_concat_output_shape(2, 2, a64, &nd, od), 7);
  const yew_x86_tensor_desc out = desc4(101, 4, 2, 6, 1), out16 = desc4(91, 4, 2, 6, 1);
  const yew_x86_tensor_desc outi = desc4(31, 4, 2, 6, 1), small = desc4(101, 4, 2, 5, 1);
  EXPECT_EQ(yew_x86_concat_check(2, 2, aa, &out), 0);
  EXPECT_EQ(yew_x86_concat_check(2, 2, aa, &three_d), 9);
  EXPECT_EQ(yew_x86_concat_check(4, 2, aa, &out), 7);
  EXPECT_EQ(yew_x86_concat_check(2, 2, a3, &out), 7);
  // The check accepts type 91, yet the forward below answers 1 for it: a passing check does not
  // mean that the forward supports the type.
  EXPECT_EQ(yew_x86_concat_check(2, 2, ff, &out16), 0);
  std::vector<float> x(24, 1.0f), y(48, -1.0f);
  const void *ptrs[] = {x.data(), x.data()};
  const float one = 1.0f, zero = 0.0f;
  EXPECT_EQ(yew_x86_concat_forward(nullptr, 2, &one, 2, ff, ptrs, &zero, &out16, y.data()), 1);
  // For type 31 a beta of 1 is refused with 1 and y[0] stays as it was, while beta 0 works. y is a
  // float vector but has the needed 48 elements of 4 bytes.
  const int32_t i1 = 1, i0 = 0;
  EXPECT_EQ(yew_x86_concat_forward(nullptr, 2, &i1, 2, ii, ptrs, &i1, &outi, y.data()), 1);
  EXPECT_EQ(y[0], -1.0f);
  EXPECT_EQ(yew_x86_concat_forward(nullptr, 2, &i1, 2, ii, ptrs, &i0, &outi, y.data()), 0);
  // Inputs whose runs would not fit the output are refused before anything is written.
  y.assign(48, -1.0f);
  EXPECT_EQ(yew_x86_concat_forward(nullptr, 2, &one, 2, aa, ptrs, &zero, &small, y.data()), 7);
  EXPECT_EQ(yew_x86_concat_forward(nullptr, 2, &one, 2, aa, ptrs, &zero, &outi, y.data()), 7);
  EXPECT_EQ(y[0], -1.0f);
  // A NULL output of the backward is skipped and its segment still advances.
  for (size_t i = 0; i < 48; ++i) y[i] = float(i);
  std::vector<float> second(24, 0.0f);
  void *outs[] = {nullptr, second.data()};
  ASSERT_EQ(yew_x86_concat_backward(nullptr, 2, &one, 2, &out, y.data(), &zero, aa, outs), 0);
  // The skipped first segment covers 4 x 2 x 3 = 24 elements, so the second begins at y[24], which
  // holds 24.
  EXPECT_EQ(second[0], 24.0f);
  // The scaled form takes one alpha and beta per output: for the second, 2 x 24 plus 1 x the 24
  // already there gives 72.
  const float alphas[] = {1.0f, 2.0f}, betas[] = {0.0f, 1.0f};
  ASSERT_EQ(yew_x86_concat_backward_scaled(nullptr, 2, alphas, 2, &out, y.data(), betas, aa, outs),
            0);
  EXPECT_EQ(second[0], 24.0f + 48.0f);
}

TEST(Slice, AgainstNumpyAndRefusals) {
  struct Case {
    int type;
    std::array<int64_t, 4> dims;
    // Counts from the other end than dims: axis 1 is dims[2], so the first case cuts the 10.
    int64_t axis;  // outer first
    // Cut positions along the axis, strictly increasing; empty asks for equal parts. On an extent
    // of 10, {3, 7} gives parts of 3, 4 and 3, and no points with 5 tops gives five parts of 2.
    std::vector<uint64_t> points;
    uint64_t tops;
  };
  const Case cases[] = {
      {101, {2, 3, 10, 1}, 1, {3, 7}, 3},  {101, {2, 3, 10, 1}, 1, {}, 5},
      {111, {6, 2, 2, 2}, 3, {1, 5}, 3},   {101, {3, 4, 2, 5}, 0, {2}, 2},
      {31, {3, 9, 2, 2}, 2, {}, 3},        {111, {4, 4, 1, 1}, 2, {1, 2, 3}, 4},
  };
  Program prog;
  std::vector<size_t> at;
  std::vector<std::vector<double>> data;
  for (const Case &c : cases) {
    const yew_x86_tensor_desc in = desc4(c.type, c.dims[0], c.dims[1], c.dims[2], c.dims[3]);
    data.push_back(values<double>(size_t(in.count), 5));
    // The int32_t case needs whole numbers on both sides, so the data is rounded before it goes to
    // numpy as well as to the library.
    if (c.type == 31)
      for (double &v : data.back()) v = std::round(v);
    std::string pts = "[";
    for (uint64_t p : c.points) pts += std::to_string(p) + ",";
    at.push_back(prog.add("split(" + prog.input(data.back()) + ", " + dimsOf(in) + ", " +
                          std::to_string(c.axis) + ", " + pts + "], " + std::to_string(c.tops) +
                          ")"));
  }
  const std::vector<Values> ref = prog.run();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(::testing::Message() << "case " << i);
    const yew_x86_tensor_desc in = desc4(c.type, c.dims[0], c.dims[1], c.dims[2], c.dims[3]);
    std::vector<int64_t> od(4 * c.tops);
    int64_t nd = 4;
    ASSERT_EQ(yew_x86_slice_output_shape(c.axis, c.tops, c.points.size(), c.points.data(), &in,
                                         &nd, od.data()),
              0);
    std::vector<yew_x86_tensor_desc> tops;
    for (uint64_t t = 0; t < c.tops; ++t)
      tops.push_back(desc4(c.type, od[4 * t], od[4 * t + 1], od[4 * t + 2], od[4 * t + 3]));
    std::vector<const yew_x86_tensor_desc *> tp;
    std::vector<std::vector<uint8_t>> bufs;
    std::vector<void *> outs;
    // tops has reached its final size, so the addresses taken here stay valid; a later push_back
    // could move the descriptors.
    for (auto &d : tops) {
      tp.push_back(&d);
      bufs.emplace_back(size_t(d.size_bytes));
    }
    for (auto &b : bufs) outs.push_back(b.data());
    // The input as its own element type.
    std::vector<uint8_t> raw(size_t(in.size_bytes));
    for (size_t k = 0; k < data[i].size(); ++k) {
      if (c.type == 101) reinterpret_cast<float *>(raw.data())[k] = float(data[i][k]);
      if (c.type == 111) reinterpret_cast<double *>(raw.data())[k] = data[i][k];
      if (c.type == 31) reinterpret_cast<int32_t *>(raw.data())[k] = int32_t(data[i][k]);
    }
    ASSERT_EQ(yew_x86_slice_forward(nullptr, c.axis, c.tops, &in, raw.data(), tp.data(),
                                    outs.data()),
              0);
    std::vector<double> got;
    for (size_t t = 0; t < bufs.size(); ++t)
      for (int64_t k = 0; k < tops[t].count; ++k) {
        if (c.type == 101) got.push_back(reinterpret_cast<float *>(bufs[t].data())[k]);
        if (c.type == 111) got.push_back(reinterpret_cast<double *>(bufs[t].data())[k]);
        if (c.type == 31) got.push_back(reinterpret_cast<int32_t *>(bufs[t].data())[k]);
      }
    expectEqual(got.data(), ref[at[i]], got.size(), "slice");
  }

  const yew_x86_tensor_desc in = desc4(101, 2, 3, 10, 1);
  struct Refusal {
    std::vector<uint64_t> points;
    uint64_t tops;
    int want;
  };
  const Refusal refusals[] = {
      {{3, 7}, 2, 7},     // tops not points + 1
      {{7, 3}, 3, 7},     // decreasing: the second extent would wrap
      {{3, 3}, 3, 7},     // repeated
      {{3, 10}, 3, 7},    // one past the extent
      {{3, 9}, 3, 0},     // last point inside
      {{}, 3, 9},         // 10 does not divide by 3
      {{}, 0, 7},         // no tops
  };
  for (const Refusal &r : refusals) {
    std::vector<int64_t> od(4 * (r.tops + 1));
    int64_t nd = 4;
    EXPECT_EQ(yew_x86_slice_output_shape(1, r.tops, r.points.size(), r.points.data(), &in, &nd,
                                         od.data()),
              r.want)
        << "tops " << r.tops;
  }
  int64_t nd, od[8];
  const uint64_t pt[] = {3};
  EXPECT_EQ(yew_x86_slice_output_shape(4, 2, 1, pt, &in, &nd, od), 7);  // axis beyond the dims
  // Tops larger than the input are refused by the forward instead of read past it.
  const yew_x86_tensor_desc big = desc4(101, 2, 3, 6, 1);
  const yew_x86_tensor_desc *tops[] = {&big, &big};
  // Each top holds 2 x 3 x 6 = 36 elements, so both together would need 72 of the input's 60.
  std::vector<float> x(60), a(36), b(36);
  void *outs[] = {a.data(), b.data()};
  EXPECT_EQ(yew_x86_slice_forward(nullptr, 1, 2, &in, x.data(), tops, outs), 7);
}

TEST(Reshape, RuleTable) {
  const yew_x86_tensor_desc in = desc4(101, 5, 4, 3, 2);  // (N 2, C 3, H 4, W 5)
  struct Row {
    // axis is the first dim to replace, counted outer first, or from the end when negative (-1 is
    // W here). num_axes is how many are replaced, with -1 for the rest.
    int64_t axis, num_axes;
    // With axis 0, an entry of 0 copies the input dim at its position, and a single -1 is worked
    // out from the element count: {0, -1} keeps N 2 and infers 120 / 2 = 60.
    std::vector<int32_t> dims;
    int want;
    std::array<int64_t, 4> out;  // W first
  };
  // The assembled list may have up to six entries, though four are returned: short lists are
  // padded with 1, long ones cut. The fourth row turns (2, 3, 4, 5) into (2, 3, 1, 4, 5), keeps
  // (2, 3, 1, 4) and writes it W first as {4, 1, 3, 2}.
  const Row rows[] = {
      {0, -1, {0, -1}, 0, {1, 1, 60, 2}},
      {0, -1, {2, -1, -1}, 7, {}},
      {0, -1, {0, 3, 0, 0}, 0, {5, 4, 3, 2}},
      {1, 1, {3, 1}, 0, {4, 1, 3, 2}},
      {0, -1, {-1, 5}, 0, {1, 1, 5, 24}},
      {0, -1, {2, -2}, 7, {}},
      {-1, 1, {5, 1}, 0, {5, 4, 3, 2}},  // (2, 3, 4, 5, 1): the first four are kept
      {1, -1, {1, 1, 1, 1, 1}, 0, {1, 1, 1, 2}},  // exact fit: 6 entries
      {1, -1, {1, 1, 1, 1, 1, 1}, 7, {}},          // one past: 7 entries
      {0, 0, {1, 1, 1}, 7, {}},                    // 3 + 4 entries
      {0, -1, {0, 0, 0, 0, 0}, 7, {}},             // a fifth zero has nothing to copy
      {3, 2, {1}, 7, {}},                          // end beyond the dims
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(::testing::Message() << "axis " << r.axis << " count " << r.num_axes << " dims "
                                      << r.dims.size());
    // The -9 fill cannot be a valid extent, so an entry left unwritten fails the comparison.
    int64_t nd = 0, od[4] = {-9, -9, -9, -9};
    ASSERT_EQ(yew_x86_reshape_output_shape(r.axis, r.num_axes, int64_t(r.dims.size()),
                                           r.dims.data(), &in, &nd, od),
              r.want);
    if (r.want) continue;
    EXPECT_EQ(nd, 4);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(od[j], r.out[j]) << "dim " << j;
  }
}

TEST(Crop, AgainstNumpyAndBackward) {
  struct Case {
    int type;
    std::array<int64_t, 4> dims;
    // Height comes first here and in the Python crop call, whereas yew_x86_crop_param_set takes
    // the width first.
    uint64_t ch, cw;
  };
  const Case cases[] = {{101, {8, 9, 2, 1}, 5, 7}, {111, {6, 6, 1, 2}, 6, 6},
                        {101, {17, 13, 3, 1}, 1, 1}, {111, {5, 4, 2, 2}, 3, 2}};
  Program prog;
  std::vector<std::vector<double>> data;
  for (const Case &c : cases) {
    const yew_x86_tensor_desc in = desc4(c.type, c.dims[0], c.dims[1], c.dims[2], c.dims[3]);
    data.push_back(values<double>(size_t(in.count), 9));
    // The result number is not kept because the cases are added in order, so ref[i] belongs to
    // cases[i].
    prog.add("crop(" + prog.input(data.back()) + ", " + dimsOf(in) + ", " + std::to_string(c.ch) +
             ", " + std::to_string(c.cw) + ")");
  }
  const std::vector<Values> ref = prog.run();
  yew_x86_crop_param *p = nullptr;
  ASSERT_EQ(yew_x86_crop_param_create(&p), 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(::testing::Message() << "case " << i);
    // One record is set again for each case, so it leaves the loop with the last window, width 2
    // and height 3.
    ASSERT_EQ(yew_x86_crop_param_set(p, 0, c.cw, c.ch), 0);
    const yew_x86_tensor_desc in = desc4(c.type, c.dims[0], c.dims[1], c.dims[2], c.dims[3]);
    int64_t nd, od[4];
    ASSERT_EQ(yew_x86_crop_output_shape(p, &in, &nd, od), 0);
    const yew_x86_tensor_desc out = desc4(c.type, od[0], od[1], od[2], od[3]);
    ASSERT_EQ(yew_x86_crop_check(p, &in, &out), 0);
    // The argument carries the element type through decltype; its value is not used.
    auto run = [&](auto zero_value) {
      using T = decltype(zero_value);
      const std::vector<T> x(data[i].begin(), data[i].end());
      GuardedBuffer<T> y(size_t(out.count));
      const T one = T(1), zero = T(0);
      ASSERT_EQ(yew_x86_crop_forward(nullptr, p, &one, &in, x.data(), &zero, &out, y.data()), 0);
      expectEqual(y.data(), ref[i], y.size(), "crop");
      // The backward writes the window back and leaves the rest of the full tensor alone.
      std::vector<T> full(x.size(), T(-5));
      ASSERT_EQ(yew_x86_crop_backward(nullptr, p, &one, &out, y.data(), &zero, &in, full.data()),
                0);
      // Elements still at -5 lie outside the window. The count of the others shows that the
      // backward wrote the whole window, and the comparison with x shows that they landed in their
      // own places.
      size_t kept = 0;
      for (size_t k = 0; k < full.size(); ++k) {
        if (full[k] == T(-5)) continue;
        ASSERT_EQ(full[k], x[k]);
        ++kept;
      }
      EXPECT_EQ(kept, y.size());
    };
    if (c.type == 101) run(0.0f);
    if (c.type == 111) run(0.0);
  }
  // Type 1 is refused and leaves the record as it was.
  EXPECT_EQ(yew_x86_crop_param_set(p, 1, 3, 3), 1);
  int type;
  uint64_t w, h;
  ASSERT_EQ(yew_x86_crop_param_get(p, &type, &w, &h), 0);
  // 2 is the width set for the last case, so the refused call with 3 and 3 did not change it.
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(yew_x86_crop_param_get(p, &type, &w, nullptr), 7);
  const yew_x86_tensor_desc in = desc4(101, 8, 9, 1, 1), out = desc4(101, 7, 5, 1, 1);
  ASSERT_EQ(yew_x86_crop_param_set(p, 0, 9, 5), 0);
  int64_t nd, od[4];
  EXPECT_EQ(yew_x86_crop_check(p, &in, &out), 7);
  EXPECT_EQ(yew_x86_crop_output_shape(p, &in, &nd, od), 7);
  ASSERT_EQ(yew_x86_crop_param_set(p, 0, 8, 9), 0);  // exact fit
  // out is still 7 x 5 here while the window is 8 x 9, so the expected 0 speaks for the window
  // against the input, not for the size of out.
  EXPECT_EQ(yew_x86_crop_check(p, &in, &out), 0);
  const yew_x86_tensor_desc one_d = descN(101, {8}), i32 = desc4(31, 8, 9, 1, 1);
  EXPECT_EQ(yew_x86_crop_check(p, &one_d, &out), 9);
  EXPECT_EQ(yew_x86_crop_check(p, &i32, &out), 7);
  // An output larger than the input would be read past the input's end.
  const yew_x86_tensor_desc larger = desc4(101, 9, 9, 1, 1);
  std::vector<float> x(72), y(81);
  const float one = 1.0f, zero = 0.0f;
  EXPECT_EQ(yew_x86_crop_forward(nullptr, p, &one, &in, x.data(), &zero, &larger, y.data()), 7);
  yew_x86_crop_param_destroy(p);
}

// Every 4-D order as W-first indices, the identity first.
std::vector<std::array<uint64_t, 4>> allOrders() {
  // next_permutation goes through the orders in lexicographic order and returns false after the
  // last, so the start must be sorted for all 24 to appear. The do loop records the start itself
  // too.
  std::array<uint64_t, 4> o{0, 1, 2, 3};
  std::vector<std::array<uint64_t, 4>> out;
  do out.push_back(o);
  while (std::next_permutation(o.begin(), o.end()));
  return out;
}

TEST(Permute, All24OrdersAgainstNumpy) {
  const std::vector<std::array<uint64_t, 4>> orders = allOrders();
  ASSERT_EQ(orders.size(), 24u);
  // Four different extents make a mixed-up order visible in the output shape as well as in the
  // data.
  const yew_x86_tensor_desc in32 = desc4(101, 2, 3, 4, 5), in64 = desc4(111, 2, 3, 4, 5);
  const std::vector<double> data = values<double>(size_t(in32.count), 3);
  Program prog;
  const std::string x = prog.input(data);
  for (const auto &o : orders)
    prog.add("permute(" + x + ", " + dimsOf(in32) + ", " +
             list({int64_t(o[0]), int64_t(o[1]), int64_t(o[2]), int64_t(o[3])}) + ")");
  const std::vector<Values> ref = prog.run();
  yew_x86_context ctx{1};
  for (size_t i = 0; i < orders.size(); ++i) {
    const auto &o = orders[i];
    SCOPED_TRACE(::testing::Message() << "order " << o[0] << o[1] << o[2] << o[3]);
    int64_t nd, od[4];
    // Output dim j is input dim order[j]: order 0, 2, 1, 3 turns 2, 3, 4, 5 into 2, 4, 3, 5.
    ASSERT_EQ(yew_x86_permute_output_shape(4, o.data(), &in32, &nd, od), 0);
    uint64_t bytes = 0;
    auto run = [&](auto zero_value, const yew_x86_tensor_desc &in) {
      using T = decltype(zero_value);
      const yew_x86_tensor_desc out = desc4(in.data_type, od[0], od[1], od[2], od[3]);
      ASSERT_EQ(yew_x86_permute_check(4, o.data(), &in, &out), 0);
      ASSERT_EQ(yew_x86_permute_workspace_size(&ctx, 4, o.data(), &in, &out, &bytes), 0);
      // 64 bytes are expected for each order tried and for both types; the forward and the
      // backward share the one buffer.
      EXPECT_EQ(bytes, 64u);
      std::vector<uint8_t> ws(bytes);
      const std::vector<T> xs(data.begin(), data.end());
      GuardedBuffer<T> y(xs.size());
      const T one = T(1), zero = T(0);
      ASSERT_EQ(yew_x86_permute_forward(&ctx, 4, o.data(), &one, &in, xs.data(), &zero, &out,
                                        y.data(), ws.data()),
                0);
      expectEqual(y.data(), ref[i], y.size(), "permute");
      // The backward gets the same order as the forward and undoes it itself; the caller does not
      // invert it.
      std::vector<T> back(xs.size(), T(0));
      ASSERT_EQ(yew_x86_permute_backward(&ctx, 4, o.data(), &one, &out, y.data(), &zero, &in,
                                         back.data(), ws.data()),
                0);
      EXPECT_EQ(back, xs);
    };
    run(0.0f, in32);
    // float covers each order; double runs for i = 0, 5, 10, 15 and 20.
    if (i % 5 == 0) run(0.0, in64);
  }
  // Refusals: a repeated entry, an entry 4, an output dim that is not input dim order[j].
  const uint64_t repeated[] = {0, 0, 2, 3}, four[] = {0, 1, 2, 4}, swap[] = {0, 2, 1, 3};
  const yew_x86_tensor_desc same = desc4(101, 2, 3, 4, 5), f16 = desc4(91, 2, 3, 4, 5);
  EXPECT_EQ(yew_x86_permute_check(4, repeated, &in32, &same), 7);
  EXPECT_EQ(yew_x86_permute_check(4, four, &in32, &same), 7);
  EXPECT_EQ(yew_x86_permute_check(4, swap, &in32, &same), 7);
  EXPECT_EQ(yew_x86_permute_check(3, swap, &in32, &same), 7);
  EXPECT_EQ(yew_x86_permute_check(4, swap, &in32, &in64), 7);
  int64_t nd, od[4];
  EXPECT_EQ(yew_x86_permute_output_shape(4, four, &in32, &nd, od), 7);
  std::vector<float> xs(120), y(120, -1.0f);
  const float one = 1.0f, zero = 0.0f;
  // The forward refuses the wrong output dims itself, even with a NULL workspace, and y[0] keeps
  // its fill.
  EXPECT_EQ(yew_x86_permute_forward(&ctx, 4, swap, &one, &in32, xs.data(), &zero, &same,
                                    y.data(), nullptr),
            7);
  EXPECT_EQ(y[0], -1.0f);
  const yew_x86_tensor_desc f16o = desc4(91, 2, 4, 3, 5);
  EXPECT_EQ(yew_x86_permute_check(4, swap, &f16, &f16o), 0);
  EXPECT_EQ(yew_x86_permute_forward(&ctx, 4, swap, &one, &f16, xs.data(), &zero, &f16o,
                                    y.data(), nullptr),
            1);
}

TEST(Transpose, BlockedAgainstNumpy) {
  // The counts sit around 64, where a loop over blocks of 64 would switch between full and partial
  // blocks; 1 gives a single row or column.
  const int sizes_r[] = {1, 63, 64, 65, 130}, sizes_c[] = {1, 64, 200};
  Program prog;
  std::vector<std::vector<double>> data;
  std::vector<size_t> at;
  for (int r : sizes_r)
    for (int c : sizes_c) {
      data.push_back(values<double>(size_t(r * c), unsigned(r * 1000 + c)));
      at.push_back(prog.add("transpose(" + prog.input(data.back()) + ", " + std::to_string(r) +
                            ", " + std::to_string(c) + ")"));
    }
  const std::vector<Values> ref = prog.run();
  // i must advance in the same nesting order in which data and at were filled.
  size_t i = 0;
  for (int r : sizes_r)
    for (int c : sizes_c) {
      SCOPED_TRACE(::testing::Message() << r << " x " << c);
      const std::vector<float> in32(data[i].begin(), data[i].end());
      GuardedBuffer<float> out32(in32.size());
      // The arguments are rows, columns, input stride, input, output stride, output. Dense data
      // has input stride c and output stride r, since the output has c rows of r elements.
      yew_x86_transpose(nullptr, r, c, c, in32.data(), r, out32.data());
      expectEqual(out32.data(), ref[at[i]], out32.size(), "32-bit");
      const std::vector<double> &in64 = data[i];
      GuardedBuffer<double> out64(in64.size());
      yew_x86_transpose_64(nullptr, r, c, c, in64.data(), r, out64.data());
      expectEqual(out64.data(), ref[at[i]], out64.size(), "64-bit");
      GuardedBuffer<double> b64(in64.size());
      yew_x86_transpose_b64(nullptr, r, c, c, in64.data(), r, b64.data());
      expectEqual(b64.data(), ref[at[i]], b64.size(), "b64");
      ++i;
    }
  // Leading dimensions wider than the rows: the gaps stay as they were.
  const int R = 70, C = 66, ldi = 75, ldo = 73;
  std::vector<uint32_t> in(size_t(R * ldi)), out(size_t(C * ldo), 0xdeadbeef);
  // The multiplier is odd, so the products modulo 2^32 differ between these k and a misplaced
  // element cannot look right.
  for (size_t k = 0; k < in.size(); ++k) in[k] = uint32_t(k * 2654435761u);
  yew_x86_transpose_b32(nullptr, R, C, ldi, in.data(), ldo, out.data());
  EXPECT_EQ(reinterpret_cast<void *>(&yew_x86_transpose_fp32),
            reinterpret_cast<void *>(&yew_x86_transpose_b32))
      << "the float name is the 32-bit transpose itself";
  // Element (r, c) moves from in[r * 75 + c] to out[c * 73 + r]; (2, 1) goes from 151 to 75.
  // Positions with r from 70 to 72 must keep the fill.
  for (int c = 0; c < C; ++c)
    for (int r = 0; r < ldo; ++r)
      ASSERT_EQ(out[size_t(c * ldo + r)], r < R ? in[size_t(r * ldi + c)] : 0xdeadbeefu)
          << c << "," << r;
  // Nothing is written for an empty matrix.
  yew_x86_transpose(nullptr, 0, 5, 5, in.data(), 0, out.data());
  yew_x86_transpose(nullptr, 5, 0, 0, in.data(), 5, out.data());
  yew_x86_transpose(nullptr, -3, 5, 5, in.data(), 5, out.data());
  EXPECT_EQ(out[size_t(ldo - 1)], 0xdeadbeefu);
}

TEST(Exchange, AgainstNumpyAndBack) {
  // Exchange moves the first dim to the end: {3, 2, 1, 1} becomes {2, 1, 1, 3}. The 70 x 65 shape
  // exceeds 64 on both sides.
  const std::array<int64_t, 4> shapes[] = {{3, 2, 1, 1}, {5, 7, 3, 2}, {70, 65, 1, 1}, {1, 4, 2, 1}};
  Program prog;
  std::vector<std::vector<double>> data;
  for (const auto &s : shapes) {
    const yew_x86_tensor_desc in = desc4(101, s[0], s[1], s[2], s[3]);
    data.push_back(values<double>(size_t(in.count), 21));
    prog.add("exchange(" + prog.input(data.back()) + ", " + dimsOf(in) + ")");
  }
  const std::vector<Values> ref = prog.run();
  yew_x86_context ctx{1};
  for (size_t i = 0; i < std::size(shapes); ++i) {
    const auto &s = shapes[i];
    auto run = [&](auto zero_value, int type) {
      using T = decltype(zero_value);
      const yew_x86_tensor_desc in = desc4(type, s[0], s[1], s[2], s[3]);
      int64_t nd, od[4];
      ASSERT_EQ(yew_x86_exchange_output_shape(&in, &nd, od), 0);
      const yew_x86_tensor_desc out = desc4(type, od[0], od[1], od[2], od[3]);
      ASSERT_EQ(yew_x86_exchange_check(&in, &out), 0);
      ASSERT_EQ(yew_x86_exchange_prepare(&ctx, &in, &out), 0);
      const std::vector<T> x(data[i].begin(), data[i].end());
      GuardedBuffer<T> y(x.size());
      ASSERT_EQ(yew_x86_exchange_forward(&ctx, &in, x.data(), &out, y.data()), 0);
      expectEqual(y.data(), ref[i], y.size(), "exchange");
      std::vector<T> back(x.size());
      // The second argument, a descriptor in the forward, is NULL here, so the shape has to come
      // from in.
      ASSERT_EQ(yew_x86_exchange_backward(&ctx, nullptr, y.data(), &in, back.data()), 0);
      EXPECT_EQ(back, x);
    };
    run(0.0f, 101);
    run(0.0, 111);
  }
  const yew_x86_tensor_desc in = desc4(101, 3, 2, 1, 1), wrong = desc4(101, 3, 2, 1, 1);
  const yew_x86_tensor_desc f16 = desc4(91, 3, 2, 1, 1), f16o = desc4(91, 2, 1, 1, 3);
  const yew_x86_tensor_desc small = desc4(101, 2, 1, 1, 2);
  EXPECT_EQ(yew_x86_exchange_check(&in, &wrong), 7);
  EXPECT_EQ(yew_x86_exchange_check(&f16, &f16o), 0);
  float x[6] = {}, y[6];
  EXPECT_EQ(yew_x86_exchange_forward(&ctx, &f16, x, &f16o, y), 1);
  EXPECT_EQ(yew_x86_exchange_forward(&ctx, &in, x, &small, y), 7);  // holds 4 of 6
  EXPECT_EQ(yew_x86_exchange_prepare(nullptr, &in, &in), 7);
}

TEST(Tile, ShapesAndChecks) {
  yew_x86_tile_param *p = nullptr;
  ASSERT_EQ(yew_x86_tile_param_create(&p), 0);
  EXPECT_EQ(p->axis, 2u);
  EXPECT_EQ(p->tiles, 2u);
  // The axis indexes dims W first, so three tiles turn the 3 at index 2 into 9.
  ASSERT_EQ(yew_x86_tile_param_set(p, 2, 3), 0);
  const yew_x86_tensor_desc in = desc4(101, 4, 4, 3, 1), out = desc4(101, 4, 4, 9, 1);
  int64_t nd = 0, od[4];
  ASSERT_EQ(yew_x86_tile_output_shape(p, &in, &nd, od), 0);
  EXPECT_EQ(nd, 4);
  EXPECT_EQ(od[2], 9);
  EXPECT_EQ(yew_x86_tile_output_shape(p, &in, nullptr, nullptr), 0);
  EXPECT_EQ(yew_x86_tile_check(p, &in, &out), 0);
  EXPECT_EQ(yew_x86_tile_check(p, &in, &in), 7);
  const yew_x86_tensor_desc u8 = desc4(51, 4, 4, 3, 1), u8o = desc4(51, 4, 4, 9, 1);
  const yew_x86_tensor_desc i32 = desc4(31, 4, 4, 3, 1), i32o = desc4(31, 4, 4, 9, 1);
  EXPECT_EQ(yew_x86_tile_check(p, &u8, &u8o), 0);
  EXPECT_EQ(yew_x86_tile_check(p, &i32, &i32o), 7);
  EXPECT_EQ(yew_x86_tile_check(p, &in, &u8o), 7);
  // The setter accepts 0 tiles, and further down axis 4 as well; it is the check that refuses
  // them, so a successful set does not mean a usable record.
  ASSERT_EQ(yew_x86_tile_param_set(p, 2, 0), 0);
  EXPECT_EQ(yew_x86_tile_check(p, &in, &in), 7);
  ASSERT_EQ(yew_x86_tile_param_set(p, 4, 1), 0);
  EXPECT_EQ(yew_x86_tile_check(p, &in, &in), 7);
  EXPECT_EQ(yew_x86_tile_output_shape(p, &in, &nd, od), 7);
  EXPECT_EQ(yew_x86_tile_param_destroy(nullptr), 7);
  yew_x86_tile_param_destroy(p);
}

TEST(Reverse, AgainstNumpyAndMalformedIndicators) {
  // Indicators over 5 steps of 3 streams, time major: stream s at time t is element t x 3 + s.
  const std::vector<double> good = {-3, -1, 0, 1, -2, 0, 1, 1, 0, -2, -2, 0, 1, 1, 0};
  // Read per stream, stream 0 is -3, 1, 1, -2, 1 and stream 1 is -1, -2, 1, -2, 1: an entry -n
  // opens a run of n steps and n - 1 ones follow. Stream 2 is all zeros and has no run. F counts
  // the elements of one stream at one step.
  const int S = 3, T = 5, W = 2, H = 3, F = W * H;
  Program prog;
  const std::vector<double> data = values<double>(size_t(T * S * F), 33);
  // The literals 3, 5 and 6 stand for S, T and F and must change with them.
  const size_t at = prog.add("reverse(" + prog.input(good) + ", " + prog.input(data) + ", 3, 5, 6)");
  const std::vector<Values> ref = prog.run();
  const yew_x86_tensor_desc ind = desc4(101, 1, 1, S, T), dd = desc4(101, W, H, S, T);
  ASSERT_EQ(yew_x86_reverse_check(&ind, &dd, &dd), 0);
  auto run = [&](auto zero_value, int type) {
    using T_ = decltype(zero_value);
    const yew_x86_tensor_desc i = desc4(type, 1, 1, S, T), d = desc4(type, W, H, S, T);
    const std::vector<T_> gi(good.begin(), good.end()), x(data.begin(), data.end());
    // Stream 2 has nothing to reverse, so its part of y keeps -7, and the reference result has to
    // hold -7 there for the full comparison to pass.
    std::vector<T_> y(x.size(), T_(-7));
    const T_ one = T_(1), zero = T_(0);
    ASSERT_EQ(yew_x86_reverse_forward(nullptr, &one, &i, gi.data(), &d, x.data(), &zero, &d,
                                      y.data()),
              0);
    expectEqual(y.data(), ref[at], y.size(), "reverse");
  };
  run(0.0f, 101);
  run(0.0, 111);
  // (-3, 1, 1, -2, 1) over one stream reads steps (2, 1, 0, 4, 3); malformed runs give 255.
  const yew_x86_tensor_desc i1 = desc4(101, 1, 1, 1, 5), d1 = desc4(101, 1, 1, 1, 5);
  const float x[5] = {10, 11, 12, 13, 14};
  struct Row {
    std::vector<float> ind;
    int want;
    std::vector<float> out;
  };
  // In the second row the -1 arrives while the run of 3 still needs a step. In the last row two
  // runs of one step copy 10 and 11 in place.
  const Row rows[] = {
      {{-3, 1, 1, -2, 1}, 0, {12, 11, 10, 14, 13}},
      {{-3, 1, -1, 0, 0}, 255, {}},
      {{-2, 1, 1, 0, 0}, 255, {}},  // the run is longer than announced
      {{2, 1, 0, 0, 0}, 255, {}},   // a positive opener
      {{NAN, 1, 0, 0, 0}, 255, {}},
      {{0, -1, 0, 0, 0}, 0, {-7, -7, -7, -7, -7}},  // an ending 0 first: nothing written
      {{-1, -1, -3, 1, 1}, 0, {10, 11, 14, 13, 12}},
  };
  for (const Row &r : rows) {
    float y[5] = {-7, -7, -7, -7, -7};
    const float one = 1.0f, zero = 0.0f;
    ASSERT_EQ(yew_x86_reverse_forward(nullptr, &one, &i1, r.ind.data(), &d1, x, &zero, &d1, y),
              r.want);
    // Rows with status 255 have an empty out, so their y is not compared.
    for (size_t k = 0; k < r.out.size(); ++k) EXPECT_EQ(y[k], r.out[k]) << k;
  }
  const yew_x86_tensor_desc three = descN(101, {1, 1, 5}), other = desc4(101, 1, 1, 2, 5);
  const yew_x86_tensor_desc f16 = desc4(91, 1, 1, 1, 5);
  EXPECT_EQ(yew_x86_reverse_check(&three, &d1, &d1), 9);
  EXPECT_EQ(yew_x86_reverse_check(&i1, &other, &other), 7);
  EXPECT_EQ(yew_x86_reverse_check(&i1, &d1, &other), 7);
  EXPECT_EQ(yew_x86_reverse_check(&f16, &d1, &d1), 7);
  float y[10];
  const float one = 1.0f, zero = 0.0f;
  EXPECT_EQ(yew_x86_reverse_forward(nullptr, &one, &i1, rows[0].ind.data(), &other, x, &zero,
                                    &other, y),
            7);  // data streams differ from the indicator's
  EXPECT_EQ(yew_x86_reverse_forward(nullptr, &one, &f16, rows[0].ind.data(), &f16, x, &zero,
                                    &f16, y),
            1);
  // The forward accepted i1 and d1 with a NULL context above; prepare refuses that context with 7.
  EXPECT_EQ(yew_x86_reverse_prepare(nullptr, &i1, &d1, &d1), 7);
}

TEST(Csrmv, AgainstNumpyBothDirections) {
  // 7 x 5 with empty rows 1 and 4 and column 3 named by no entry.
  const int rows = 7, cols = 5;
  // Row r owns the entries from row_ptr[r] up to but not including row_ptr[r + 1]: row 2 has
  // entries 2 to 4, with columns 1, 2 and 4. Equal neighbours such as 2, 2 mark an empty row.
  const std::vector<int> row_ptr = {0, 2, 2, 5, 6, 6, 8, 10};
  const std::vector<int> col_idx = {0, 4, 1, 2, 4, 0, 1, 2, 0, 4};
  const std::vector<double> vals = values<double>(10, 41), x7 = values<double>(7, 42),
                            x5 = values<double>(5, 43), y7 = values<double>(7, 44),
                            y5 = values<double>(5, 45);
  const std::vector<double> rp(row_ptr.begin(), row_ptr.end()), ci(col_idx.begin(), col_idx.end());
  Program prog;
  const std::string R = prog.input(rp), C = prog.input(ci), V = prog.input(vals);
  const std::string X5 = prog.input(x5), X7 = prog.input(x7), Y7 = prog.input(y7),
                    Y5 = prog.input(y5);
  struct Row {
    int trans;
    double alpha, beta;
  };
  const Row table[] = {{0, 1.5, 0.0}, {0, 1.0, 0.5}, {1, 1.5, 0.0}, {1, -2.0, 0.25}};
  // 7 and 5 repeat rows and cols as text. The transpose flag picks which x and y the call names,
  // and the loop below must make the same choice.
  for (const Row &t : table)
    prog.add("csrmv(7, 5, " + std::to_string(t.trans) + ", " + yew_x86_test::pyFloat(t.alpha) +
             ", " + R + ", " + C + ", " + V + ", " + (t.trans ? X7 : X5) + ", " +
             yew_x86_test::pyFloat(t.beta) + ", " + (t.trans ? Y5 : Y7) + ")");
  const std::vector<Values> ref = prog.run();
  for (size_t i = 0; i < std::size(table); ++i) {
    const Row &t = table[i];
    SCOPED_TRACE(::testing::Message() << "transpose " << t.trans << " beta " << t.beta);
    const std::vector<double> &x = t.trans ? x7 : x5;
    std::vector<double> y = t.trans ? y5 : y7;
    // With beta 0 the old y must not enter the result: 0 x NAN is NAN, so a kernel that read it
    // would fail the comparison.
    if (t.beta == 0.0) y.assign(y.size(), NAN);  // not read
    yew_x86_csrmv_f64(rows, cols, t.trans, t.alpha, row_ptr.data(), col_idx.data(), vals.data(),
                      x.data(), t.beta, y.data());
    // Sums may round differently from the reference, so a small tolerance replaces the exact
    // comparison used for pure moves.
    for (size_t k = 0; k < y.size(); ++k) ASSERT_NEAR(y[k], ref[i][k], 1e-9) << k;
    const std::vector<float> v32(vals.begin(), vals.end()), x32(x.begin(), x.end());
    // Starts from the original vector again, because y already holds the double result.
    std::vector<float> y32(t.trans ? y5.begin() : y7.begin(), t.trans ? y5.end() : y7.end());
    if (t.beta == 0.0) y32.assign(y32.size(), NAN);
    yew_x86_csrmv(rows, cols, t.trans, float(t.alpha), row_ptr.data(), col_idx.data(),
                  v32.data(), x32.data(), float(t.beta), y32.data());
    for (size_t k = 0; k < y32.size(); ++k)
      ASSERT_NEAR(y32[k], ref[i][k], 4.0) << k;  // float rounding of terms near 1e6
  }
  // An empty row with beta 0 gives 0; a column outside the matrix is skipped, not read.
  std::vector<float> y(7, 9.0f);
  // Entry 1 in row 0 names column 5, one past the last, and entry 9 in row 6 names -1. With values
  // and x at 1, both rows keep one valid entry and sum to 1; the empty row 1 must turn its 9 into
  // 0.
  const std::vector<int> bad_cols = {0, 5, 1, 2, 4, 0, 1, 2, 0, -1};
  const std::vector<float> ones(10, 1.0f), xs(5, 1.0f);
  yew_x86_csrmv(rows, cols, 0, 1.0f, row_ptr.data(), bad_cols.data(), ones.data(), xs.data(),
                0.0f, y.data());
  EXPECT_EQ(y[0], 1.0f);
  EXPECT_EQ(y[1], 0.0f);
  EXPECT_EQ(y[6], 1.0f);
}

}  // namespace
}  // namespace yew_x86_pool_test
