// Fuzz target over the package reader and meta.json (scripts/fuzz-packages runs it under libFuzzer;
// every build replays its seeds).
// Input: a file name up to the first line feed, then the package bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "package.h"
#include "pelora/pelora_log.h"

namespace core = pelora::core;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  pelora_log_set_callback(nullptr, nullptr);  // refusals log; the fuzzer needs no console
  core::package_set_entry_limit(64u << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const void *nl = memchr(data, '\n', size < 256 ? size : 256);
  if (!nl) return 0;
  const size_t name_len = static_cast<size_t>(static_cast<const uint8_t *>(nl) - data);
  const std::string name(reinterpret_cast<const char *>(data), name_len);
  // The package in a buffer of its own, so reads past its end hit the sanitizer's red zone.
  const size_t pkg_size = size - name_len - 1;
  uint8_t *pkg = static_cast<uint8_t *>(malloc(pkg_size ? pkg_size : 1));
  memcpy(pkg, data + name_len + 1, pkg_size);

  size_t file_size = 0;
  core::package_read_file(pkg, pkg_size, false, name.c_str(), nullptr, &file_size);
  void *fresh = nullptr;
  size_t fresh_size = 0;
  if (core::package_read_file(pkg, pkg_size, false, name.c_str(), &fresh, &fresh_size) == 0) {
    // Touch every byte, so a wrong length shows.
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < fresh_size; ++i) sum += static_cast<uint8_t *>(fresh)[i];
    (void)sum;
  }
  free(fresh);
  uint8_t small[32];
  size_t capacity = sizeof small;
  void *mine = small;
  core::package_read_file(pkg, pkg_size, false, name.c_str(), &mine, &capacity);
  int version = 0;
  char type[core::kModelTypeSize];
  if (core::read_model_meta(pkg, pkg_size, false, &version, type) == 0 &&
      (version < 0 || version > 999999 || strlen(type) > core::kModelTypeMaxChars))
    abort();
  free(pkg);
  return 0;
}
