// Setting records in the graph file's form, for modules configured from bytes.
#include <cstdlib>
#include <cstring>

#include "weir.h"

namespace dorn {
namespace weir {
namespace {

// Decodes settings from a byte stream and can create a workspace from them. Each record is three
// 32-bit integers (repeated, item, dtype) followed by one value or by a count and its values. A
// list is a count and its records, and a workspace buffer puts a module id before that list.
// Reading stops at the first failure, and records already appended stay in the caller's list.
bool single_dtype(int32_t dtype) {
  switch (dtype) {
    case 1: case 2: case 3: case 5: case 6: case 7: case 9: case 10: case 11: case 12: case 15:
      return true;
    default:
      return false;
  }
}

bool read_count(buffer_t *reader, uint64_t *count) {
  int32_t n = 0;
  if (!read_int32(reader, &n)) return false;
  // A negative count would turn huge in the cast below: -1 becomes 18446744073709551615.
  LOOM_CHECK_LE(0, n);
  *count = static_cast<uint64_t>(n);
  return true;
}

bool read_single(buffer_t *reader, settings_t **list, int32_t item, int32_t dtype) {
  if (dtype == LOOM_DT_STR) {
    char *text = nullptr;
    if (!read_string(reader, &text)) return false;
    bool ok = settings_set_single(list, item, dtype, reinterpret_cast<uintptr_t>(text ? text : ""));
    std::free(text);
    return ok;
  }
  LOOM_CHECK_TEXT(single_dtype(dtype), "(false)");
  // Starts at zero because a value narrower than 8 bytes fills only part of it; no accepted dtype
  // may be wider.
  uint64_t bits = 0;
  const uint64_t size = datatype_sizeof(dtype);
  LOOM_CHECK_EQ(size, buffer_read(reader, size, &bits));
  return settings_set_single(list, item, dtype, bits);
}

bool read_repeated(buffer_t *reader, settings_t **list, int32_t item, int32_t dtype) {
  uint64_t count = 0;
  if (!read_count(reader, &count)) return false;
  // Texts and dtypes without a size cannot be stored as arrays of values here.
  const uint64_t size = datatype_sizeof(dtype);
  LOOM_CHECK_TEXT(dtype != LOOM_DT_STR && (size > 0 || count == 0), "(false)");
  // Checked before the array is allocated, so a count larger than the input reserves nothing. Ten
  // 4-byte values need 40 bytes left.
  LOOM_CHECK_LE(count * size, buffer_bytes_left(reader));
  void *values = nullptr;
  // The entry joins the list before its bytes are read into the storage returned in values.
  if (!settings_set_array(list, item, dtype, count, &values)) return false;
  if (count == 0) return true;
  LOOM_CHECK_EQ(count * size, buffer_read(reader, count * size, values));
  return true;
}

}  // namespace

bool weir_read_setting(buffer_t *reader, settings_t **list) {
  int32_t repeated = 0, item = 0, dtype = 0;
  if (!read_int32(reader, &repeated) || !read_int32(reader, &item) || !read_int32(reader, &dtype))
    return false;
  return repeated ? read_repeated(reader, list, item, dtype)
                  : read_single(reader, list, item, dtype);
}

namespace {

bool read_settings_from(buffer_t *reader, settings_t **list) {
  uint64_t count = 0;
  if (!read_count(reader, &count)) return false;
  for (uint64_t i = 0; i < count; ++i)
    if (!weir_read_setting(reader, list)) return false;
  return true;
}

// The buffer holds a pointer to the source member, so this object must stay in place while buf is
// in use, and the bytes must outlive it.
struct memory_reader {
  buffer_memory_source_t source;
  buffer_t *buf;
  memory_reader(const uint8_t *bytes, uint64_t length) : source{bytes, length}, buf(buffer_new(1024)) {
    if (!buf) return;
    buffer_set_reader(buf, buffer_memory_reader, &source);
    buffer_set_source_size(buf, length);
  }
  ~memory_reader() { buffer_free(buf); }
};

}  // namespace

bool weir_read_settings(settings_t **list, const uint8_t *bytes, uint64_t length) {
  memory_reader r(bytes, length);
  return r.buf && read_settings_from(r.buf, list);
}

workspace_t *weir_create_from_buffer(weir_pool_t &pool, const uint8_t *bytes, uint64_t length,
                                     bool always_new) {
  memory_reader r(bytes, length);
  if (!r.buf) return nullptr;
  int32_t id = 0;
  if (!read_int32(r.buf, &id)) return nullptr;
  settings_t *settings = settings_new();
  workspace_t *ws = nullptr;
  if (settings && read_settings_from(r.buf, &settings)) {
    // Taken only after all records are read, since appending goes through settings_t** and may
    // replace the list.
    const setting_entry_t *first = settings->count ? &settings->entries[0] : nullptr;
    ws = weir_acquire_by_module_id(pool, static_cast<uint32_t>(id), first, always_new);
  }
  settings_free(settings);
  return ws;
}

}  // namespace weir
}  // namespace dorn
