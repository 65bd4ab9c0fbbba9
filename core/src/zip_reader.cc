#include <stdlib.h>
#include <string.h>
#include <zip.h>

#include "kit_log.h"
#include "package.h"
#include "pelora/pelora_base.h"

namespace pelora::core {

namespace {

// Deflate expands at most 1032-fold; a little slack covers block headers of tiny streams.
constexpr uint64_t kDeflateMaxRatio = 1032;
constexpr uint64_t kDeflateSlack = 1024;

class Archive {
 public:
  Archive(const uint8_t *data, size_t size) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(data, size, 0, &error);
    if (source) {
      zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
      if (!zip_) zip_source_free(source);  // the archive owns the source only once it is open
    }
    zip_error_fini(&error);
  }
  ~Archive() {
    if (zip_) zip_discard(zip_);
  }
  Archive(const Archive &) = delete;
  Archive &operator=(const Archive &) = delete;
  zip_t *get() const { return zip_; }

 private:
  zip_t *zip_ = nullptr;
};

// Whether the declared size can be real: within the limit, and no more than the entry's stored
// bytes could give with its method. Other methods are left to the extraction, which refuses them.
bool plausible_size(const zip_stat_t &st, uint64_t package_size) {
  if (st.size > package_entry_limit()) return false;
  if (!(st.valid & ZIP_STAT_COMP_SIZE) || !(st.valid & ZIP_STAT_COMP_METHOD)) return false;
  if (st.comp_size > package_size) return false;
  if (st.comp_method == ZIP_CM_STORE) return st.size == st.comp_size;
  if (st.comp_method == ZIP_CM_DEFLATE)
    return st.size <= st.comp_size * kDeflateMaxRatio + kDeflateSlack;
  return true;
}

// Extracts exactly `length` bytes and checks that the entry ends there (which also lets the
// library verify the checksum).
bool extract(zip_t *zip, zip_uint64_t index, const zip_stat_t &st, uint8_t *target,
             size_t length) {
  if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) return false;
  zip_file_t *file = zip_fopen_index(zip, index, 0);
  if (!file) return false;
  size_t got = 0;
  bool ok = true;
  while (got < length) {
    zip_int64_t n = zip_fread(file, target + got, length - got);
    if (n <= 0) {
      ok = false;
      break;
    }
    got += static_cast<size_t>(n);
  }
  if (ok) {
    uint8_t extra;
    ok = zip_fread(file, &extra, 1) == 0;
  }
  zip_fclose(file);
  return ok;
}

}  // namespace

int zip_read_file(const uint8_t *data, size_t size, const char *name, void **buffer,
                  size_t *out_size) {
  if (!name || !out_size) return PELORA_E_INVALID_ARGUMENT;
  Archive archive(data, size);
  if (!archive.get()) {
    KIT_LOG(PELORA_LOG_ERR, "Can not read %s: the ZIP archive can not be opened!\n", name);
    *out_size = 0;
    return PELORA_E_FAIL;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  const zip_int64_t index = zip_name_locate(archive.get(), name, ZIP_FL_NOCASE);
  if (index < 0 || zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
      !(st.valid & ZIP_STAT_SIZE) || st.size == 0) {
    *out_size = 0;
    return PELORA_E_FILE_NOT_FOUND;
  }
  if (!plausible_size(st, size)) {
    KIT_LOG(PELORA_LOG_ERR, "Refused entry %s: it claims %llu bytes!\n", name,
             static_cast<unsigned long long>(st.size));
    *out_size = 0;
    return PELORA_E_MALFORMED_FILE;
  }
  const size_t length = static_cast<size_t>(st.size);
  const size_t capacity = *out_size;
  uint8_t *target = nullptr;
  bool allocated = false;
  int rc = archive_claim_buffer(length, buffer, out_size, &target, &allocated);
  if (rc != PELORA_OK) return rc;
  memset(target, 0, allocated ? length : capacity);
  if (!extract(archive.get(), static_cast<zip_uint64_t>(index), st, target, length)) {
    KIT_LOG(PELORA_LOG_ERR, "Can not extract %s!\n", name);
    if (allocated)
      wipe_and_free(target, length);
    else
      memset(target, 0, capacity);  // no half-extracted bytes stay behind
    return PELORA_E_UNZIP;
  }
  *buffer = target;
  return PELORA_OK;
}

}  // namespace pelora::core
