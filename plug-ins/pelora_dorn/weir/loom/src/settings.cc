// Per-op settings lists: insertion order, one entry per item, grown by doubling.
#include <cstdlib>
#include <cstring>

#include "loom_check.h"
#include "loom_op.h"

// The header and its entries share one block. The product is not checked here, so capacity has to
// be bounded before the call, as settings_grow does.
static size_t list_bytes(uint64_t capacity) {
  return sizeof(settings_t) + static_cast<size_t>(capacity) * sizeof(setting_entry_t);
}

settings_t *settings_new(void) {
  return static_cast<settings_t *>(std::calloc(1, sizeof(settings_t)));
}

settings_t *settings_new_with_capacity(uint64_t n) {
  if (n > (SIZE_MAX - sizeof(settings_t)) / sizeof(setting_entry_t)) return nullptr;
  return static_cast<settings_t *>(std::calloc(1, list_bytes(n)));
}

// The result points into the list's own block, so a later settings_grow or settings_shrink can
// leave it dangling.
setting_entry_t *settings_find(settings_t *list, int32_t item) {
  if (!list) return nullptr;
  for (uint64_t i = 0; i < list->count; ++i)
    if (list->entries[i].item == item) return &list->entries[i];
  return nullptr;
}

bool settings_grow(settings_t **list) {
  // Capacity goes 0, 1, 2, 4, 8 and so on. The added entries hold garbage until entry_for zeroes
  // each one it hands out.
  uint64_t capacity = (*list)->capacity ? (*list)->capacity * 2 : 1;
  if (capacity > (SIZE_MAX - sizeof(settings_t)) / sizeof(setting_entry_t)) return false;
  settings_t *grown = static_cast<settings_t *>(std::realloc(*list, list_bytes(capacity)));
  // A failed realloc leaves the old block alone, and *list still points at it.
  if (!grown) return false;
  grown->capacity = capacity;
  *list = grown;
  return true;
}

void settings_shrink(settings_t **list) {
  if (!*list || (*list)->count == (*list)->capacity) return;
  settings_t *fit = static_cast<settings_t *>(std::realloc(*list, list_bytes((*list)->count)));
  if (!fit) return;  // a larger block than needed still works
  fit->capacity = fit->count;
  *list = fit;
}

static void entry_clear(setting_entry_t *e) {
  if (e->kind == SETTING_ENTRY_SINGLE) {
    if (e->dtype == LOOM_DT_STR) std::free(e->v.str);
  } else if (e->kind == SETTING_ENTRY_REPEATED) {
    if (e->dtype == LOOM_DT_STR && e->v.repeated.values) {
      char **texts = static_cast<char **>(e->v.repeated.values);
      // settings_set_array hands out zeroed text slots, so a partly filled array is freed the same
      // way: free ignores null.
      for (uint64_t i = 0; i < e->v.repeated.count; ++i) std::free(texts[i]);
    }
    std::free(e->v.repeated.values);
  }
  // With the value zeroed, clearing the entry again frees nothing twice.
  std::memset(&e->v, 0, sizeof(e->v));
}

// The entry to store item in: the existing one (old value freed) or a new one at the end.
static setting_entry_t *entry_for(settings_t **list, int32_t item) {
  setting_entry_t *e = settings_find(*list, item);
  if (e) {
    entry_clear(e);
    return e;
  }
  if ((*list)->count == (*list)->capacity && !settings_grow(list)) return nullptr;
  e = &(*list)->entries[(*list)->count++];
  std::memset(e, 0, sizeof(*e));
  e->item = item;
  return e;
}

bool settings_set_single(settings_t **list, int32_t item, int32_t dtype, uint64_t value) {
  if (!list || !*list) return false;
  char *text = nullptr;
  // A text arrives as an address packed into value. It is copied before entry_for runs, because
  // entry_for frees the old value, which may be the very text passed in. If the copy fails, the
  // old setting is untouched.
  if (dtype == LOOM_DT_STR && value) {
    text = strdup(reinterpret_cast<const char *>(static_cast<uintptr_t>(value)));
    if (!text) return false;
  }
  setting_entry_t *e = entry_for(list, item);
  if (!e) {
    std::free(text);
    return false;
  }
  e->dtype = dtype;
  e->kind = SETTING_ENTRY_SINGLE;
  if (dtype == LOOM_DT_STR)
    e->v.str = text;
  else
    e->v.bits = value;
  return true;
}

bool settings_set_array(settings_t **list, int32_t item, int32_t dtype, uint64_t count,
                        void **values) {
  if (!list || !*list) return false;
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, uint64_t{datatype_sizeof(dtype)}, &bytes) || bytes > SIZE_MAX)
    return false;
  void *array = nullptr;
  // Zero bytes leave array null; the entry is still stored, with null values and the given count.
  if (bytes) {
    array = std::calloc(1, static_cast<size_t>(bytes));
    if (!array) return LOOM_REJECT("((((void *)0)) != (entry->v.repeated.values))");
  }
  setting_entry_t *e = entry_for(list, item);
  if (!e) {
    std::free(array);
    return false;
  }
  e->dtype = dtype;
  e->kind = SETTING_ENTRY_REPEATED;
  e->v.repeated.values = array;
  e->v.repeated.count = count;
  // The caller fills the array through this pointer, but the list keeps ownership: entry_clear
  // frees it, along with the strings of a text array.
  if (values) *values = array;
  return true;
}

void settings_free(settings_t *list) {
  if (!list) return;
  for (uint64_t i = 0; i < list->count; ++i) entry_clear(&list->entries[i]);
  std::free(list);
}
