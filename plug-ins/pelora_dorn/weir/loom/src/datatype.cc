/*
 * Maps type codes to byte sizes and names through one table whose row order is the code, so
 * reordering rows changes what each code means.
 */
#include <cstring>

#include "loom_tensor.h"

namespace {
struct datatype_row {
  const char *name;
  size_t bytes;
};
// Indexed by code. CPTR has size 0: repeated values of it carry no data.
constexpr datatype_row kTypes[] = {
    {"UNKNOWN", 0}, {"INT8", 1},    {"INT16", 2},   {"INT32", 4},   {"INT64", 8},
    {"UINT8", 1},   {"UINT16", 2},  {"UINT32", 4},  {"UINT64", 8},  {"FLOAT16", 2},
    {"FLOAT32", 4}, {"FLOAT64", 8}, {"STR", 8},     {"PTR", 8},     {"CPTR", 0},
    {"BOOL", 1},
};
constexpr int32_t kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);
}  // namespace

size_t datatype_sizeof(int32_t dtype) {
  return dtype >= 0 && dtype < kTypeCount ? kTypes[dtype].bytes : 0;
}

const char *datatype_name(int32_t dtype) {
  return dtype >= 0 && dtype < kTypeCount ? kTypes[dtype].name : nullptr;
}

// Matches by prefix, so trailing text is accepted: "FLOAT32x" gives 10. Null or unmatched text
// gives 0, the same code as "UNKNOWN".
int32_t datatype_from_name(const char *text) {
  if (!text) return 0;
  for (int32_t code = 0; code < kTypeCount; ++code) {
    const char *name = kTypes[code].name;
    if (std::strncmp(text, name, std::strlen(name)) == 0) return code;
  }
  return 0;
}
