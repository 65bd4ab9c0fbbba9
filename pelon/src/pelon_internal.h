// Operations of the document model that the libraries use among themselves; none is exported.
// Both copies of pelon (libpelora's and pelora_core's) carry them, hidden.
#ifndef PELON_INTERNAL_H
#define PELON_INTERNAL_H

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

// Parse with options: *end (when given) receives where parsing stopped; require_end asks for
// nothing but whitespace after the value.
pelon_t *pelon_parse_with_opts(const char *text, const char **end, int require_end);
// Print without the extension conversion, starting with a capacity of prebuffer bytes.
char *pelon_print_buffered(const pelon_t *item, int prebuffer, int formatted);
// Print into the caller's buffer without growing it: 1 on success, 0 when it does not fit.
int pelon_print_preallocated(const pelon_t *item, char *buffer, int length, int formatted);

// base64 with '=' padding; results come from malloc (free them with free). Decode appends a NUL
// that *out_length does not count, and fails on a character of the other alphabet.
char *pelon_base64_encode(const void *data, size_t length);
char *pelon_base64url_encode(const void *data, size_t length);
unsigned char *pelon_base64_decode(const char *text, size_t length, size_t *out_length);
unsigned char *pelon_base64url_decode(const char *text, size_t length, size_t *out_length);

// Removes blanks and comments outside strings, in place.
void pelon_minify(char *text);

// Extension steps used by the tree operations and the printer.
// Print conversion: a new tree for printing; *dropped is set when the root was left out (a
// to_pelon failure) rather than memory having run out.
pelon_t *pelon_print_convert(const pelon_t *item, int *dropped);
// False when the tree holds no item with a print conversion (it would print as it is).
bool pelon_needs_print_convert(const pelon_t *item);
// Extension type lookups (NULL when none is registered).
const pelon_extend_handle_t *pelon_find_extend_handle(int code);
// Gives item the duplicate operation's own payload; 0 when the operation failed.
int pelon_extend_fix_up(pelon_t *copy);
// Releases every extension payload of a chain flattened for freeing.
void pelon_release_chain(pelon_t *chain);

#endif
