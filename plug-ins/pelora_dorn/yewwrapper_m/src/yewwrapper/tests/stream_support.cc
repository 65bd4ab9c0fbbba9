/*
 * Both streams answer read, get and seek from one current position: the memory stream keeps an
 * index into its bytes, the file stream leaves it to stdio. A file stream has to be opened first;
 * until then its reads return 0, and get and seek return -1. A successful seek or a new open
 * clears the remembered end of file.
 */
#include "stream_support.h"

#include <cstring>

namespace hpc {
namespace yewwrapper {

size_t MemoryInputStream::read(void *buffer, size_t bytes) {
  ++calls_;
  // pos_ never passes the size, so the subtraction cannot wrap: 10 bytes asked for with 3 left
  // gives 3, and 0 at the end.
  const size_t n = bytes < bytes_.size() - pos_ ? bytes : bytes_.size() - pos_;
  if (n) memcpy(buffer, bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

int MemoryInputStream::get() {
  ++calls_;
  if (pos_ >= bytes_.size()) return -1;
  return static_cast<unsigned char>(bytes_[pos_++]);
}

int64_t MemoryInputStream::seek(int64_t offset, int origin) {
  int64_t base = 0;
  if (origin == 1) base = static_cast<int64_t>(pos_);
  if (origin == 2) base = static_cast<int64_t>(bytes_.size());
  int64_t to = base + offset;
  if (to < 0) to = 0;
  if (to > static_cast<int64_t>(bytes_.size())) to = static_cast<int64_t>(bytes_.size());
  pos_ = static_cast<size_t>(to);
  return to;
}

FileInputStream::~FileInputStream() {
  if (file_) fclose(file_);
}

bool FileInputStream::open(const std::string &path) {
  if (file_) fclose(file_);
  file_ = fopen(path.c_str(), "rb");
  ended_ = false;
  return file_ != nullptr;
}

size_t FileInputStream::read(void *buffer, size_t bytes) {
  return file_ ? fread(buffer, 1, bytes, file_) : 0;
}

int FileInputStream::get() {
  // Once at the end, always at the end, even if the file grows meanwhile.
  if (!file_ || ended_) return -1;
  const int c = fgetc(file_);
  if (c == EOF) ended_ = true;
  return c == EOF ? -1 : c;
}

int64_t FileInputStream::seek(int64_t offset, int origin) {
  if (!file_) return -1;
  const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  if (fseeko(file_, offset, whence) != 0) return -1;
  ended_ = false;
  return ftello(file_);
}

}  // namespace yewwrapper
}  // namespace hpc
