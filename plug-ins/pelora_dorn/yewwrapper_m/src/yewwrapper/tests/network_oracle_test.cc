// A VGG-like stack and a residual network with seeded weights, each at batch 1 and 3, against
// OpenCV's DNN module on the same files: the whole message as the net op carries it, run at every
// instruction-set level this processor has.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isa_dispatch.h"
#include "layer_net_support.h"
#include "oracle_support.h"
#include "x86_test_support.h"

namespace yewwrapper_test {
namespace {

TEST(NetworkOracle, WholeNetworksMatchOpenCVAtEveryLevel) {
  const std::string folder = NETWORK_ORACLE;
  const std::vector<std::string> names = oracleCases(folder);
  ASSERT_FALSE(names.empty()) << "no OpenCV results in " << folder;
  for (const std::string &name : names) {
    OracleCase c;
    ASSERT_TRUE(readOracleCase(folder, name, c)) << name;
    caffe::NetParameter message;
    ASSERT_TRUE(message.ParseFromString(readText(folder + "/" + name + ".caffemodel"))) << name;
    yew_x86_test::forEachLevel([&](yew_x86::Level level) {
      SCOPED_TRACE(name + " at " + yew_x86::levelName(level));
      LayerNetRun run;
      ASSERT_TRUE(run.load(message));
      run.setInput("data", c.input);
      ASSERT_TRUE(run.forward());
      for (const auto &top : c.tops)
        EXPECT_EQ(compareToOracle(run.read(top.first), top.second), "") << top.first;
    });
  }
  EXPECT_EQ(names.size(), 4u);
}

}  // namespace
}  // namespace yewwrapper_test
