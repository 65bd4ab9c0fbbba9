// Shared pieces of the pooling, resampling and data-movement tests: descriptors, seeded data,
// a restorer of the forced instruction-set flags and the python reference scripts.
#ifndef PELORA_DORN_X86_OPERATORS_TESTS_POOL_TEST_SUPPORT_H
#define PELORA_DORN_X86_OPERATORS_TESTS_POOL_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "python_reference.h"
#include "x86_test_support.h"
#include "yew_x86.h"
#include "testing/read_file.h"

namespace yew_x86_pool_test {

using yew_x86_test::Values;

inline yew_x86_tensor_desc desc4(int type, int64_t W, int64_t H, int64_t C, int64_t N) {
  yew_x86_tensor_desc d{};
  EXPECT_EQ(yew_x86_tensor_desc_set_4d(type, W, H, C, N, &d), 0);
  return d;
}

inline yew_x86_tensor_desc descN(int type, std::vector<int64_t> dims) {
  yew_x86_tensor_desc d{};
  EXPECT_EQ(yew_x86_tensor_desc_set_nd(type, int(dims.size()), dims.data(), &d), 0);
  return d;
}

using yew_x86_test::randomFloats;

// The text of a reference script beside the tests; the program fails the test when absent.
inline std::string script(const char *path) {
  std::string text;
  EXPECT_TRUE(pelora_testing::readFile(path, &text)) << "no reference script " << path;
  return text;
}

}  // namespace yew_x86_pool_test

#endif
