/*
 * pelon documents: items, tree operations, text form, extension registry.
 *
 * A document is a tree of pelon_t items. A tree owns everything reachable from its root except
 * what the PELON_IS_REFERENCE and PELON_KEY_IS_CONST flags exclude; adding an item to a parent
 * hands it over, detaching hands it back. Release a tree with pelon_deep_delete, printed text
 * with pelon_free_string. "int" results are 1/0 (true/false) unless stated; NULL arguments make
 * a call do nothing and return NULL, 0 or 0.0. Nothing locks: one thread per tree. The allocation
 * hooks, the extension registry and the last parse error are process-wide.
 */
#ifndef PELON_H
#define PELON_H

#include "pelora/pelora_base.h"

/* libpelora exports the document model; pelora_core builds its own hidden copy. */
#ifndef PELON_API
#define PELON_API PELORA_API
#endif

PELORA_BEGIN_DECLS

/* Kinds: exactly one, in the low ten bits of pelon_t.type. */
#define PELON_TYPE_INVALID 0
#define PELON_TYPE_FALSE 1
#define PELON_TYPE_TRUE 2
#define PELON_TYPE_NULL 4
#define PELON_TYPE_DOUBLE 8
#define PELON_TYPE_INT 16
#define PELON_TYPE_BINARY 32
#define PELON_TYPE_STRING 64
#define PELON_TYPE_ARRAY 128
#define PELON_TYPE_OBJECT 256
#define PELON_TYPE_RAW 512
#define PELON_TYPE_MASK 0x3FF

/* Flags above the kind. */
#define PELON_IS_REFERENCE 0x400 /* children, text and binary block are not owned */
#define PELON_KEY_IS_CONST 0x800 /* key text is not owned */

/* The member that names an extension type in text. */
#define PELON_CODE_KEY "#pelon_code"

/* Block of a Binary item: one allocation, the data directly after the header. */
typedef struct pelon_binary_t {
  uint8_t code;    /* 0 plain binary, 1..255 an extension type */
  uint64_t length; /* data bytes */
  uint8_t data[];
} pelon_binary_t;

PELORA_STATIC_ASSERT(sizeof(pelon_binary_t) == 16, "pelon_binary_t layout");
PELORA_STATIC_ASSERT(offsetof(pelon_binary_t, length) == 8, "pelon_binary_t layout");
PELORA_STATIC_ASSERT(offsetof(pelon_binary_t, data) == 16, "pelon_binary_t layout");

/* One item. Children are linked through next/prev; the first child's prev is the last child when
 * the list was built by the add operations, NULL when it was made by the parser or a copy. */
typedef struct pelon_t {
  struct pelon_t *next;
  struct pelon_t *prev;
  struct pelon_t *child;
  int32_t type; /* kind | flags */
  union {
    double dbl;          /* PELON_TYPE_DOUBLE */
    int64_t i64;         /* PELON_TYPE_INT */
    char *str;           /* PELON_TYPE_STRING, PELON_TYPE_RAW */
    pelon_binary_t *bin; /* PELON_TYPE_BINARY */
  } value;
  char *key;
} pelon_t;

PELORA_STATIC_ASSERT(sizeof(pelon_t) == 48, "pelon_t layout");
PELORA_STATIC_ASSERT(offsetof(pelon_t, prev) == 8, "pelon_t layout");
PELORA_STATIC_ASSERT(offsetof(pelon_t, child) == 16, "pelon_t layout");
PELORA_STATIC_ASSERT(offsetof(pelon_t, type) == 24, "pelon_t layout");
PELORA_STATIC_ASSERT(offsetof(pelon_t, value) == 32, "pelon_t layout");
PELORA_STATIC_ASSERT(offsetof(pelon_t, key) == 40, "pelon_t layout");

/* Creation: new unowned roots, NULL when memory runs out. */
PELON_API pelon_t *pelon_create_null(void);
PELON_API pelon_t *pelon_create_true(void);
PELON_API pelon_t *pelon_create_false(void);
PELON_API pelon_t *pelon_create_bool(int flag);
PELON_API pelon_t *pelon_create_double(double x);
PELON_API pelon_t *pelon_create_int(int64_t x);
/* Copies text; NULL for NULL text. */
PELON_API pelon_t *pelon_create_string(const char *text);
/* Points at the caller's text, which must outlive the item; never freed through it. */
PELON_API pelon_t *pelon_create_const_string(const char *text);
PELON_API pelon_t *pelon_create_array(void);
PELON_API pelon_t *pelon_create_object(void);
/* Block with the low 8 bits of code and a copy of length bytes (zeroed when data is NULL). */
PELON_API pelon_t *pelon_create_binary(int code, const void *data, uint64_t length);

/* Building: the parent takes the item over. */
PELON_API int pelon_add_item_to_array(pelon_t *array, pelon_t *item);
/* The item gets an owned copy of key; a NULL item adds a Null. Nothing is added (the caller keeps
 * item) when object or key is NULL or the key cannot be copied. */
PELON_API void pelon_add_item_to_object(pelon_t *object, const char *key, pelon_t *item);
/* As above, but key is stored as given and must outlive the item. */
PELON_API void pelon_add_item_to_object_with_const_name(pelon_t *object, const char *key,
                                                        pelon_t *item);
/* Before the child at index; appends past the end; a negative index leaves item with the caller. */
PELON_API void pelon_insert_item_in_array(pelon_t *array, int index, pelon_t *item);

/* Navigation and tests. */
PELON_API pelon_t *pelon_child(const pelon_t *item);
PELON_API pelon_t *pelon_next(const pelon_t *item);
PELON_API const char *pelon_key(const pelon_t *item);
PELON_API int pelon_array_size(const pelon_t *item);
PELON_API pelon_t *pelon_get_array_item(const pelon_t *item, int index);
/* First member whose key equals key byte for byte. */
PELON_API pelon_t *pelon_get_object_item(const pelon_t *object, const char *key);
/* 1 when a member's key equals key ignoring ASCII case. */
PELON_API int pelon_has_child(const pelon_t *object, const char *key);
/* 1 when item is NULL or has no children. */
PELON_API int pelon_empty(const pelon_t *item);
PELON_API int pelon_is_null(const pelon_t *item);
PELON_API int pelon_is_true(const pelon_t *item);
PELON_API int pelon_is_false(const pelon_t *item);
PELON_API int pelon_is_bool(const pelon_t *item);
PELON_API int pelon_is_double(const pelon_t *item);
PELON_API int pelon_is_int(const pelon_t *item);
PELON_API int pelon_is_number(const pelon_t *item);
PELON_API int pelon_is_binary(const pelon_t *item);
PELON_API int pelon_is_string(const pelon_t *item);
PELON_API int pelon_is_array(const pelon_t *item);
PELON_API int pelon_is_object(const pelon_t *item);

/* Values: the empty value (NULL, 0, 0.0) for other kinds. */
PELON_API const char *pelon_get_string(const pelon_t *item);
PELON_API double pelon_get_double(const pelon_t *item);
/* A Double is truncated toward zero (logged at TRC); NaN or out of range gives INT64_MIN. */
PELON_API int64_t pelon_get_int(const pelon_t *item);
PELON_API void *pelon_get_binary_data(const pelon_t *item);
PELON_API uint64_t pelon_get_binary_length(const pelon_t *item);
PELON_API uint8_t pelon_get_binary_type(const pelon_t *item);

/* Removing, replacing, copying. */
/* item must be a child of parent; it comes back unlinked, with its key. */
PELON_API pelon_t *pelon_detach_item_via_ptr(pelon_t *parent, pelon_t *item);
PELON_API pelon_t *pelon_detach_from_array(pelon_t *array, int index);
PELON_API pelon_t *pelon_detach_item_from_object(pelon_t *object, const char *key);
PELON_API void pelon_delete_item_from_array(pelon_t *array, int index);
PELON_API void pelon_delete_item_from_object(pelon_t *object, const char *key);
/* replacement takes item's place and key; item is deep-deleted. */
PELON_API int pelon_replace_item_via_ptr(pelon_t *parent, pelon_t *item, pelon_t *replacement);
/* A new root copy (children too when recurse); extension payloads gain their own reference. */
PELON_API pelon_t *pelon_duplicate(const pelon_t *item, int recurse);
/* Frees *root, what is below it and its following siblings, without release; sets *root NULL. */
PELON_API void pelon_shallow_delete(pelon_t **root);
/* As pelon_shallow_delete, after releasing every extension payload. */
PELON_API void pelon_deep_delete(pelon_t **root);

/* Allocation hooks for items, texts, blocks and printed text; NULL restores the standard one.
 * Set them before any item exists. */
PELON_API void pelon_set_hooks(void *(*allocate)(size_t size), void (*deallocate)(void *ptr));
PELON_API void pelon_reset_hooks(void);

/* Text form. */
/* A new tree, NULL on failure; only the first value of text is read. */
PELON_API pelon_t *pelon_parse_shallow(const char *text);
/* pelon_parse_shallow, then pelon_parse_extend. */
PELON_API pelon_t *pelon_parse(const char *text);
/* Where the last failed parse stopped, inside its text; NULL after a success. */
PELON_API const char *pelon_error_info(void);
/* New text (free with pelon_free_string), NULL on failure. */
PELON_API char *pelon_print(const pelon_t *item, int formatted);
PELON_API void pelon_free_string(char **text);

/* Extension types. */
typedef struct pelon_extend_handle_t {
  uint8_t code;    /* 1..255 */
  const char *tag; /* value of "#pelon_code"; must outlive the registration */
  pelon_t *(*create)(void *object);
  int (*get)(const pelon_t *item, void **data);           /* 0 on success */
  pelon_t *(*duplicate)(const pelon_t *item);             /* may be NULL */
  void (*release)(pelon_t *item);                         /* may be NULL */
  /* 0 on success; PELORA_E_OUT_OF_MEMORY fails the whole print, other failures leave the item
   * out of the printed text. */
  int (*to_pelon)(const pelon_t *item, pelon_t **object);
  int (*from_pelon)(const pelon_t *object, pelon_t **item); /* 0 on success */
} pelon_extend_handle_t;

/* 0, -4 when the code is taken (logged), -1 for code 0 or a NULL tag. */
PELON_API int pelon_register_extend_type(pelon_extend_handle_t handle);
PELON_API void pelon_unregister_extend_type(int code);
PELON_API void pelon_unregister_all_extend_type(void);
/* The handle for the low 8 bits of code; code 0, tag "" and no operations when there is none. */
PELON_API pelon_extend_handle_t pelon_get_extend_handle(int code);
/* Replaces the handle for handle.code; returns the one it replaced (as pelon_get_extend_handle). */
PELON_API pelon_extend_handle_t pelon_set_extend_handle(pelon_extend_handle_t handle);
PELON_API pelon_t *pelon_create_ext_object(int code, void *object);
/* -1 when no type is registered for the item's code or data is NULL. */
PELON_API int pelon_get_ext_data(const pelon_t *item, void **data);
PELON_API uint8_t pelon_get_ext_type(const pelon_t *item);
PELON_API int pelon_is_ext_object(const pelon_t *item);
/* Turns Objects tagged with "#pelon_code" back into extension items, in place. */
PELON_API void pelon_parse_extend(pelon_t *root);

PELORA_END_DECLS

#endif
