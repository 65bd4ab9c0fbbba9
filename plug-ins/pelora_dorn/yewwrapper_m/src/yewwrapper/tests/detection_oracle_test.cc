// A small single-shot detector head against OpenCV's DNN module on the same caffe network (the
// caffe path from the prototxt and caffemodel, the map path from the text and the blobs): the
// default boxes within 1e-6 and the detections equal as sets within 1e-4.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "opencv_oracle_support.h"

namespace yewwrapper_test {
namespace {

constexpr int kPriorsPerCell = 4;  // min square, max square, ratio 2, ratio 1/2

const OracleCase *findCase(const std::vector<OracleCase> &cases, const std::string &name) {
  for (const OracleCase &c : cases)
    if (c.name == name) return &c;
  ADD_FAILURE() << "no case " << name;
  return nullptr;
}

// The rows of a detection top that hold a detection, highest score first.
std::vector<std::vector<float>> detectionRows(const std::vector<float> &det) {
  std::vector<std::vector<float>> rows;
  for (size_t r = 0; r + 7 <= det.size(); r += 7)
    if (det[r] >= 0.0f) rows.emplace_back(det.begin() + r, det.begin() + r + 7);
  std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a[2] > b[2]; });
  return rows;
}

class DetectionOracle : public ::testing::TestWithParam<Path> {
 protected:
  static void SetUpTestSuite() { cases_ = readOracleCases(DETECTION_ORACLE); }
  // The caffe path from the prototxt and the caffemodel, the map path from the text and blobs.
  void runCase(PathRun &run, const OracleCase &c) {
    if (GetParam() == Path::Caffe)
      ASSERT_TRUE(loadCaffeFiles(run, c));
    else
      ASSERT_EQ(run.load(GetParam(), c.text, c.blobs), Stop::None);
    run.setInput("data", c.input);
    ASSERT_TRUE(run.forward());
  }
  static std::vector<OracleCase> cases_;
};
std::vector<OracleCase> DetectionOracle::cases_;

// The ratio boxes take their height from max_size where OpenCV takes it from min_size: of those
// only the x coordinates are compared.
TEST_P(DetectionOracle, DefaultBoxesMatchWhereTheRulesAgree) {
  const OracleCase *c = findCase(cases_, "default_boxes");
  ASSERT_NE(c, nullptr);
  PathRun run;
  ASSERT_NO_FATAL_FAILURE(runCase(run, *c));
  const std::vector<float> got = run.read("pri");
  const std::vector<float> &want = c->tops.at(0).second;
  ASSERT_EQ(got.size(), want.size());
  const size_t row = want.size() / 2;
  for (size_t i = 0; i < want.size(); ++i) {
    const bool ratioBox = i < row && (i / 4) % kPriorsPerCell >= 2;
    if (ratioBox && i % 2 == 1) continue;
    ASSERT_NEAR(got[i], want[i], 1e-6) << "value " << i << (i < row ? " (box)" : " (variance)");
  }
}

TEST_P(DetectionOracle, DetectionsEqualAsSets) {
  const OracleCase *c = findCase(cases_, "detections");
  ASSERT_NE(c, nullptr);
  PathRun run;
  ASSERT_NO_FATAL_FAILURE(runCase(run, *c));
  const auto got = detectionRows(run.read("det"));
  // Our rows carry the corners clipped to the image; OpenCV leaves them as decoded.
  auto want = detectionRows(c->tops.at(0).second);
  for (auto &row : want)
    for (size_t i = 3; i < 7; ++i) row[i] = std::min(std::max(row[i], 0.0f), 1.0f);
  ASSERT_FALSE(want.empty());
  for (size_t r = 1; r < want.size(); ++r)
    ASSERT_GT(want[r - 1][2] - want[r][2], 1e-5) << "the fixture's scores tie at row " << r;
  ASSERT_EQ(got.size(), want.size());
  for (size_t r = 0; r < want.size(); ++r)
    for (size_t i = 0; i < 7; ++i)
      ASSERT_NEAR(got[r][i], want[r][i], 1e-4) << "detection " << r << " value " << i;
}

INSTANTIATE_TEST_SUITE_P(BothPaths, DetectionOracle, ::testing::Values(Path::Caffe, Path::Map),
                         [](const auto &info) {
                           return std::string(info.param == Path::Caffe ? "Caffe" : "Map");
                         });

}  // namespace
}  // namespace yewwrapper_test
