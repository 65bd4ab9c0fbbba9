// Reading the build-time fixtures of the layer library's tests.
#ifndef PELORA_DORN_YEWWRAPPER_TESTS_TEST_FIXTURES_H
#define PELORA_DORN_YEWWRAPPER_TESTS_TEST_FIXTURES_H

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "testing/read_file.h"

namespace yewwrapper_test {

inline std::string fixturePath(const std::string &name) {
  return std::string(YEWWRAPPER_FIXTURES) + "/" + name;
}

inline std::string readFixture(const std::string &name) {
  return pelora_testing::readFile(fixturePath(name));
}

// Reinterprets the file's raw bytes in host byte order, so T must be trivially copyable.
template <class T>
std::vector<T> readFixtureArray(const std::string &name) {
  const std::string bytes = readFixture(name);
  // The division drops a trailing partial element: 10 bytes read as uint32_t give 2 elements.
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// Copying the bytes keeps signed zeros and NaN payloads distinguishable, which comparing floats
// would not; 1.0f gives 0x3F800000.
inline uint32_t floatBits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

inline float bitsFloat(uint32_t u) {
  float f;
  memcpy(&f, &u, 4);
  return f;
}

}  // namespace yewwrapper_test

#endif
