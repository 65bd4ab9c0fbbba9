// Fields of the graph file: masked integers, mixed strings, shapes, setting records, transforms.
#include <cstdlib>
#include <cstring>

#include "loom_check.h"
#include "loom_graph_file.h"
#include "graph_internal.h"
#include "loom_graph_format.h"

// XOR with the same mask undoes write_int32. The result goes through a local, so a short read
// leaves *out untouched.
bool read_int32(buffer_t *buf, int32_t *out) {
  int32_t res = 0;
  LOOM_CHECK_EQ(sizeof(int32_t), buffer_read(buf, sizeof(int32_t), &res));
  *out = static_cast<int32_t>(static_cast<uint32_t>(res) ^ LOOM_MASK32);
  return true;
}

bool read_int64(buffer_t *buf, int64_t *out) {
  int64_t res = 0;
  LOOM_CHECK_EQ(sizeof(int64_t), buffer_read(buf, sizeof(int64_t), &res));
  *out = static_cast<int64_t>(static_cast<uint64_t>(res) ^ LOOM_MASK64);
  return true;
}

// Floats are stored unmasked and read straight into out, so a short read can leave it partly
// overwritten.
bool read_float3(buffer_t *buf, float out[3]) {
  LOOM_CHECK_EQ(3 * sizeof(float), buffer_read(buf, 3 * sizeof(float), out));
  return true;
}

bool read_shape(buffer_t *buf, shape_t *out) {
  int32_t raw = 0;
  if (!read_int32(buf, &raw)) return false;
  uint32_t dim_size = static_cast<uint32_t>(raw);
  // Comparing as unsigned lets one test refuse both large and negative counts: -1 becomes
  // 4294967295. It must come before the extents are read into the fixed dim array.
  LOOM_CHECK_GE(8, dim_size);
  shape_t shape = {};
  shape.dim_size = static_cast<int32_t>(dim_size);
  const uint64_t extent_bytes = dim_size * sizeof(uint32_t);
  LOOM_CHECK_EQ(extent_bytes, buffer_read(buf, extent_bytes, shape.dim));
  // Only the dimension count is masked; the extents and both axes are taken from the file as they
  // stand.
  LOOM_CHECK_EQ(sizeof(int32_t), buffer_read(buf, sizeof(int32_t), &shape.channel_axis));
  LOOM_CHECK_EQ(sizeof(int32_t), buffer_read(buf, sizeof(int32_t), &shape.batch_axis));
  *out = shape;
  return true;
}

bool read_string(buffer_t *buf, char **out) {
  int32_t len = 0;
  if (!read_int32(buf, &len)) return false;
  // The sign has to be tested before the cast to uint64_t below, where a negative length would
  // turn into a huge one.
  LOOM_CHECK_LE(0, len);
  *out = nullptr;
  if (len == 0) return true;
  // The length comes from the file: nothing is allocated for more bytes than remain.
  LOOM_CHECK_LE(uint64_t(len), buffer_bytes_left(buf));
  char *res = static_cast<char *>(std::malloc(static_cast<size_t>(len) + 1));
  LOOM_CHECK_NE(((void *)0), res);
  uint64_t got = buffer_read(buf, static_cast<uint64_t>(len), res);
  // The check macros return at once and would leak res, so these two failures free it first and
  // then report.
  if (got == 0) {
    std::free(res);
    return LOOM_REJECT("((0) != (buffer_read(buf, len, res)))");
  }
  if (got != static_cast<uint64_t>(len)) {
    std::free(res);
    return LOOM_REJECT("((len) == (buffer_read(buf, len, res)))");
  }
  loom_unmix_bytes(reinterpret_cast<uint8_t *>(res), static_cast<size_t>(len));
  res[len] = '\0';
  *out = res;
  return true;
}

bool write_int32(buffer_t *buf, int32_t value) {
  uint32_t masked = static_cast<uint32_t>(value) ^ LOOM_MASK32;
  return buffer_write(buf, sizeof(masked), &masked) == sizeof(masked);
}

bool write_int64(buffer_t *buf, int64_t value) {
  uint64_t masked = static_cast<uint64_t>(value) ^ LOOM_MASK64;
  return buffer_write(buf, sizeof(masked), &masked) == sizeof(masked);
}

bool write_float3(buffer_t *buf, const float value[3]) {
  return buffer_write(buf, 3 * sizeof(float), value) == 3 * sizeof(float);
}

// Mixes a private copy, leaving the caller's text unchanged. NULL and an empty text both become
// length 0, which read_string returns as NULL.
bool write_string(buffer_t *buf, const char *text) {
  size_t len = text ? std::strlen(text) : 0;
  LOOM_CHECK_LE(len, size_t{INT32_MAX});
  if (!write_int32(buf, static_cast<int32_t>(len))) return false;
  if (len == 0) return true;
  uint8_t *mixed = static_cast<uint8_t *>(std::malloc(len));
  LOOM_CHECK_NOTNULL(mixed);
  std::memcpy(mixed, text, len);
  loom_mix_bytes(mixed, len);
  bool ok = buffer_write(buf, len, mixed) == len;
  std::free(mixed);
  return ok;
}

// On success the header owns the text, and header_free releases both. The version is stored
// without being checked here.
graph_header_t *read_header(buffer_t *buf) {
  int32_t version = 0;
  if (!read_int32(buf, &version)) return nullptr;
  char *text = nullptr;
  if (!read_string(buf, &text)) return nullptr;
  graph_header_t *header = static_cast<graph_header_t *>(std::calloc(1, sizeof(graph_header_t)));
  if (!header) {
    std::free(text);
    return nullptr;
  }
  header->version = version;
  header->header = text;
  return header;
}

void header_free(graph_header_t *header) {
  if (!header) return;
  std::free(header->header);
  std::free(header);
}

bool write_header(buffer_t *buf, const graph_header_t *header) {
  return write_int32(buf, header->version) && write_string(buf, header->header);
}

bool loom_single_setting_dtype(int32_t dtype) {
  switch (dtype) {
    case LOOM_DT_INT8: case LOOM_DT_INT16: case LOOM_DT_INT32: case LOOM_DT_UINT8:
    case LOOM_DT_UINT16: case LOOM_DT_UINT32: case LOOM_DT_FLOAT16: case LOOM_DT_FLOAT32:
    case LOOM_DT_FLOAT64: case LOOM_DT_STR: case LOOM_DT_BOOL:
      return true;
    default:
      return false;
  }
}

// The dtype is tested before anything is written, so a refused one adds nothing to the buffer. The
// leading 0 sets a setting apart from a transform, which starts with 1. Other than strings, values
// are written unmasked: a FLOAT32 record is three masked words and 4 raw bytes, 16 in all.
bool write_op_setting(buffer_t *buf, int32_t item, int32_t dtype, const void *value) {
  if (!loom_single_setting_dtype(dtype)) return LOOM_REJECT("(0)");
  if (!write_int32(buf, 0) || !write_int32(buf, item) || !write_int32(buf, dtype)) return false;
  if (dtype == LOOM_DT_STR) return write_string(buf, static_cast<const char *>(value));
  const uint64_t n = datatype_sizeof(dtype);
  return buffer_write(buf, n, value) == n;
}

// Writes three masked words and then nine raw floats in groups of three, 12 + 36 = 48 bytes. The
// chain stops at the first failed write, which can leave a partial block in the buffer.
bool write_input_transform(buffer_t *buf, const input_transform_t *block) {
  return write_int32(buf, 1) && write_int32(buf, static_cast<int32_t>(block->mode)) &&
         write_int32(buf, 0) && write_float3(buf, block->matrix) &&
         write_float3(buf, block->matrix + 3) && write_float3(buf, block->matrix + 6);
}
