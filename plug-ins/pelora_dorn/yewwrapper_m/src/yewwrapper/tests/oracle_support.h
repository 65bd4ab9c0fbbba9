// Reads the cases that the OpenCV reference scripts write: cases.txt names them, and each
// <case>.manifest lists the input, the weight blobs per layer and the expected tops.
#ifndef PELORA_DORN_YEWWRAPPER_TESTS_ORACLE_SUPPORT_H
#define PELORA_DORN_YEWWRAPPER_TESTS_ORACLE_SUPPORT_H

#include <string>
#include <utility>
#include <vector>

namespace yewwrapper_test {

using NamedFloats = std::vector<std::pair<std::string, std::vector<float>>>;

struct OracleCase {
  std::string name;
  std::string text;   // caffe text of the network (its .prototxt)
  std::string model;  // path of the caffemodel beside it
  std::vector<float> input;
  NamedFloats blobs;  // one entry per layer, its blobs one after the other
  NamedFloats tops;
};

std::string readText(const std::string &path);
std::vector<float> readFloats(const std::string &path);

// The case names in folder/cases.txt (empty when the file is missing).
std::vector<std::string> oracleCases(const std::string &folder);
// False when the manifest is missing.
bool readOracleCase(const std::string &folder, const std::string &name, OracleCase &out);

// Each element within 1e-4 relative (absolute below magnitude 1); the first miss as a message.
// Every case of folder/cases.txt; a test failure (and no cases) when the folder has none.
std::vector<OracleCase> readOracleCases(const std::string &folder);
std::string compareToOracle(const std::vector<float> &got, const std::vector<float> &want);

}  // namespace yewwrapper_test

#endif
