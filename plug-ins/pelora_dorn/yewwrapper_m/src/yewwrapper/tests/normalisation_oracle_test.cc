// Caffe networks of BatchNorm, Scale and LRN layers against OpenCV's DNN module: the same
// description and blobs, the output within 1e-4 relative.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "normalisation_support.h"
#include "oracle_support.h"

namespace yewwrapper_test {
namespace {

TEST(NormalisationOracle, MatchesOpenCVOnTheSameCaffeNetworks) {
  const std::string folder = NORMALISATION_ORACLE;
  const std::vector<std::string> names = oracleCases(folder);
  ASSERT_FALSE(names.empty()) << "no OpenCV results in " << folder;
  for (const std::string &name : names) {
    OracleCase c;
    ASSERT_TRUE(readOracleCase(folder, name, c)) << name;
    const std::string text = readText(folder + "/" + name + ".prototxt");
    for (Path path : {Path::Caffe, Path::Map}) {
      SCOPED_TRACE(name + " / " + pathName(path));
      PathRun run;
      ASSERT_EQ(run.load(path, text, c.blobs), Stop::None);
      run.setInput("data", c.input);
      ASSERT_TRUE(run.forward());
      for (const auto &top : c.tops)
        ASSERT_EQ(compareToOracle(run.read(top.first), top.second), "") << top.first;
    }
  }
  EXPECT_EQ(names.size(), 4u);
}

}  // namespace
}  // namespace yewwrapper_test
