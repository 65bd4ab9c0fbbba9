// Caffe networks of BatchNorm, Scale and LRN layers against OpenCV's DNN module: the same
// description and blobs, the output within 1e-4 relative.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "normalisation_support.h"

namespace yewwrapper_test {
namespace {

std::string readText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<float> readFloats(const std::string &path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamsize bytes = in.tellg();
  std::vector<float> v(bytes > 0 ? static_cast<size_t>(bytes) / sizeof(float) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char *>(v.data()),
          static_cast<std::streamsize>(v.size() * sizeof(float)));
  return v;
}

TEST(NormalisationOracle, MatchesOpenCVOnTheSameCaffeNetworks) {
  const std::string folder = NORMALISATION_ORACLE;
  std::ifstream list(folder + "/cases.txt");
  ASSERT_TRUE(list) << "no OpenCV results in " << folder;
  std::string name;
  int cases = 0;
  while (std::getline(list, name)) {
    if (name.empty()) continue;
    ++cases;
    std::ifstream manifest(folder + "/" + name + ".manifest");
    ASSERT_TRUE(manifest) << name;
    std::vector<float> input;
    Weights weights;
    std::vector<std::pair<std::string, std::vector<float>>> tops;
    std::string kind, a, b;
    while (manifest >> kind) {
      if (kind == "input") {
        manifest >> a;
        input = readFloats(folder + "/" + a);
      } else if (kind == "blob") {
        manifest >> a >> b;
        if (weights.empty() || weights.back().first != a) weights.push_back({a, {}});
        const std::vector<float> v = readFloats(folder + "/" + b);
        weights.back().second.insert(weights.back().second.end(), v.begin(), v.end());
      } else {
        manifest >> a >> b;
        tops.push_back({a, readFloats(folder + "/" + b)});
      }
    }
    const std::string text = readText(folder + "/" + name + ".prototxt");
    for (Path path : {Path::Caffe, Path::Map}) {
      SCOPED_TRACE(name + " / " + pathName(path));
      PathRun run;
      ASSERT_EQ(run.load(path, text, weights), Stop::None);
      run.setInput("data", input);
      ASSERT_TRUE(run.forward());
      for (const auto &top : tops) {
        const std::vector<float> got = run.read(top.first);
        ASSERT_EQ(got.size(), top.second.size()) << top.first;
        for (size_t i = 0; i < got.size(); ++i) {
          const double want = top.second[i];
          ASSERT_LE(std::fabs(got[i] - want), 1e-4 * std::max(1.0, std::fabs(want)))
              << top.first << " element " << i << ": " << got[i] << " want " << want;
        }
      }
    }
  }
  EXPECT_EQ(cases, 4);
}

}  // namespace
}  // namespace yewwrapper_test
