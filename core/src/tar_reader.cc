#include <string.h>

#include "kit_log.h"
#include "package.h"
#include "pelora/pelora_base.h"

namespace pelora::core {

namespace {

constexpr uint64_t kBlock = 512;
constexpr size_t kNameField = 100;
constexpr size_t kSizeOffset = 124;
constexpr size_t kSizeDigits = 11;
constexpr size_t kMagicOffset = 257;
constexpr size_t kMagicEnd = kMagicOffset + 5;

// Octal digits, most significant first; anything that is not a digit adds nothing. Eleven digits
// reach 8^11, so the value always fits 64 bits.
uint64_t entry_size(const uint8_t *header) {
  uint64_t size = 0;
  for (size_t i = 0; i < kSizeDigits; ++i) {
    const uint8_t c = header[kSizeOffset + i];
    if (c >= '0' && c <= '9') size = size * 8 + (c - '0');
  }
  return size;
}

// Both names end at the same position, within the field and after at least one byte.
bool name_matches(const uint8_t *header, const char *wanted) {
  size_t i = 0;
  while (i < kNameField && wanted[i] != '\0' && header[i] == static_cast<uint8_t>(wanted[i])) ++i;
  return i > 0 && i < kNameField && wanted[i] == '\0' && header[i] == '\0';
}

}  // namespace

int tar_read_file(const uint8_t *data, size_t size, const char *name, void **buffer,
                  size_t *out_size) {
  if (!name || !out_size) return PELORA_E_INVALID_ARGUMENT;
  const uint64_t total = size;
  uint64_t offset = 0;
  // Every header read lies inside the package: the first one holds at least the magic (the kind
  // test saw it), every later one lies whole inside the package.
  while (offset + kMagicEnd <= total) {
    const uint8_t *header = data + offset;
    if (memcmp(header + kMagicOffset, "ustar", 5) != 0) break;
    const uint64_t length = entry_size(header);
    if (name_matches(header, name)) {
      const uint64_t start = offset + kBlock;
      if (start > total || length > total - start) {
        KIT_LOG(PELORA_LOG_ERR, "Entry %s runs past the end of the package!\n", name);
        *out_size = 0;
        return PELORA_E_MALFORMED_FILE;
      }
      uint8_t *target = nullptr;
      bool allocated = false;
      int rc = archive_claim_buffer(static_cast<size_t>(length), buffer, out_size, &target,
                                    &allocated);
      if (rc != PELORA_OK) return rc;
      memcpy(target, data + start, static_cast<size_t>(length));
      *buffer = target;
      return PELORA_OK;
    }
    const uint64_t next = offset + kBlock + (length + kBlock - 1) / kBlock * kBlock;
    if (next > total || total - next < kBlock) break;
    offset = next;
  }
  *out_size = 0;
  return PELORA_E_FILE_NOT_FOUND;
}

}  // namespace pelora::core
