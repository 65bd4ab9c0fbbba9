// The contract between loom and its modules: op type descriptors with their settings tables,
// the common op head, per-op settings, module records, workspaces and op creation by typecode.
//
// Typecode: module id in the high 32 bits, op id in the low 32. Op ids with bit 31 set are
// module-specific (only the full typecode names them); lower ids are standard ids that any
// module may offer and that op tables store bare (high half 0).
#pragma once

#include <cstdint>

#include "loom_tensor.h"

struct op_t;
struct workspace_t;

/* Settings */

enum {
  SETTING_REQUIRED = 1,
  SETTING_OPTIONAL = 2,  // the table's default applies while the op has no own value
  SETTING_REPEATED = 3,  // an array; absent means empty
};

// One entry of an op type's settings table; item -1 ends the table.
typedef struct setting_desc_t {
  int32_t item;
  int32_t dtype;
  uint32_t kind;
  uint64_t default_value;  // value bits, read in the dtype's width (the low 1, 2, 4 or 8 bytes)
} setting_desc_t;

// Bits of a FLOAT32 or FLOAT64 default for a constant settings table.
constexpr uint64_t setting_f32(float v) { return __builtin_bit_cast(uint32_t, v); }
constexpr uint64_t setting_f64(double v) { return __builtin_bit_cast(uint64_t, v); }

enum {
  SETTING_ENTRY_SINGLE = 1,
  SETTING_ENTRY_REPEATED = 2,
};

// One own setting of an op. Texts (dtype 12) are owned copies; a repeated text value owns each
// text and the pointer array.
typedef struct setting_entry_t {
  int32_t item;
  int32_t dtype;
  uint32_t kind;  // SETTING_ENTRY_SINGLE or SETTING_ENTRY_REPEATED
  union {
    uint64_t bits;  // a single value in the dtype's width
    char *str;      // a single text
    struct {
      void *values;  // count x datatype_sizeof(dtype) bytes, NULL for count 0
      uint64_t count;
    } repeated;
  } v;
} setting_entry_t;

typedef struct settings_t {
  uint64_t count;
  uint64_t capacity;
  setting_entry_t entries[];  // capacity entries in the same allocation
} settings_t;

settings_t *settings_new(void);
// Room for n entries, recorded capacity 0 (the first growth reallocates anyway).
settings_t *settings_new_with_capacity(uint64_t n);
// First entry of item, NULL when there is none or list is NULL.
setting_entry_t *settings_find(settings_t *list, int32_t item);
// Stores a single value (bits, or a copy of a non-NULL text for dtype 12), replacing an entry of
// the same item. False, with the list unchanged, when it cannot grow or the text cannot be copied.
bool settings_set_single(settings_t **list, int32_t item, int32_t dtype, uint64_t value);
// Stores a zero-filled repeated value of count elements (values NULL for count 0) and hands its
// array to the caller to fill through *values. False, list unchanged, when it cannot grow or the
// array cannot be allocated.
bool settings_set_array(settings_t **list, int32_t item, int32_t dtype, uint64_t count,
                        void **values);
// Doubles the capacity (0 becomes 1); false, unchanged, when reallocation fails.
bool settings_grow(settings_t **list);
// Reallocates to exactly count entries unless already so.
void settings_shrink(settings_t **list);
void settings_free(settings_t *list);

/* Op types and op tables */

#define LOOM_MAX_SETTINGS 32  // entries of a settings table, the end entry included

typedef struct op_tp_t {
  uint64_t typecode;
  const char *name;
  uint16_t min_inputs, max_inputs, min_outputs, max_outputs;  // 0xFFFF: unbounded
  // Accepts the op's inputs and settings; creates the outputs on its first run and gives every
  // output its dtype and shape. A refusal is a failed check and returns false.
  bool (*check)(struct op_t *op);
  setting_desc_t settings[LOOM_MAX_SETTINGS];  // ended by item -1
} op_tp_t;

#define LOOM_UNBOUNDED 0xFFFF

typedef struct op_table_entry_t {
  const op_tp_t *tp;  // NULL ends a table
  // A new zeroed op record of the type's own size, or NULL; op_create fills the head.
  struct op_t *(*create)(struct workspace_t *ws, uint64_t typecode, uint8_t input_count,
                         tensor_t **inputs);
  bool (*config)(struct op_t *op);   // reads settings into the record
  void (*destroy)(struct op_t *op);  // frees what the type's own fields hold
  void (*free)(struct op_t *op);     // frees the record
  bool (*prepare)(struct op_t *op);  // sizes storage and installs forward
} op_table_entry_t;

/* Ops */

// The head of every op record; a type's own record begins with it.
typedef struct op_t {
  const op_table_entry_t *entry;
  struct workspace_t *ws;
  uint64_t input_size;
  uint64_t output_size;  // 0 until the type's check creates the outputs
  tensor_t **input_tensors;  // owned array; the tensors belong to others
  tensor_t *output_tensors;  // owned array of output_size records held by value
  bool (*forward)(struct op_t *op);  // installed by prepare; false reports a failed run
  settings_t *settings;
} op_t;

/* Modules and workspaces */

typedef struct module_type_t {
  uint32_t id;
  const char *(*workspace_name)(struct workspace_t *ws);
  const mem_tp_t *(*module_mem_type)(void);
  // settings: the configuration's setting records, or NULL; the modules of this build ignore it.
  struct workspace_t *(*workspace_new)(const setting_entry_t *settings);
  void (*workspace_delete)(struct workspace_t *ws);
  const op_table_entry_t *ops;  // ended by an entry with NULL tp; NULL when none
} module_type_t;

typedef struct workspace_t {
  const module_type_t *module;
  char *name;  // owned
} workspace_t;

// For modules: a workspace named by name_format ("default:%d") with *counter's value, which is
// then incremented (not synchronised). NULL on allocation failure.
workspace_t *workspace_create(const module_type_t *module, const char *name_format,
                              unsigned *counter);
// Frees the name and the workspace (the modules' workspace_delete).
void workspace_destroy(workspace_t *ws);
// The workspace's name (the modules' workspace_name).
const char *workspace_get_name(workspace_t *ws);

// Whether ws's module has the typecode: with bit 31 set or exact, an entry matches when
// typecode == (module id << 32 | entry typecode); otherwise the low 32 bits are compared.
bool workspace_supports(workspace_t *ws, uint64_t typecode, bool exact);
// From a NULL-terminated list: the first workspace supporting typecode exactly, else the first
// supporting its low 32 bits, else NULL.
workspace_t *workspace_find_for_typecode(uint64_t typecode, workspace_t *const *list);

// An op of the entry whose type's typecode equals typecode in all 64 bits. NULL, with a message,
// for a NULL ws ("(ws != ((void *)0))"), a module without op table, an unknown typecode
// ("Op typecode: 0x%llx not found\n") or a create that fails.
op_t *op_create(workspace_t *ws, uint64_t typecode, uint8_t input_count, tensor_t **inputs);
// Fills the head: entry, ws, inputs (copied), an empty settings list. False on allocation failure.
bool op_init(op_t *op, const op_table_entry_t *entry, workspace_t *ws, uint8_t input_count,
             tensor_t **inputs);
// The entry's config, then the type's check; false when either fails or op is NULL.
bool op_config(op_t *op);
// Shrinks the settings to fit, then the entry's prepare (true when it has none).
bool op_prepare(op_t *op);
// The entry's destroy, op_release_common, the entry's free. NULL is ignored.
void op_delete(op_t *op);
// Frees the input array, releases every output tensor and the output array, frees the settings.
void op_release_common(op_t *op);
// Creates count outputs when the op has none yet: zeroed tensors, each with a new memory of
// input 0's memory type (cpu_mem without inputs) and input 0's dtype. True when the outputs
// exist afterwards (an op that has outputs keeps them).
bool op_make_outputs(op_t *op, uint64_t count);

/* Op settings: the op type's table is that of the op's entry's tp */

// value: integers and BOOL as int (64-bit types as 64-bit), FLOAT16 as an int holding its 16
// bits, FLOAT32 and FLOAT64 as double, a text as a pointer. False for a NULL op, a listed item
// of another dtype or kind, a dtype that cannot be single, or a list that cannot grow.
bool op_setting_single_set(op_t *op, int32_t item, int32_t dtype, ...);
// Copies count elements (for dtype 12, each text). False for a NULL op, a listed item of another
// dtype or non-repeated kind, count 0 (stored empty), or a failed allocation.
bool op_setting_array_set(op_t *op, int32_t item, int32_t dtype, uint64_t count,
                          const void *values);
// Stores the op's own value, or the table's optional default, through out in the dtype's width.
bool op_setting_single_get(op_t *op, int32_t item, int32_t dtype, void *out);
// values: the address of a pointer, which receives the op's array (NULL when absent).
bool op_setting_array_get(op_t *op, int32_t item, int32_t dtype, uint64_t *count, void *values);
bool op_setting_has(op_t *op, int32_t item);
// The table entry of item in tp's settings, NULL when unlisted.
const setting_desc_t *op_tp_find_setting(const op_tp_t *tp, int32_t item);
