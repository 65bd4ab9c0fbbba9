#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <climits>

#include "kit_log.h"
#include "env.h"

namespace pelora::core {

int read_whole_file(const char *path, void **buffer, size_t *size) {
  if (!path) return PELORA_E_FILE_NOT_FOUND;
  FILE *f = fopen(path, "rb");
  if (!f) {
    KIT_LOG(PELORA_LOG_ERR, "Not found %s!\n", path);
    return PELORA_E_FILE_NOT_FOUND;
  }
  long end = -1;
  if (fseek(f, 0, SEEK_END) == 0) end = ftell(f);
  // Lengths travel as 32-bit signed values: 2 GiB and more is unreadable, like an empty file.
  if (end <= 0 || end > INT32_MAX || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    return PELORA_E_MALFORMED_FILE;
  }
  const size_t length = static_cast<size_t>(end);
  if (!buffer) {
    if (size) *size = length;
    fclose(f);
    return PELORA_OK;
  }
  void *target = *buffer;
  size_t capacity = size ? *size : 0;
  if (!target || capacity < length) {
    target = malloc(length);
    if (!target) {
      fclose(f);
      KIT_LOG(PELORA_LOG_ERR, "Can not load %s!\n", path);
      return PELORA_E_OUT_OF_MEMORY;
    }
    capacity = length;
  }
  memset(target, 0, capacity);
  size_t got = fread(target, 1, length, f);
  fclose(f);
  if (size) *size = got;
  *buffer = target;
  return PELORA_OK;
}

}  // namespace pelora::core
