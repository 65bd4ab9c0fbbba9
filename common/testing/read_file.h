// A whole file in one string. Reading a stream a character at a time costs about half a
// microsecond a byte in the unoptimised sanitizer builds, and the models, graphs and reference
// results the tests read run to megabytes: this reads in large blocks.
#ifndef PELORA_TESTING_READ_FILE_H
#define PELORA_TESTING_READ_FILE_H

#include <cstddef>
#include <fstream>
#include <string>

namespace pelora_testing {

// False when the file cannot be opened or a read fails; *bytes then holds what was read.
inline bool readFile(const std::string &path, std::string *bytes) {
  bytes->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string block(size_t{1} << 16, '\0');
  while (in.read(&block[0], static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
    bytes->append(block, 0, static_cast<size_t>(in.gcount()));
  return !in.bad();
}

// The file's bytes, or nothing when it cannot be read.
inline std::string readFile(const std::string &path) {
  std::string bytes;
  return readFile(path, &bytes) ? bytes : std::string();
}

}  // namespace pelora_testing

#endif
