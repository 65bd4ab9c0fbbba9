/*
 * Builds and opens the files of the tensor dumps. dump_open asks dump_path for the path; that
 * takes the root from dump_folder and puts both folder and name through stays_inside before it
 * formats anything. A refused path and a failed fopen both end in a warning and NULL.
 */
#include "dump_path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loom_check.h"

const char *dump_folder() {
  const char *dir = std::getenv("PELORA_DORN_DUMP_DIR");
  return dir && *dir ? dir : nullptr;
}

namespace {

// Relative and without a ".." component, so that the path stays under the dump folder.
bool stays_inside(const char *part) {
  if (part[0] == '/') return false;
  for (const char *p = part; *p;) {
    const char *end = std::strchr(p, '/');
    const size_t len = end ? size_t(end - p) : std::strlen(p);
    // Whole components are compared, so "a/../b" is refused while "..a/b" passes.
    if (len == 2 && p[0] == '.' && p[1] == '.') return false;
    if (!end) break;
    p = end + 1;
  }
  return true;
}

}  // namespace

bool dump_path(const char *folder, const char *name, char (&path)[dump_path_size],
               std::string *shown) {
  const char *dir = dump_folder();
  if (!folder) folder = "";
  *shown = std::string(dir ? dir : "") + "/" + folder + "/" + name + ".bin";
  if (!dir || !stays_inside(folder) || !stays_inside(name)) return false;
  const int len = std::snprintf(path, dump_path_size, "%s/%s/%s.bin", dir, folder, name);
  // snprintf returns the untruncated length: 127 characters fit, 128 leave no room for the
  // terminator.
  return len >= 0 && size_t(len) < dump_path_size;
}

FILE *dump_open(const char *folder, const char *name, const char *mode) {
  char path[dump_path_size];
  std::string shown;
  if (!dump_path(folder, name, path, &shown)) {
    loom_warning("open file [%s] failed\n", shown.c_str());
    return nullptr;
  }
  FILE *f = std::fopen(path, mode);
  if (!f) loom_warning("open file [%s] failed\n", path);
  return f;
}
