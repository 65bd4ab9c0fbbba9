// How the wordguard fuzz targets cut an input into its texts: at zero bytes.
#ifndef WORDGUARD_TESTS_FUZZ_PARTS_H
#define WORDGUARD_TESTS_FUZZ_PARTS_H

#include <cstddef>
#include <string>

namespace wordguard::testing {

// The text from at up to the next zero byte (or the end); at moves past that byte.
inline std::string next_part(const std::string &input, size_t &at) {
  if (at > input.size()) return {};
  size_t end = input.find('\0', at);
  if (end == std::string::npos) end = input.size();
  std::string part = input.substr(at, end - at);
  at = end + 1;
  return part;
}

}  // namespace wordguard::testing

#endif
