// Caffe networks of shape and data-movement layers against OpenCV's DNN module, by both
// description paths: pure data movement, so every value equal.
#include <gtest/gtest.h>

#include "opencv_oracle_support.h"

namespace yewwrapper_test {
namespace {

TEST(ShapeOracle, MatchesOpenCVExactly) {
  const std::vector<OracleCase> cases = readOracleCases(SHAPE_ORACLE);
  EXPECT_EQ(cases.size(), 7u);
  expectCasesMatchBothPaths(cases, 0.0);
}

}  // namespace
}  // namespace yewwrapper_test
