// Input streams over a memory block and over a file, for the tests and the fuzz targets.
#ifndef PELORA_DORN_YEWWRAPPER_TESTS_STREAM_SUPPORT_H
#define PELORA_DORN_YEWWRAPPER_TESTS_STREAM_SUPPORT_H

#include <cstdio>
#include <string>
#include <utility>

#include "input_stream.h"

namespace hpc {
namespace yewwrapper {

// Reads a copy of the bytes it was made with. Seeks clamp to [0, size].
class MemoryInputStream : public InputStream {
 public:
  explicit MemoryInputStream(std::string bytes) : bytes_(std::move(bytes)) {}
  MemoryInputStream(const void *data, size_t size)
      : bytes_(static_cast<const char *>(data), size) {}

  size_t read(void *buffer, size_t bytes) override;
  int get() override;
  int64_t seek(int64_t offset, int origin) override;
  size_t position() const { return pos_; }
  // How many read and get calls were made (the parser reads one byte per get).
  size_t calls() const { return calls_; }

 private:
  std::string bytes_;
  size_t pos_ = 0;
  size_t calls_ = 0;
};

// Reads a file through stdio; open() false when it cannot be opened.
class FileInputStream : public InputStream {
 public:
  FileInputStream() = default;
  FileInputStream(const FileInputStream &) = delete;
  FileInputStream &operator=(const FileInputStream &) = delete;
  ~FileInputStream() override;
  bool open(const std::string &path);

  size_t read(void *buffer, size_t bytes) override;
  int get() override;
  int64_t seek(int64_t offset, int origin) override;

 private:
  FILE *file_ = nullptr;
  bool ended_ = false;
};

}  // namespace yewwrapper
}  // namespace hpc

#endif
