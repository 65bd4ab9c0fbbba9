// Typed access to an op's own settings, checked against its type's settings table.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "loom_check.h"
#include "loom_op.h"

// Stores and reads an op's settings, using the type's table to decide which dtype and kind an item
// may have. Setters consult the table first and then write to the op's own list. Getters look in
// that list first and turn to the table only when the op has no entry of its own. The table itself
// is never written, so defaults stay shared by all ops of a type.
const setting_desc_t *op_tp_find_setting(const op_tp_t *tp, int32_t item) {
  if (!tp) return nullptr;
  for (int i = 0; i < LOOM_MAX_SETTINGS && tp->settings[i].item != -1; ++i)
    if (tp->settings[i].item == item) return &tp->settings[i];
  return nullptr;
}

static const setting_desc_t *listed(op_t *op, int32_t item) {
  return op->entry ? op_tp_find_setting(op->entry->tp, item) : nullptr;
}

bool op_setting_single_set(op_t *op, int32_t item, int32_t dtype, ...) {
  if (!op) return false;
  const setting_desc_t *desc = listed(op, item);
  // An item the table does not list passes and is stored with the caller's dtype.
  if (desc && (desc->dtype != dtype || desc->kind == SETTING_REPEATED)) return false;
  uint64_t bits = 0;
  va_list ap;
  va_start(ap, dtype);
  switch (dtype) {
    // Narrow arguments arrive promoted to int; going through the unsigned type stops sign
    // extension, so -1 is stored as 0xFF and not as 64 set bits.
    case LOOM_DT_INT8: bits = static_cast<uint8_t>(static_cast<int8_t>(va_arg(ap, int))); break;
    case LOOM_DT_INT16: bits = static_cast<uint16_t>(static_cast<int16_t>(va_arg(ap, int))); break;
    case LOOM_DT_INT32: bits = static_cast<uint32_t>(va_arg(ap, int)); break;
    case LOOM_DT_UINT8: bits = static_cast<uint8_t>(va_arg(ap, int)); break;
    case LOOM_DT_UINT16:
    case LOOM_DT_FLOAT16: bits = static_cast<uint16_t>(va_arg(ap, int)); break;
    case LOOM_DT_UINT32: bits = static_cast<uint32_t>(va_arg(ap, int)); break;
    // The caller must pass a real 64-bit argument here, since a plain int would be read with the
    // wrong type.
    case LOOM_DT_INT64:
    case LOOM_DT_UINT64: bits = static_cast<uint64_t>(va_arg(ap, long long)); break;
    case LOOM_DT_FLOAT32: bits = setting_f32(static_cast<float>(va_arg(ap, double))); break;
    case LOOM_DT_FLOAT64: bits = setting_f64(va_arg(ap, double)); break;
    // Comparing with 0 keeps a value such as 256 true, which cutting it to one byte would turn
    // into 0.
    case LOOM_DT_BOOL: bits = va_arg(ap, int) != 0; break;
    case LOOM_DT_STR:
    case LOOM_DT_PTR:
    case LOOM_DT_CPTR: bits = reinterpret_cast<uintptr_t>(va_arg(ap, const void *)); break;
    default:
      // No way to know what was passed.
      va_end(ap);
      return false;
  }
  va_end(ap);
  return settings_set_single(&op->settings, item, dtype, bits);
}

bool op_setting_array_set(op_t *op, int32_t item, int32_t dtype, uint64_t count,
                          const void *values) {
  if (!op) return false;
  const setting_desc_t *desc = listed(op, item);
  if (desc && (desc->dtype != dtype || desc->kind != SETTING_REPEATED)) return false;
  void *array = nullptr;
  // From here on the entry is already in the list, zero-filled, so a later false return does not
  // mean the list is unchanged.
  if (!settings_set_array(&op->settings, item, dtype, count, &array)) return false;
  if (count == 0) return false;  // stored empty, reported as not set
  if (!array) return true;       // a type without data (CPTR)
  if (!values) return false;
  if (dtype == LOOM_DT_STR) {
    const char *const *texts = static_cast<const char *const *>(values);
    char **copies = static_cast<char **>(array);
    for (uint64_t i = 0; i < count; ++i) {
      // The slot stays NULL, so readers of a text array must expect null elements.
      if (!texts[i]) continue;
      char *str = strdup(texts[i]);
      if (!str) return LOOM_REJECT("(NULL != str)");
      copies[i] = str;
    }
  } else {
    std::memcpy(array, values, static_cast<size_t>(count * datatype_sizeof(dtype)));
  }
  return true;
}

// Width in which a single value is handed out; 0 stores nothing.
static size_t out_width(int32_t dtype) {
  switch (dtype) {
    case LOOM_DT_INT8: case LOOM_DT_UINT8: case LOOM_DT_BOOL: return 1;
    case LOOM_DT_INT16: case LOOM_DT_UINT16: case LOOM_DT_FLOAT16: return 2;
    case LOOM_DT_INT32: case LOOM_DT_UINT32: case LOOM_DT_FLOAT32: return 4;
    case LOOM_DT_INT64: case LOOM_DT_UINT64: case LOOM_DT_FLOAT64: case LOOM_DT_STR:
    case LOOM_DT_PTR: case LOOM_DT_CPTR: return 8;
    default: return 0;
  }
}

bool op_setting_single_get(op_t *op, int32_t item, int32_t dtype, void *out) {
  if (!op) return false;
  uint64_t bits;
  if (const setting_entry_t *e = settings_find(op->settings, item)) {
    // An own entry of another kind or dtype fails the call; the table's default does not stand in
    // for it.
    if (e->kind != SETTING_ENTRY_SINGLE || e->dtype != dtype) return false;
    bits = dtype == LOOM_DT_STR ? reinterpret_cast<uintptr_t>(e->v.str) : e->v.bits;
  } else {
    const setting_desc_t *desc = listed(op, item);
    // A required setting without an own value fails here, which lets a caller tell that it is
    // missing.
    if (!desc || desc->dtype != dtype || desc->kind != SETTING_OPTIONAL) return false;
    bits = desc->default_value;
  }
  // Little-endian: the low bytes of the bits are the value in its width.
  if (out) std::memcpy(out, &bits, out_width(dtype));
  return true;
}

bool op_setting_array_get(op_t *op, int32_t item, int32_t dtype, uint64_t *count, void *values) {
  if (!op) return false;
  uint64_t n = 0;
  void *array = nullptr;
  if (const setting_entry_t *e = settings_find(op->settings, item)) {
    if (e->kind != SETTING_ENTRY_REPEATED || e->dtype != dtype) return false;
    n = e->v.repeated.count;
    array = e->v.repeated.values;
  } else {
    // A listed repeated item that was never set succeeds with count 0 and a NULL array.
    const setting_desc_t *desc = listed(op, item);
    if (!desc || desc->kind != SETTING_REPEATED) return false;
  }
  if (count) *count = n;
  // Copies the pointer, not the elements: the array still belongs to the op's list, and the caller
  // must not free it.
  if (values) std::memcpy(values, &array, sizeof(array));
  return true;
}

// Looks at own entries only, so it can be false for an optional item that op_setting_single_get
// still answers from its default.
bool op_setting_has(op_t *op, int32_t item) {
  return op && settings_find(op->settings, item) != nullptr;
}
