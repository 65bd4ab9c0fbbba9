/*
 * Runs an external Python model writer and loads what it produces, so that tests can read or patch
 * single fields by offset. writeModels puts each description into a numbered file in a temporary
 * folder, runs the writer once for the whole batch, then collects the bytes, layout map and error
 * text under the same number and deletes the files. writeModel is the same for one description,
 * with a refusal counted as a test failure. The ModelFile accessors check bounds before touching
 * the bytes, and the two float helpers produce text for the descriptions.
 */
#include "model_tool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include "testing/read_file.h"

namespace {

using pelora_testing::readFile;

}  // namespace

uint64_t ModelFile::at(const std::string &path) const {
  auto it = layout.find(path);
  EXPECT_NE(it, layout.end()) << "the layout map has no " << path;
  return it == layout.end() ? 0 : it->second;
}

// A failed ASSERT returns from the function, so an offset past the end is reported and nothing is
// written. The wider writes below work the same way.
void ModelFile::put8(uint64_t offset, uint8_t value) {
  ASSERT_LT(offset, bytes.size());
  bytes[offset] = value;
}

void ModelFile::put32(uint64_t offset, uint32_t value) {
  ASSERT_LE(offset + 4, bytes.size());
  memcpy(bytes.data() + offset, &value, 4);
}

void ModelFile::put64(uint64_t offset, uint64_t value) {
  ASSERT_LE(offset + 8, bytes.size());
  memcpy(bytes.data() + offset, &value, 8);
}

uint32_t ModelFile::get32(uint64_t offset) const {
  uint32_t v = 0;
  // ASSERT can't be used in a function that returns a value, so the bound is tested again before
  // the copy; a read past the end reports a failure and returns 0.
  EXPECT_LE(offset + 4, bytes.size());
  if (offset + 4 <= bytes.size()) memcpy(&v, bytes.data() + offset, 4);
  return v;
}

uint64_t ModelFile::get64(uint64_t offset) const {
  uint64_t v = 0;
  EXPECT_LE(offset + 8, bytes.size());
  if (offset + 8 <= bytes.size()) memcpy(&v, bytes.data() + offset, 8);
  return v;
}

std::vector<ModelFile> writeModels(const std::vector<std::string> &descriptions, bool unchecked) {
  std::vector<ModelFile> results(descriptions.size());
  // mkdtemp replaces the X characters in place, so the array must be writable.
  char dir[] = "/tmp/yncr_model_test.XXXXXX";
  if (!mkdtemp(dir)) {
    for (auto &r : results) r.error = "cannot make a temporary folder";
    return results;
  }
  const std::string base(dir);
  auto path = [&](size_t i, const char *ext) { return base + "/" + std::to_string(i) + ext; };
  for (size_t i = 0; i < descriptions.size(); ++i) {
    // The stream closes at the end of each round, so every description is complete on disk before
    // the writer starts.
    std::ofstream f(path(i, ".json"), std::ios::binary);
    f << descriptions[i];
  }
  // Every path is one this function made, so plain quoting is enough.
  const std::string command = std::string("'") + YNCR_MODEL_PYTHON + "' '" + YNCR_MODEL_DRIVER +
                              "' '" + YNCR_MODEL_TOOL + "' '" + base + "' " +
                              std::to_string(descriptions.size()) + (unchecked ? " 1" : " 0");
  const int status = std::system(command.c_str());
  for (size_t i = 0; i < descriptions.size(); ++i) {
    ModelFile &r = results[i];
    r.error = readFile(path(i, ".err"));
    // The writer's own message is preferred; this general one covers a run that failed without
    // leaving any.
    if (status != 0 && r.error.empty()) r.error = "the model writer failed to run";
    // The presence of the .bin file, not the exit status, decides ok, so one refused description
    // does not spoil the others in the batch.
    if (std::ifstream(path(i, ".bin")).good()) {
      const std::string bytes = readFile(path(i, ".bin"));
      r.bytes.resize(bytes.size());
      if (!bytes.empty()) memcpy(r.bytes.data(), bytes.data(), bytes.size());
      std::istringstream map(readFile(path(i, ".map")));
      std::string key;
      uint64_t offset;
      while (map >> key >> offset) r.layout[key] = offset;
      r.ok = true;
    }
    // Every file has to go, since rmdir removes only an empty folder.
    for (const char *ext : {".json", ".bin", ".map", ".err"}) std::remove(path(i, ext).c_str());
  }
  rmdir(dir);
  return results;
}

ModelFile writeModel(const std::string &description, bool unchecked) {
  ModelFile r = writeModels({description}, unchecked)[0];
  EXPECT_TRUE(r.ok) << "the model writer refused the description: " << r.error << "\n"
                    << description;
  return r;
}

std::string base64Floats(const std::vector<float> &values) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> bytes(values.size() * 4);
  if (!values.empty()) memcpy(bytes.data(), values.data(), bytes.size());
  std::string s;
  s.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    const uint32_t v = uint32_t{bytes[i]} << 16 | (n > 1 ? uint32_t{bytes[i + 1]} << 8 : 0u) |
                       (n > 2 ? uint32_t{bytes[i + 2]} : 0u);
    // n input bytes give n + 1 digits and the rest is padding. For 1.0f the bytes 00 00 80 3f
    // become "AACA" and then, with n = 1, "Pw==".
    for (size_t k = 0; k < 4; ++k) s += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return s;
}

std::string jsonFloats(const std::vector<float> &values) {
  std::string s = "[";
  // Nine significant digits are enough to restore any float exactly. The longest entry, such as
  // ",-1.17549435e-38", takes 16 characters and fits easily.
  char b[32];
  for (size_t i = 0; i < values.size(); ++i) {
    // JSON as the model writer reads it: NaN and the infinities by name.
    const float v = values[i];
    if (std::isnan(v) || std::isinf(v))
      snprintf(b, sizeof b, "%s%s", i ? "," : "", std::isnan(v) ? "NaN" : v > 0 ? "Infinity" : "-Infinity");
    else
      snprintf(b, sizeof b, "%s%.9g", i ? "," : "", static_cast<double>(v));
    s += b;
  }
  return s + "]";
}
