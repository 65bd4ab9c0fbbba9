/*
 * Checks the layer library against results recorded from OpenCV. expectCasesMatchBothPaths builds
 * a fresh run for each case and description path, feeds it and hands it to expectTopsNear, while
 * loadCaffeFiles only loads a net and leaves input and comparison to its caller.
 */
#include "opencv_oracle_support.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace yewwrapper_test {

bool loadCaffeFiles(LayerNetRun &run, const OracleCase &c) {
  caffe::NetParameter net, blobs;
  if (!google::protobuf::TextFormat::ParseFromString(c.text, &net)) {
    ADD_FAILURE() << "does not parse as a caffe message: " << c.text;
    return false;
  }
  std::ifstream in(c.model, std::ios::binary);
  if (!blobs.ParseFromIstream(&in)) {
    ADD_FAILURE() << "unreadable caffemodel " << c.model;
    return false;
  }
  // Blobs go to layers by equal name; a caffemodel layer that the text does not name is passed
  // over.
  for (const caffe::LayerParameter &from : blobs.layer())
    for (caffe::LayerParameter &to : *net.mutable_layer())
      if (to.name() == from.name()) *to.mutable_blobs() = from.blobs();
  return run.load(net);
}

void expectTopsNear(LayerNetRun &run, const OracleCase &c, double tolerance) {
  for (const auto &top : c.tops) {
    const std::vector<float> got = run.read(top.first);
    ASSERT_EQ(got.size(), top.second.size()) << top.first;
    for (size_t i = 0; i < got.size(); ++i) {
      const double want = top.second[i];
      // With a tolerance of 0.001, a want of 50 allows 0.05 and a want of 0.2 allows 0.001. A NaN
      // in got fails.
      ASSERT_LE(std::fabs(got[i] - want), tolerance * std::max(1.0, std::fabs(want)))
          << top.first << " element " << i << ": " << got[i] << " want " << want;
    }
  }
}

void expectCasesMatchBothPaths(const std::vector<OracleCase> &cases, double tolerance) {
  for (const OracleCase &c : cases) {
    for (Path path : {Path::Caffe, Path::Map}) {
      SCOPED_TRACE(c.name + " / " + pathName(path));
      PathRun run;
      // A failure here ends the remaining cases too, unlike one inside expectTopsNear.
      ASSERT_EQ(run.load(path, c.text, c.blobs), Stop::None);
      run.setInput("data", c.input);
      ASSERT_TRUE(run.forward());
      expectTopsNear(run, c, tolerance);
    }
  }
}

}  // namespace yewwrapper_test
