// Fuzz target: parse -> print -> parse -> compare, formatted and compact, plus the minifier.
// scripts/fuzz-pelon runs it under libFuzzer; every build replays its seeds.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "pelon_internal.h"
#include "pelon_number.h"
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

// Every Double of the tree prints as printf's "%1.15g" when that reads back, else "%1.17g".
bool numbers_print_as_printf(const pelon_t *item) {
  for (; item; item = item->next) {
    if (pelon_kind(item) == PELON_TYPE_DOUBLE && isfinite(item->value.dbl)) {
      const double x = item->value.dbl;
      char want[64], got[32];
      snprintf(want, sizeof want, "%1.15g", x);
      if (strtod(want, nullptr) != x) snprintf(want, sizeof want, "%1.17g", x);
      size_t n = pelon_format_number(x, got);
      if (n == 0 || strcmp(got, want) != 0) return false;
    }
    if (item->child && !numbers_print_as_printf(item->child)) return false;
  }
  return true;
}

// The parser's one-pass number reading agrees with the general reading of the whole run.
bool number_scan_agrees(const std::string &text) {
  size_t run = 0;
  while (run < text.size() && strchr("0123456789+-.eE", text[run]) && text[run]) ++run;
  double a = 0, b = 0;
  size_t used_a = pelon_read_number(text.c_str(), run, &a);
  size_t used_b = pelon_scan_number(text.c_str(), text.c_str() + strlen(text.c_str()), &b);
  return used_a == used_b && (used_a == 0 || memcmp(&a, &b, sizeof a) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  std::string minified = text;
  pelon_minify(&minified[0]);
  if (minified.size() != size || strlen(minified.c_str()) > strlen(text.c_str())) __builtin_trap();

  if (!number_scan_agrees(text)) __builtin_trap();

  pelon_t *tree = pelon_parse(text.c_str());
  if (!tree) return 0;
  if (!numbers_print_as_printf(tree)) __builtin_trap();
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
