// Caffe networks of BatchNorm, Scale and LRN layers against OpenCV's DNN module: the same
// description and blobs, the output within 1e-4 relative.
#include <gtest/gtest.h>

#include "opencv_oracle_support.h"

namespace yewwrapper_test {
namespace {

TEST(NormalisationOracle, MatchesOpenCVOnTheSameCaffeNetworks) {
  const std::vector<OracleCase> cases = readOracleCases(NORMALISATION_ORACLE);
  EXPECT_EQ(cases.size(), 4u);
  expectCasesMatchBothPaths(cases, 1e-4);
}

}  // namespace
}  // namespace yewwrapper_test
