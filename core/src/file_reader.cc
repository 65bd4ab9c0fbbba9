#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "kit_log.h"
#include "env.h"

namespace pelora::core {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads up to length bytes; fewer only when the file ends early (it shrank since fstat).
size_t read_fully(int fd, void *target, size_t length) {
  size_t got = 0;
  while (got < length) {
    ssize_t n = read(fd, static_cast<char *>(target) + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

}  // namespace

int read_whole_file(const char *path, void **buffer, size_t *size, const char **refusal) {
  if (!path) return PELORA_E_FILE_NOT_FOUND;
  // Opened without blocking and checked before any read: a FIFO or a device would otherwise
  // block the caller (or never end).
  Fd fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    KIT_LOG(PELORA_LOG_ERR, "Not found %s!\n", path);
    return PELORA_E_FILE_NOT_FOUND;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    KIT_LOG(PELORA_LOG_ERR, "Refused %s: it is not a regular file!\n", path);
    return PELORA_E_FILE_NOT_FOUND;
  }
  // Lengths travel as 32-bit signed values: 2 GiB and more is unreadable, like an empty file.
  // Silent: each caller tells what the refused file was for.
  if (st.st_size <= 0 || st.st_size > INT32_MAX) {
    if (refusal) *refusal = st.st_size <= 0 ? "it is empty" : "it holds 2 GiB or more";
    return PELORA_E_MALFORMED_FILE;
  }
  const size_t length = static_cast<size_t>(st.st_size);
  if (!buffer) {
    if (size) *size = length;
    return PELORA_OK;
  }
  void *target = *buffer;
  size_t capacity = size ? *size : 0;
  if (!target || capacity < length) {
    target = malloc(length);
    if (!target) {
      KIT_LOG(PELORA_LOG_ERR, "Can not load %s!\n", path);
      return PELORA_E_OUT_OF_MEMORY;
    }
    capacity = length;
  }
  memset(target, 0, capacity);
  size_t got = read_fully(fd.get(), target, length);
  if (size) *size = got;
  *buffer = target;
  return PELORA_OK;
}

}  // namespace pelora::core
