/*
 * Turns a folder of recorded results into OracleCase values and compares float lists with them.
 * readOracleCases takes the names from the case list and has readOracleCase follow each manifest
 * to the float files it points at, so a test gets whole cases in memory.
 */
#include "oracle_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace yewwrapper_test {

std::string readText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<float> readFloats(const std::string &path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // The stream was opened at its end, so this is the file size, or -1 when the open failed, which
  // gives an empty vector. Bytes short of a whole float are dropped: 10 bytes give 2 floats.
  const std::streamsize bytes = in.tellg();
  std::vector<float> v(bytes > 0 ? static_cast<size_t>(bytes) / sizeof(float) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char *>(v.data()),
          static_cast<std::streamsize>(v.size() * sizeof(float)));
  return v;
}

std::vector<std::string> oracleCases(const std::string &folder) {
  std::ifstream list(folder + "/cases.txt");
  std::vector<std::string> names;
  std::string name;
  while (std::getline(list, name))
    if (!name.empty()) names.push_back(name);
  return names;
}

bool readOracleCase(const std::string &folder, const std::string &name, OracleCase &out) {
  std::ifstream manifest(folder + "/" + name + ".manifest");
  if (!manifest) return false;
  // Clears what an earlier case left in out; without a manifest, out stays as it was.
  out = OracleCase{};
  std::string kind, a, b;
  while (manifest >> kind) {
    if (kind == "input") {
      manifest >> a;
      out.input = readFloats(folder + "/" + a);
    } else if (kind == "blob") {
      manifest >> a >> b;
      // Only neighbouring lines of one layer are joined, so a manifest has to keep a layer's blobs
      // together and in order.
      if (out.blobs.empty() || out.blobs.back().first != a) out.blobs.push_back({a, {}});
      const std::vector<float> v = readFloats(folder + "/" + b);
      out.blobs.back().second.insert(out.blobs.back().second.end(), v.begin(), v.end());
    } else {
      // Any kind other than input and blob is taken as a top.
      manifest >> a >> b;
      out.tops.push_back({a, readFloats(folder + "/" + b)});
    }
  }
  out.name = name;
  out.text = readText(folder + "/" + name + ".prototxt");
  out.model = folder + "/" + name + ".caffemodel";
  return true;
}

std::vector<OracleCase> readOracleCases(const std::string &folder) {
  std::vector<OracleCase> cases;
  const std::vector<std::string> names = oracleCases(folder);
  if (names.empty()) ADD_FAILURE() << "no OpenCV results in " << folder;
  for (const std::string &name : names) {
    OracleCase c;
    if (!readOracleCase(folder, name, c)) {
      ADD_FAILURE() << "no manifest for " << name;
      continue;
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

std::string compareToOracle(const std::vector<float> &got, const std::vector<float> &want) {
  if (got.size() != want.size())
    return std::to_string(got.size()) + " elements, want " + std::to_string(want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const double w = want[i];
    // Written as a negated <= so that a NaN counts as a miss.
    if (!(std::fabs(got[i] - w) <= 1e-4 * std::max(1.0, std::fabs(w))))
      return "element " + std::to_string(i) + ": " + std::to_string(got[i]) + " want " +
             std::to_string(w);
  }
  return "";
}

}  // namespace yewwrapper_test
