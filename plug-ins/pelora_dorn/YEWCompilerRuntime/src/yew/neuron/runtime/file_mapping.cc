#include "yew/neuron/runtime/file_mapping.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yew::neuron::runtime {

FileMapping::~FileMapping() {
  free(errorText);
  if (view) munmap(view, size);
}

void FileMapping::setError(const char *text) {
  free(errorText);
  errorText = strdup(text);  // null when memory is short: the message then says "nil"
}

bool FileMapping::open(const char *path, int32_t mode) {
  if (mode != kReadOnly) {
    setError("Only RdOnly mode is supported.");
    return false;
  }
  if (!path) {
    setError(strerror(EINVAL));
    return false;
  }
  // Non-blocking, so that a FIFO named by mistake does not wait for a writer.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    setError(strerror(errno));
    return false;
  }
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0)
    error = errno;
  else if (S_ISDIR(st.st_mode))
    error = EISDIR;
  else if (!S_ISREG(st.st_mode))
    error = ENODEV;  // no view of a device, socket or pipe
  if (error) {
    close(fd);
    setError(strerror(error));
    return false;
  }
  if (st.st_size == 0) {
    close(fd);
    setError("model file size is 0.");
    return false;
  }
  const uint64_t bytes = static_cast<uint64_t>(st.st_size);
  void *p = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd, 0);
  error = errno;
  close(fd);
  if (p == MAP_FAILED) {
    setError(strerror(error));
    return false;
  }
  view = p;
  size = bytes;
  return true;
}

}  // namespace yew::neuron::runtime
