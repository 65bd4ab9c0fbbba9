// The five value kinds: points, sizes and rectangles copied by value, and UTF-16 text with its
// terminating zero unit. A block's length is checked before any of it is read: text can make
// an item of these codes with any length ("#pelon_bin").
#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "kit_types.h"
#include "pelon_tree.h"
#include "pelora/pelon_types.h"
#include "pelora/pelora_utf.h"

namespace pelora {

namespace {

// A record of 32-bit fields, printed as one member per field in record order.
struct Record {
  uint8_t code;
  const char *tag;
  bool floats;  // float fields (printed as Double), else int32 (printed as Int)
  size_t fields;
  const char *names[4];
};

constexpr Record kRecords[] = {
    {PELON_POINT2I, "PTI", false, 2, {"x", "y"}},
    {PELON_POINT2F, "PTF", true, 2, {"x", "y"}},
    {PELON_SIZE2D, "SIZ", false, 2, {"width", "height"}},
    {PELON_AREA2D, "RCT", false, 4, {"left", "top", "width", "height"}},
};
static_assert(sizeof(pelora_point2i_t) == 2 * 4 && sizeof(pelora_point2f_t) == 2 * 4 &&
                  sizeof(pelora_size2d_t) == 2 * 4 && sizeof(pelora_area2d_t) == 4 * 4,
              "records are runs of 32-bit fields");

constexpr uint64_t bytes_of(const Record &r) { return 4 * r.fields; }

pelon_t *record_create(const Record &r, void *value) {
  return value ? pelon_create_binary(r.code, value, bytes_of(r)) : nullptr;
}

int record_get(const Record &r, const pelon_t *item, void **data) {
  if (!data || !*data) return PELORA_E_INVALID_ARGUMENT;
  const void *p = kit_payload(item, r.code, bytes_of(r));
  if (!p) return PELORA_E_INVALID_ARGUMENT;
  memcpy(*data, p, bytes_of(r));
  return 0;
}

int record_to_pelon(const Record &r, const pelon_t *item, pelon_t **out) {
  if (!out) return PELORA_E_INVALID_ARGUMENT;
  *out = nullptr;
  if (!pelon_is_binary(item)) return PELORA_E_NOT_SUPPORTED;
  const auto *p = static_cast<const uint8_t *>(kit_payload(item, r.code, bytes_of(r)));
  if (!p) return PELORA_E_INVALID_ARGUMENT;
  pelon_t *result = pelon_create_object();
  if (!result) return PELORA_E_OUT_OF_MEMORY;
  for (size_t i = 0; i < r.fields; ++i) {
    pelon_t *member;
    if (r.floats) {
      float v;
      memcpy(&v, p + 4 * i, 4);
      member = pelon_create_double(v);
    } else {
      int32_t v;
      memcpy(&v, p + 4 * i, 4);
      member = pelon_create_int(v);
    }
    if (!member) {
      pelon_deep_delete(&result);
      return PELORA_E_OUT_OF_MEMORY;
    }
    pelon_add_item_to_object_with_const_name(result, r.names[i], member);
  }
  *out = result;
  return 0;
}

// Beyond float's range a value becomes an infinity, as the hardware conversion would give.
float narrow(double v) {
  if (isfinite(v) && fabs(v) > FLT_MAX) return v > 0 ? HUGE_VALF : -HUGE_VALF;
  return static_cast<float>(v);
}

// A missing member counts as 0.
int record_from_pelon(const Record &r, const pelon_t *object, pelon_t **out) {
  if (!out) return PELORA_E_INVALID_ARGUMENT;
  uint8_t value[16];
  for (size_t i = 0; i < r.fields; ++i) {
    const pelon_t *member = pelon_get_object_item(object, r.names[i]);
    if (r.floats) {
      const float v = narrow(pelon_get_double(member));
      memcpy(value + 4 * i, &v, 4);
    } else {
      const auto v = static_cast<int32_t>(pelon_get_int(member));
      memcpy(value + 4 * i, &v, 4);
    }
  }
  *out = pelon_create_binary(r.code, value, bytes_of(r));
  return *out ? 0 : PELORA_E_OUT_OF_MEMORY;
}

// No duplicate or release: the block's copy is the value's copy.
template <size_t I>
constexpr pelon_extend_handle_t record_handle() {
  using B = KitBind<Record, kRecords, I>;
  return {kRecords[I].code,
          kRecords[I].tag,
          B::template Of<record_create>::call,
          B::template Of<record_get>::call,
          nullptr,
          nullptr,
          B::template Of<record_to_pelon>::call,
          B::template Of<record_from_pelon>::call};
}

// UTF-16 text.

constexpr char kUtf8Key[] = "utf8";

// The units before the first zero unit of a block, when the block is exactly those units and
// the zero unit; false for any other length (odd, no zero unit, bytes after it).
bool text_units(const pelon_t *item, const uint16_t **units, size_t *count) {
  *count = 0;
  const uint64_t length = pelon_get_binary_length(item);
  const auto *data = static_cast<const uint8_t *>(pelon_get_binary_data(item));
  if (!data) return false;
  const uint64_t slots = length / 2;
  uint64_t n = 0;
  for (; n < slots; ++n) {
    uint16_t u;
    memcpy(&u, data + 2 * n, 2);
    if (u == 0) break;
  }
  *count = static_cast<size_t>(n);
  *units = reinterpret_cast<const uint16_t *>(data);
  return 2 * n + 2 == length;
}

pelon_t *text_create(void *value) {
  const auto *text = static_cast<const uint16_t *>(value);
  if (!text) return nullptr;
  const size_t count = pelora_wstring_strlen(text);
  return pelon_create_binary(PELON_WSTRING, text, 2 * (uint64_t(count) + 1));
}

int text_get(const pelon_t *item, void **data) {
  if (!data || !*data || !pelon_is_binary(item) || pelon_get_binary_type(item) != PELON_WSTRING)
    return PELORA_E_INVALID_ARGUMENT;
  const uint16_t *units;
  size_t count;
  if (!text_units(item, &units, &count)) return PELORA_E_INVALID_ARGUMENT;
  memcpy(*data, units, 2 * (count + 1));
  return 0;
}

int text_to_pelon(const pelon_t *item, pelon_t **out) {
  if (!out) return PELORA_E_INVALID_ARGUMENT;
  *out = nullptr;
  if (!pelon_is_binary(item)) return PELORA_E_NOT_SUPPORTED;
  const uint16_t *units;
  size_t count;
  if (!text_units(item, &units, &count)) {
    KIT_LOG(PELORA_LOG_ERR, "[pelon] wstring length error %lu vs %lu\n",
                  static_cast<unsigned long>(count + 1),
                  static_cast<unsigned long>(pelon_get_binary_length(item)));
    return PELORA_E_FAIL;
  }
  // At most three bytes per unit (a pair of units gives four), so the converter never has to
  // allocate and a NULL from it means ill-formed text, not memory.
  size_t capacity;
  if (__builtin_mul_overflow(count + 1, size_t{3}, &capacity)) return PELORA_E_OUT_OF_MEMORY;
  char *text = static_cast<char *>(malloc(capacity));
  if (!text) return PELORA_E_OUT_OF_MEMORY;
  size_t length = capacity;
  char *converted = pelora_wsting_to_u8(units, count + 1, text, &length);
  if (!converted) {
    free(text);
    KIT_LOG(PELORA_LOG_ERR, "[pelon] wstring to UTF-8 string error\n");
    return PELORA_E_FAIL;
  }
  if (converted != text) free(text);
  // The zero unit became the terminating byte.
  pelon_t *member = pelon_create_string(converted);
  free(converted);
  pelon_t *result = member ? pelon_create_object() : nullptr;
  if (!result) {
    pelon_deep_delete(&member);
    return PELORA_E_OUT_OF_MEMORY;
  }
  pelon_add_item_to_object_with_const_name(result, kUtf8Key, member);
  *out = result;
  return 0;
}

int text_from_pelon(const pelon_t *object, pelon_t **out) {
  if (!out) return PELORA_E_INVALID_ARGUMENT;
  *out = nullptr;
  const char *text = pelon_get_string(pelon_get_object_item(object, kUtf8Key));
  if (!text) {
    KIT_LOG(PELORA_LOG_ERR, "[pelon] no data field: [%s] found\n", kUtf8Key);
    return PELORA_E_FAIL;
  }
  const size_t n = strlen(text);
  if (n > (SIZE_MAX - 2) / 2) return PELORA_E_OUT_OF_MEMORY;
  // A UTF-8 text of n bytes never needs more than n units.
  auto *buffer = static_cast<uint16_t *>(pelon_malloc(2 * n + 2));
  if (!buffer) return PELORA_E_OUT_OF_MEMORY;
  size_t count = n + 1;
  uint16_t *converted = pelora_u8_to_wstring(text, n, buffer, &count);
  if (!converted) {
    pelon_free(buffer);
    KIT_LOG(PELORA_LOG_ERR, "UTF-8 string to wstring error, u8:%s\n", text);
    return PELORA_E_FAIL;
  }
  if (converted != buffer) {  // cannot happen with room for n + 1 units; never lose the result
    free(converted);
    pelon_free(buffer);
    return PELORA_E_FAIL;
  }
  buffer[count] = 0;
  *out = pelon_create_binary(PELON_WSTRING, buffer, 2 * (uint64_t(count) + 1));
  pelon_free(buffer);
  return *out ? 0 : PELORA_E_OUT_OF_MEMORY;
}

constexpr pelon_extend_handle_t kHandles[] = {
    record_handle<0>(),
    record_handle<1>(),
    record_handle<2>(),
    record_handle<3>(),
    {PELON_WSTRING, "UTF", text_create, text_get, nullptr, nullptr, text_to_pelon, text_from_pelon},
};

}  // namespace

pelon_extend_handle_t kit_value_type(uint8_t code) {
  for (const pelon_extend_handle_t &h : kHandles) {
    if (h.code == code) return h;
  }
  return pelon_extend_handle_t{0, "", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

}  // namespace pelora
