/*
 * Tells a package's kind from its leading bytes and hands the read to the tar, ZIP or folder
 * reader. A name with a bar takes two passes through the same dispatcher: the outer file is
 * extracted whole into a temporary buffer, which is then read as a package itself and wiped. The
 * buffer protocol for archive entries and the entry size limit also live here; the limit is one
 * atomic shared by all threads.
 */
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "kit_log.h"
#include "package.h"
#include "pelora/pelora_base.h"

namespace pelora::core {

namespace {

constexpr size_t kTarMagicOffset = 257;
// 257 + 5 = 262 bytes, the least that lets all five magic characters be compared without reading
// past the end.
constexpr size_t kTarMinSize = kTarMagicOffset + 5;
const uint8_t kZipMagic[4] = {'P', 'K', 0x03, 0x04};

std::atomic<uint64_t> g_entry_limit{0x7fffffffu};

bool has_zip_magic(const uint8_t *p, size_t size) {
  return size >= sizeof kZipMagic && memcmp(p, kZipMagic, sizeof kZipMagic) == 0;
}

bool is_tar(const uint8_t *p, size_t size) {
  // The size test comes first because it bounds the memcmp. A ZIP signature wins over the tar
  // magic, so a ZIP that happens to hold "ustar" at byte 257 is still read as a ZIP.
  return size >= kTarMinSize && memcmp(p + kTarMagicOffset, "ustar", 5) == 0 &&
         !has_zip_magic(p, size);
}

int read_by_kind(PackageKind kind, const void *data, size_t size, const char *name,
                 void **buffer, size_t *out_size) {
  const auto *p = static_cast<const uint8_t *>(data);
  switch (kind) {
    case kPackageTar: return tar_read_file(p, size, name, buffer, out_size);
    case kPackageZip: return zip_read_file(p, size, name, buffer, out_size);
    case kPackageFolder:
      // For a folder, data is the path text and size its length, not package contents.
      return folder_read_file(static_cast<const char *>(data), size, name, buffer, out_size);
    default: return PELORA_E_MALFORMED_FILE;
  }
}

}  // namespace

PackageKind package_kind(const void *data, size_t size) {
  if (!data) return kPackageNone;
  const auto *p = static_cast<const uint8_t *>(data);
  if (is_tar(p, size)) return kPackageTar;
  if (has_zip_magic(p, size)) return kPackageZip;
  return kPackageNone;
}

uint64_t package_set_entry_limit(uint64_t bytes) { return g_entry_limit.exchange(bytes); }
uint64_t package_entry_limit() { return g_entry_limit.load(); }

void wipe_and_free(void *bytes, size_t size) {
  if (!bytes) return;
  // A volatile store loop, so the wipe of a buffer about to be freed is not optimised away.
  volatile uint8_t *p = static_cast<volatile uint8_t *>(bytes);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
  free(bytes);
}

int archive_claim_buffer(size_t length, void **buffer, size_t *out_size, uint8_t **target,
                         bool *allocated) {
  // *out_size is both input and output, so the capacity is saved before the file size overwrites
  // it. With capacity 100 and length 300 the caller gets the error and 300 in *out_size, enough to
  // retry.
  const size_t capacity = *out_size;
  *out_size = length;
  *allocated = false;
  if (!buffer) return PELORA_E_OUT_OF_MEMORY;  // the size query
  if (!*buffer) {
    // One spare byte keeps malloc(0) from looking like a failure for an empty tar entry.
    auto *fresh = static_cast<uint8_t *>(malloc(length ? length : 1));
    if (!fresh) return PELORA_E_OUT_OF_MEMORY;
    *target = fresh;
    *allocated = true;
    return PELORA_OK;
  }
  if (capacity < length) return PELORA_E_OUT_OF_MEMORY;
  *target = static_cast<uint8_t *>(*buffer);
  return PELORA_OK;
}

int package_read_file(const void *data, size_t size, bool folder, const char *name,
                      void **buffer, size_t *out_size) {
  if (!name || !out_size) return PELORA_E_INVALID_ARGUMENT;
  const PackageKind kind = folder ? kPackageFolder : package_kind(data, size);
  // A folder always has a kind, so its null path is caught only by the data test.
  if (!data || kind == kPackageNone) {
    KIT_LOG(PELORA_LOG_ERR, "Can not read %s: the package is neither a tar nor a ZIP archive!\n",
             name);
    *out_size = 0;
    return PELORA_E_MALFORMED_FILE;
  }
  const char *bar = strchr(name, '|');
  if (!bar) return read_by_kind(kind, data, size, name, buffer, out_size);

  // One level of nesting: "outer|inner", a further '|' ends the inner name.
  const std::string outer(name, static_cast<size_t>(bar - name));
  // For "a|b|c" outer is "a" and inner is "b"; "c" is ignored.
  const char *inner_begin = bar + 1;
  const char *inner_end = strchr(inner_begin, '|');
  const std::string inner = inner_end
                                ? std::string(inner_begin, static_cast<size_t>(inner_end - inner_begin))
                                : std::string(inner_begin);
  void *archive = nullptr;
  size_t archive_size = 0;
  // The null archive pointer asks the reader for a new buffer, which this function then owns. Even
  // a size query for the inner file extracts the outer one.
  int rc = read_by_kind(kind, data, size, outer.c_str(), &archive, &archive_size);
  if (rc != PELORA_OK) {
    *out_size = 0;
    return rc;
  }
  const PackageKind inner_kind = package_kind(archive, archive_size);
  if (inner_kind == kPackageNone) {
    KIT_LOG(PELORA_LOG_ERR, "Can not read %s: %s is neither a tar nor a ZIP archive!\n", name,
             outer.c_str());
    rc = PELORA_E_MALFORMED_FILE;
    *out_size = 0;
  } else {
    rc = read_by_kind(inner_kind, archive, archive_size, inner.c_str(), buffer, out_size);
  }
  // Reached whether the inner read succeeded or not, so the temporary copy is released on both
  // paths.
  wipe_and_free(archive, archive_size);
  return rc;
}

}  // namespace pelora::core
