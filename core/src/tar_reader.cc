// Tar lookup by full entry name: the ustar prefix and name fields, or the name a GNU long-name
// record or a PAX "path" record gives the entry that follows it.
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
constexpr size_t kTypeOffset = 156;
constexpr size_t kMagicOffset = 257;
constexpr size_t kMagicEnd = kMagicOffset + 5;
constexpr size_t kPrefixOffset = 345;
constexpr size_t kPrefixField = 155;

// A run of bytes inside the package; a name is one or two of them.
struct Span {
  const char *p = nullptr;
  size_t n = 0;
};

Span field(const uint8_t *at, size_t max) {
  const char *p = reinterpret_cast<const char *>(at);
  return {p, strnlen(p, max)};
}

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

// POSIX ustar headers ("ustar" NUL "00") carry a prefix; GNU headers ("ustar  ") keep other
// fields there.
bool has_prefix_field(const uint8_t *header) {
  return header[kMagicOffset + 5] == '\0' && header[kMagicOffset + 6] == '0' &&
         header[kMagicOffset + 7] == '0';
}

// The entry's own name: prefix "/" name, or the name alone.
void header_name(const uint8_t *header, bool whole, Span *first, Span *second) {
  const Span name = field(header, kNameField);
  const Span prefix =
      whole && has_prefix_field(header) ? field(header + kPrefixOffset, kPrefixField) : Span{};
  if (prefix.n == 0) {
    *first = name;
    *second = {};
  } else {
    *first = prefix;
    *second = name;
  }
}

// A non-empty wanted name equals first, or first "/" second when second is given.
bool name_equals(const char *wanted, Span first, Span second) {
  const size_t n = strlen(wanted);
  if (n == 0) return false;
  if (!second.p) return n == first.n && memcmp(wanted, first.p, n) == 0;
  return n == first.n + 1 + second.n && memcmp(wanted, first.p, first.n) == 0 &&
         wanted[first.n] == '/' && memcmp(wanted + first.n + 1, second.p, second.n) == 0;
}

// The "path" value of a PAX extended header: records "<length> <key>=<value>\n", the length
// counting the whole record. False for a record that does not keep to that form.
bool pax_path(const char *data, size_t size, Span *path) {
  size_t at = 0;
  while (at < size) {
    size_t i = at;
    uint64_t length = 0;
    while (i < size && data[i] >= '0' && data[i] <= '9' && i - at < 19) {
      length = length * 10 + static_cast<uint64_t>(data[i] - '0');
      ++i;
    }
    // The length covers its digits, the blank and at least the closing line feed.
    if (i == at || i >= size || data[i] != ' ' || length > size - at || length < i - at + 2) {
      return false;
    }
    const char *key = data + i + 1;
    const char *end = data + at + length - 1;  // the record's closing line feed
    if (*end != '\n') return false;
    const char *eq = static_cast<const char *>(memchr(key, '=', static_cast<size_t>(end - key)));
    if (!eq) return false;
    if (eq - key == 4 && memcmp(key, "path", 4) == 0) {
      *path = {eq + 1, static_cast<size_t>(end - (eq + 1))};
    }
    at += length;
  }
  return true;
}

// A name record that cannot be read: the package is refused, naming the record's own entry.
int refuse(Span entry, const char *why, size_t *out_size) {
  KIT_LOG(PELORA_LOG_ERR, "Refused tar entry %.*s: %s!\n", static_cast<int>(entry.n), entry.p, why);
  *out_size = 0;
  return PELORA_E_MALFORMED_FILE;
}

}  // namespace

int tar_read_file(const uint8_t *data, size_t size, const char *name, void **buffer,
                  size_t *out_size) {
  if (!name || !out_size) return PELORA_E_INVALID_ARGUMENT;
  const uint64_t total = size;
  uint64_t offset = 0;
  // A name for the next entry from a GNU long-name record or a PAX header (which wins).
  Span long_name, pax_name;
  bool has_long = false, has_pax = false;
  // Every header read lies inside the package: the first one holds at least the magic (the kind
  // test saw it), every later one lies whole inside the package.
  while (offset + kMagicEnd <= total) {
    const uint8_t *header = data + offset;
    if (memcmp(header + kMagicOffset, "ustar", 5) != 0) break;
    const uint64_t length = entry_size(header);
    const uint64_t start = offset + kBlock;
    // Only the first header may be cut short (the kind test saw its magic): it then has no type,
    // no prefix and no bytes.
    const bool whole = start <= total;
    const bool fits = whole && length <= total - start;
    const char *bytes = fits ? reinterpret_cast<const char *>(data + start) : nullptr;
    const uint8_t type = whole ? header[kTypeOffset] : 0;
    if (type == 'L' || type == 'x') {
      // A record naming the entry that follows.
      const Span own = field(header, kNameField);
      if (!fits) return refuse(own, "its name record runs past the end of the package", out_size);
      if (type == 'L') {
        long_name = {bytes, strnlen(bytes, static_cast<size_t>(length))};
        has_long = true;
      } else {
        Span path;
        if (!pax_path(bytes, static_cast<size_t>(length), &path)) {
          return refuse(own, "malformed extended header record", out_size);
        }
        if (path.p) {
          pax_name = path;
          has_pax = true;
        }
      }
    } else if (type != 'g' && type != 'K') {  // a global header or a link name names no entry
      Span first, second;
      if (has_pax) {
        first = pax_name;
      } else if (has_long) {
        first = long_name;
      } else {
        header_name(header, whole, &first, &second);
      }
      has_long = has_pax = false;
      if (name_equals(name, first, second)) {
        if (!fits) {
          KIT_LOG(PELORA_LOG_ERR, "Entry %s runs past the end of the package!\n", name);
          *out_size = 0;
          return PELORA_E_MALFORMED_FILE;
        }
        uint8_t *target = nullptr;
        bool allocated = false;
        int rc = archive_claim_buffer(static_cast<size_t>(length), buffer, out_size, &target,
                                      &allocated);
        if (rc != PELORA_OK) return rc;
        memcpy(target, bytes, static_cast<size_t>(length));
        *buffer = target;
        return PELORA_OK;
      }
    }
    const uint64_t next = offset + kBlock + (length + kBlock - 1) / kBlock * kBlock;
    if (next > total || total - next < kBlock) break;
    offset = next;
  }
  *out_size = 0;
  return PELORA_E_FILE_NOT_FOUND;
}

}  // namespace pelora::core
