// erf and exp through the polynomial members against the math library, bit for bit: a sweep
// over the float bit patterns and a table of the edges of every range and piece (each with
// its neighbouring floats), run at lengths that cross the groups and chunks, and in place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "op/rounded_libm.h"

// Named, not anonymous: the unity build puts this file beside the other element-wise tests.
namespace default_rounded_libm_test {

typedef void (*array_fn)(const float *, float *, uint64_t);

struct Member {
  std::string name;
  array_fn polynomial, library;
};

// erf and exp of every row of rounded_libm_levels.inc this processor runs.
std::vector<Member> runnable_members() {
  std::vector<Member> out;
#define ROUNDED_LIBM_LEVEL(name, rank)                                          \
  if (rounded_libm_##name.level <= yew_x86::activeLevel()) {                   \
    out.push_back({"erf " #name, rounded_libm_##name.erf, library_erf_array}); \
    out.push_back({"exp " #name, rounded_libm_##name.exp, library_exp_array}); \
  }
#include "op/rounded_libm_levels.inc"
#undef ROUNDED_LIBM_LEVEL
  return out;
}

uint32_t bits_of(float v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// The first input whose result differs from the library's, as text; empty when none does.
std::string first_difference(const Member &m, const std::vector<float> &x) {
  std::vector<float> got(x.size()), want(x.size());
  m.polynomial(x.data(), got.data(), x.size());
  m.library(x.data(), want.data(), x.size());
  for (size_t i = 0; i < x.size(); ++i)
    if (bits_of(got[i]) != bits_of(want[i])) {
      char text[160];
      std::snprintf(text, sizeof text, "%s(%a) [%zu of %zu]: %a, library %a", m.name.c_str(), x[i], i,
                    x.size(), got[i], want[i]);
      return text;
    }
  return std::string();
}

// Every edge the members branch or change pieces at, with the floats on either side.
std::vector<float> edges() {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> centre = {0.0f, std::numeric_limits<float>::denorm_min(),
                               std::numeric_limits<float>::min(), 1e-20f, 6.0f, inf,
                               std::numeric_limits<float>::max(), -110.0f, -103.97f, -87.34f,
                               -745.0f, 88.72f, 1.0f};
  for (int i = 1; i <= 24; ++i) centre.push_back(i * 0.25f);  // erf's pieces
  for (int k = 1; k <= 160; ++k) centre.push_back(-0.34657359f * float(2 * k - 1));  // exp's k
  std::vector<float> out;
  for (float c : centre)
    for (float v : {c, -c}) {
      out.push_back(v);
      out.push_back(std::nextafter(v, inf));
      out.push_back(std::nextafter(v, -inf));
    }
  out.push_back(std::numeric_limits<float>::quiet_NaN());
  out.push_back(-std::numeric_limits<float>::quiet_NaN());
  return out;
}

class RoundedLibm : public ::testing::Test {
 protected:
  void SetUp() override {
    members = runnable_members();
    if (members.empty()) GTEST_SKIP() << "this processor runs no polynomial member";
  }
  std::vector<Member> members;
};

TEST_F(RoundedLibm, SweepOfBitPatternsMatchesTheLibrary) {
  // An odd stride visits 2^20 patterns spread over all signs, exponents and mantissas.
  std::vector<float> x(1 << 20);
  for (uint32_t k = 0; k < x.size(); ++k) {
    const uint32_t u = k * 4099u * 1031u;
    std::memcpy(&x[k], &u, sizeof u);
  }
  for (const Member &m : members) EXPECT_EQ(first_difference(m, x), "");
}

TEST_F(RoundedLibm, EdgesMatchTheLibrary) {
  const std::vector<float> x = edges();
  for (const Member &m : members) EXPECT_EQ(first_difference(m, x), "");
}

TEST_F(RoundedLibm, EveryLengthAndInPlace) {
  const std::vector<float> all = edges();
  for (const Member &m : members)
    // Around the groups of four and sixteen, and erf's chunks of 512 (exact fit, one past, two
    // chunks and a tail).
    for (size_t n : {0, 1, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 31, 32, 33, 512, 513, 1029}) {
      ASSERT_LE(40 + n, all.size());
      const std::vector<float> x(all.begin() + 40, all.begin() + 40 + n);
      std::vector<float> want(n), in_place = x;
      m.library(x.data(), want.data(), n);
      m.polynomial(in_place.data(), in_place.data(), n);
      // Beyond n nothing is written.
      std::vector<float> guarded(n + 1, 7.0f);
      m.polynomial(x.data(), guarded.data(), n);
      for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(bits_of(in_place[i]), bits_of(want[i])) << m.name << " n " << n << " at " << i;
        EXPECT_EQ(bits_of(guarded[i]), bits_of(want[i])) << m.name << " n " << n << " at " << i;
      }
      EXPECT_EQ(guarded[n], 7.0f) << m.name << " n " << n;
    }
}

}  // namespace default_rounded_libm_test
