// Shared pieces of the matrix, recurrent and correlation tests: the reference cases computed once
// per program by matrix_reference.py, the input generator both sides share, descriptors and
// tolerance checks.
#ifndef PELORA_DORN_X86_OPERATORS_TESTS_MATRIX_TEST_SUPPORT_H
#define PELORA_DORN_X86_OPERATORS_TESTS_MATRIX_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "yew_x86.h"

namespace matrix_test {

struct RefCase {
  std::vector<int64_t> head;
  std::vector<std::vector<double>> arrays;
  template <class T>
  std::vector<T> as(size_t i) const {
    return {arrays[i].begin(), arrays[i].end()};
  }
};

// The cases of one family; the script runs once per program. Empty (and the running test
// failed) when python or the script fails.
const std::vector<RefCase> &reference(const std::string &family);

// gen() of matrix_reference.py: float32 values in [-1, 1) x scale from a multiplicative hash.
std::vector<float> gen(uint64_t seed, size_t n, float scale = 1.0f);

yew_x86_tensor_desc desc(int type, std::initializer_list<int64_t> dims);

// |got - want| <= tol x (|want| + floor) for every element.
template <class T>
void expectNear(const T *got, const std::vector<double> &want, double tol, double floor,
                const std::string &what) {
  for (size_t i = 0; i < want.size(); ++i) {
    const double err = std::fabs(static_cast<double>(got[i]) - want[i]);
    ASSERT_LE(err, tol * (std::fabs(want[i]) + floor))
        << what << " element " << i << ": " << got[i] << " vs " << want[i];
  }
}

std::string headName(const RefCase &c);

}  // namespace matrix_test

#endif
