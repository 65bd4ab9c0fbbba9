// Fuzz target: parse -> print -> parse -> compare, formatted and compact, plus the minifier.
// scripts/fuzz-pelon runs it under libFuzzer; every build replays its seeds.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "pelon_internal.h"
#include "pelora/pelora_log.h"

// The document model logs through the core; the target runs without it.
extern "C" {
int pelora_log(const pelora_log_meta_t *, const char *, ...) { return 0; }
int pelora_log_get_level(void) { return PELORA_LOG_ERR + 1; }
pelora_log_meta_t *pelora_log_meta_make(pelora_log_meta_t *meta, int, const char *, int) {
  return meta;
}
}

namespace {

// Structural equality of a parsed tree and its printed-and-parsed copy. Numbers that have no
// JSON form (from overflowing exponents) print as null.
bool same(const pelon_t *a, const pelon_t *b) {
  if (!a || !b) return a == b;
  if ((a->key == nullptr) != (b->key == nullptr)) return false;
  if (a->key && strcmp(a->key, b->key) != 0) return false;
  int ka = pelon_kind(a), kb = pelon_kind(b);
  if (ka == PELON_TYPE_DOUBLE && kb == PELON_TYPE_NULL) return !isfinite(a->value.dbl);
  if (ka != kb) return false;
  switch (ka) {
    case PELON_TYPE_DOUBLE:
      return memcmp(&a->value.dbl, &b->value.dbl, sizeof(double)) == 0;
    case PELON_TYPE_STRING:
      return strcmp(a->value.str, b->value.str) == 0;
    case PELON_TYPE_BINARY:
      return a->value.bin->code == b->value.bin->code &&
             a->value.bin->length == b->value.bin->length &&
             memcmp(a->value.bin->data, b->value.bin->data, a->value.bin->length) == 0;
    case PELON_TYPE_ARRAY:
    case PELON_TYPE_OBJECT: {
      const pelon_t *x = a->child, *y = b->child;
      for (; x && y; x = x->next, y = y->next) {
        if (!same(x, y)) return false;
      }
      return x == nullptr && y == nullptr;
    }
    default:
      return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  std::string minified = text;
  pelon_minify(&minified[0]);
  if (minified.size() != size || strlen(minified.c_str()) > strlen(text.c_str())) __builtin_trap();

  pelon_t *tree = pelon_parse(text.c_str());
  if (!tree) return 0;
  for (int formatted = 0; formatted < 2; ++formatted) {
    char *first = pelon_print(tree, formatted);
    if (!first) __builtin_trap();
    pelon_t *back = pelon_parse(first);
    if (!back || !same(tree, back)) __builtin_trap();
    char *second = pelon_print(back, formatted);
    if (!second || strcmp(first, second) != 0) __builtin_trap();
    pelon_free_string(&first);
    pelon_free_string(&second);
    pelon_deep_delete(&back);
  }
  pelon_t *copy = pelon_duplicate(tree, 1);
  if (!copy || !same(tree, copy)) __builtin_trap();
  pelon_deep_delete(&copy);
  pelon_deep_delete(&tree);
  return 0;
}
