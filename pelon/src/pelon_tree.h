// Tree operations of the document model that the libraries use among themselves: allocation,
// member adders, references, lookups ignoring case, replacements, comparison. None is exported;
// both copies of pelon (libpelora's and pelora_core's) carry them, hidden.
#ifndef PELON_TREE_H
#define PELON_TREE_H

#include <stddef.h>
#include <stdint.h>

#include "pelora/pelon.h"

// Process-wide allocation hooks; reallocate is NULL unless both others are the standard ones.
struct pelon_hooks_t {
  void *(*allocate)(size_t size);
  void (*deallocate)(void *ptr);
  void *(*reallocate)(void *ptr, size_t size);
};

pelon_hooks_t pelon_current_hooks();
void *pelon_malloc(size_t size);  // through the allocate hook
void pelon_free(void *ptr);       // through the deallocate hook
char *pelon_strdup(const char *text, const pelon_hooks_t &hooks);
pelon_t *pelon_new_item(const pelon_hooks_t &hooks);  // zeroed item
inline int pelon_kind(const pelon_t *item) { return item->type & PELON_TYPE_MASK; }

// Member adders: each makes the item, copies key and appends; NULL (nothing added) on failure.
pelon_t *pelon_add_null_to_object(pelon_t *object, const char *key);
pelon_t *pelon_add_true_to_object(pelon_t *object, const char *key);
pelon_t *pelon_add_false_to_object(pelon_t *object, const char *key);
pelon_t *pelon_add_bool_to_object(pelon_t *object, const char *key, int flag);
pelon_t *pelon_add_double_to_object(pelon_t *object, const char *key, double x);
pelon_t *pelon_add_int_to_object(pelon_t *object, const char *key, int64_t x);
pelon_t *pelon_add_string_to_object(pelon_t *object, const char *key, const char *text);
pelon_t *pelon_add_raw_to_object(pelon_t *object, const char *key, const char *raw);
pelon_t *pelon_add_object_to_object(pelon_t *object, const char *key);
pelon_t *pelon_add_array_to_object(pelon_t *object, const char *key);

// A new reference item (kind, child and value of item, PELON_IS_REFERENCE) appended to the
// parent; item stays with its owner. 1 on success.
int pelon_add_item_reference_to_array(pelon_t *array, const pelon_t *item);
int pelon_add_item_reference_to_object(pelon_t *object, const char *key, const pelon_t *item);
// Array / Object items that reference a child list owned elsewhere.
pelon_t *pelon_create_array_reference(const pelon_t *child);
pelon_t *pelon_create_object_reference(const pelon_t *child);
pelon_t *pelon_create_raw(const char *raw);
// Arrays of Double / Int / String items; NULL for a NULL list or a negative count.
pelon_t *pelon_create_double_array(const double *numbers, int count);
pelon_t *pelon_create_float_array(const float *numbers, int count);
pelon_t *pelon_create_int_array(const int64_t *numbers, int count);
pelon_t *pelon_create_string_array(const char *const *texts, int count);

// Lookups that ignore ASCII letter case.
pelon_t *pelon_get_object_item_case_insensitive(const pelon_t *object, const char *key);
pelon_t *pelon_detach_item_from_object_case_insensitive(pelon_t *object, const char *key);
void pelon_delete_item_from_object_case_insensitive(pelon_t *object, const char *key);
// Replacements: the old item is deep-deleted; a member replacement gets an owned copy of key.
int pelon_replace_item_in_array(pelon_t *array, int index, pelon_t *replacement);
int pelon_replace_item_in_object(pelon_t *object, const char *key, pelon_t *replacement);
int pelon_replace_item_in_object_case_insensitive(pelon_t *object, const char *key,
                                                  pelon_t *replacement);
// Structural equality; Binary items are never equal. Object keys compare ignoring ASCII case
// unless case_sensitive.
int pelon_compare(const pelon_t *a, const pelon_t *b, int case_sensitive);
int pelon_is_invalid(const pelon_t *item);
int pelon_is_raw(const pelon_t *item);

#endif
