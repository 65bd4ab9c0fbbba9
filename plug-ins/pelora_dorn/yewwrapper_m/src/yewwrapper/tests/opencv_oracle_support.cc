#include "opencv_oracle_support.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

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

}  // namespace

std::vector<OracleCase> readOracleCases(const std::string &folder) {
  std::vector<OracleCase> cases;
  std::ifstream list(folder + "/cases.txt");
  if (!list) {
    ADD_FAILURE() << "no OpenCV results in " << folder;
    return cases;
  }
  std::string name;
  while (std::getline(list, name)) {
    if (name.empty()) continue;
    OracleCase c;
    c.name = name;
    std::ifstream manifest(folder + "/" + name + ".manifest");
    if (!manifest) {
      ADD_FAILURE() << "no manifest for " << name;
      continue;
    }
    std::string kind, a, b;
    while (manifest >> kind) {
      if (kind == "input") {
        manifest >> a;
        c.input = readFloats(folder + "/" + a);
      } else if (kind == "blob") {
        manifest >> a >> b;
        if (c.weights.empty() || c.weights.back().first != a) c.weights.push_back({a, {}});
        const std::vector<float> v = readFloats(folder + "/" + b);
        c.weights.back().second.insert(c.weights.back().second.end(), v.begin(), v.end());
      } else {
        manifest >> a >> b;
        c.tops.push_back({a, readFloats(folder + "/" + b)});
      }
    }
    c.text = readText(folder + "/" + name + ".prototxt");
    c.model = folder + "/" + name + ".caffemodel";
    cases.push_back(std::move(c));
  }
  return cases;
}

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
      ASSERT_EQ(run.load(path, c.text, c.weights), Stop::None);
      run.setInput("data", c.input);
      ASSERT_TRUE(run.forward());
      expectTopsNear(run, c, tolerance);
    }
  }
}

}  // namespace yewwrapper_test
