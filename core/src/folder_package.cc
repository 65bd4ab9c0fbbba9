/*
 * Reads one named file of a model folder into memory. The name is checked, joined to the folder
 * path and tested for a regular file; then read_whole_file runs twice, first for the length alone
 * and then for the bytes. *out_size carries the caller's capacity in and the length, or 0 on most
 * failures, out.
 */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "kit_log.h"
#include "env.h"
#include "package.h"
#include "pelora/pelora_base.h"

namespace pelora::core {

namespace {

// A name from a configuration must stay inside the folder: not absolute, no ".." component.
bool name_stays_inside(const char *name) {
  if (name[0] == '/') return false;
  for (const char *p = name; *p;) {
    const char *end = strchr(p, '/');
    const size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
    // Only a component of exactly two dots is refused: "a/../b" fails at its second component,
    // while "..a/b" passes.
    if (len == 2 && p[0] == '.' && p[1] == '.') return false;
    if (!end) break;
    p = end + 1;
  }
  return true;
}

}  // namespace

int folder_read_file(const char *folder, size_t folder_len, const char *name, void **buffer,
                     size_t *out_size) {
  if (!folder || !name || !out_size) return PELORA_E_INVALID_ARGUMENT;
  if (!name_stays_inside(name)) {
    KIT_LOG(PELORA_LOG_ERR, "Refused file name %s: it leaves the model folder!\n", name);
    *out_size = 0;
    return PELORA_E_INVALID_ARGUMENT;
  }
  std::string path(folder, folder_len);
  path += '/';
  path += name;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    KIT_LOG(PELORA_LOG_ERR, "Not found %s!\n", path.c_str());
    *out_size = 0;
    return PELORA_E_FILE_NOT_FOUND;
  }
  const size_t capacity = *out_size;
  // A null buffer asks for the length only. A non-null one that points to null asks for a new
  // block, which the caller then owns.
  void *caller = buffer ? *buffer : nullptr;
  size_t length = 0;
  const char *why = nullptr;
  int rc = read_whole_file(path.c_str(), nullptr, &length, &why);
  if (rc == PELORA_E_MALFORMED_FILE) {
    KIT_LOG(PELORA_LOG_ERR, "Refused entry %s: %s!\n", path.c_str(), why);
  }
  if (rc != PELORA_OK) {
    *out_size = 0;
    return rc;
  }
  if (!buffer) {
    *out_size = length;
    return PELORA_OK;
  }
  // A caller buffer is never replaced: too small gives -3 and the needed size, as for archives.
  if (caller && capacity < length) {
    *out_size = length;
    return PELORA_E_OUT_OF_MEMORY;
  }
  size_t got = capacity;
  void *target = caller;
  rc = read_whole_file(path.c_str(), &target, &got, &why);
  if (rc == PELORA_E_MALFORMED_FILE) {
    KIT_LOG(PELORA_LOG_ERR, "Refused entry %s: %s!\n", path.c_str(), why);
  }
  if (rc != PELORA_OK) {
    *out_size = 0;
    return rc;
  }
  // read_whole_file allocates a new block when the file no longer fits, and a changed pointer
  // shows it: capacity 100, first look 80 bytes, second look 120.
  if (caller && target != caller) {
    // The file grew between the two looks.
    wipe_and_free(target, got);
    *out_size = got;
    return PELORA_E_OUT_OF_MEMORY;
  }
  *buffer = target;
  *out_size = got;
  return PELORA_OK;
}

}  // namespace pelora::core
