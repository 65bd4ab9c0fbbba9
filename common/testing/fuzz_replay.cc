// Replays fuzz inputs without libFuzzer: each argument is a file or a folder of files, and
// every file is handed once to LLVMFuzzerTestOneInput. Exits non-zero when a path is missing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>
#include "read_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static int replay_file(const std::filesystem::path &p) {
  std::string read;
  if (!pelora_testing::readFile(p.string(), &read)) {
    std::fprintf(stderr, "replay: cannot read %s\n", p.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes(read.begin(), read.end());
  // A copy of exactly the input's size, so reads past the end show under the sanitizers. Like
  // libFuzzer, an empty input still comes with a valid pointer.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  LLVMFuzzerTestOneInput(exact.get(), bytes.size());
  return 0;
}

int main(int argc, char **argv) {
  int failures = 0;
  size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      std::vector<std::filesystem::path> files;
      for (const auto &e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (const auto &f : files) failures += replay_file(f), ++count;
    } else if (std::filesystem::is_regular_file(p, ec)) {
      failures += replay_file(p), ++count;
    } else {
      std::fprintf(stderr, "replay: no such file or folder %s\n", argv[i]);
      ++failures;
    }
  }
  std::printf("replayed %zu inputs\n", count);
  return failures ? 1 : 0;
}
