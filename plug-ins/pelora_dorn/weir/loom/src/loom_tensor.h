// loom's lowest layer: element types, shapes, tensors, reference-counted memory and the memory
// types through which all tensor storage is reached.
//
// Ownership: a tensor owns its name and one reference on its mem_t; the memory type frees a
// mem_t when its last reference goes. Plain records, no exceptions: failures are false or NULL.
#pragma once

#include <cstddef>
#include <cstdint>

/* Element types */

enum {
  LOOM_DT_UNKNOWN = 0,
  LOOM_DT_INT8 = 1,
  LOOM_DT_INT16 = 2,
  LOOM_DT_INT32 = 3,
  LOOM_DT_INT64 = 4,
  LOOM_DT_UINT8 = 5,
  LOOM_DT_UINT16 = 6,
  LOOM_DT_UINT32 = 7,
  LOOM_DT_UINT64 = 8,
  LOOM_DT_FLOAT16 = 9,
  LOOM_DT_FLOAT32 = 10,
  LOOM_DT_FLOAT64 = 11,
  LOOM_DT_STR = 12,   // pointer to NUL-terminated text
  LOOM_DT_PTR = 13,   // pointer
  LOOM_DT_CPTR = 14,  // pointer to constant data; size 0 (repeated values carry no data)
  LOOM_DT_BOOL = 15,
};

// Bytes per element; 0 for codes outside the table.
size_t datatype_sizeof(int32_t dtype);
// "UNKNOWN" ... "BOOL" for codes 0-15, NULL otherwise.
const char *datatype_name(int32_t dtype);
// The first code (in code order) whose name is a prefix of text; 0 for NULL or no match.
int32_t datatype_from_name(const char *text);

/* Memory */

struct mem_tp_t;

typedef struct mem_t {
  const struct mem_tp_t *tp;  // the type every operation on this memory goes through
  int32_t refcount;           // number of tensors (or ops) using it
  uint64_t size;              // byte size of data; 0 when nothing is allocated
  void *data;                 // owned by the memory type
} mem_t;

typedef struct mem_tp_t {
  const char *name;
  mem_t *(*create)(void);                     // a new empty mem_t; caller sets tp and refcount
  void (*free)(mem_t *mem);                   // releases storage and the mem_t
  bool (*reserve)(mem_t *mem, uint64_t bytes);  // at least `bytes` large; false leaves it as is
  void (*release)(mem_t *mem);                // releases the storage, keeps the mem_t
  void *(*data)(mem_t *mem);                  // address as the owning device sees it
  void *(*host_data)(mem_t *mem);             // host address; NULL function when not addressable
  uint64_t (*size)(mem_t *mem);
  void (*upload)(void *dst, const void *src, uint64_t bytes);
  void (*download)(void *dst, const void *src, uint64_t bytes);
} mem_tp_t;

// The host memory type "cpu_mem" (heap storage, grows by reallocation, never shrinks).
extern const mem_tp_t cpu_mem_tp;
// Memory that the caller owns, wrapped (also named "cpu_mem"): free releases only the mem_t.
extern const mem_tp_t cpu_mem_external_tp;

// A new mem_t of type tp with tp set and one reference; NULL when tp or its create fails.
mem_t *mem_new(const mem_tp_t *tp);
// mem after adding a reference; NULL for NULL.
mem_t *mem_retain(mem_t *mem);
// Drops one reference; the memory type frees the mem_t at 0. NULL is ignored.
void mem_drop(mem_t *mem);
// Wraps caller-owned storage (reference count 0).
mem_t *mem_wrap(void *data, uint64_t bytes);
// Host address of the storage, NULL when the memory type has none.
void *mem_host_data(mem_t *mem);

/* Shapes */

#define LOOM_MAX_DIMS 8

typedef struct shape_t {
  uint32_t dim[LOOM_MAX_DIMS];  // outermost first; only dim_size are meaningful
  int32_t dim_size;             // 0 .. 8
  int32_t batch_axis;           // -1 when there is none
  int32_t channel_axis;         // -1 when there is none
} shape_t;

// Product of the used extents; 0 for dim_size 0 (not 1). Wraps past 2^64: use shape_bytes
// where the shape comes from outside.
uint64_t shape_count(const shape_t *shape);
// Product of the extents from start to dim_size - 1 (1 when start == dim_size). A start beyond
// dim_size (or negative) fails the check "((shape->dim_size) >= (start_axis))" and gives 0.
uint64_t shape_count_from(const shape_t *shape, int32_t start_axis);
// Element count x datatype_sizeof(dtype) into *bytes; false when the product passes 64 bits or
// dim_size is outside 0..8.
bool shape_bytes(const shape_t *shape, int32_t dtype, uint64_t *bytes);
bool shape_equal(const shape_t *a, const shape_t *b);

/* Tensors */

typedef struct tensor_t {
  char *name;  // owned, may be NULL
  mem_t *mem;  // one reference held
  int32_t dtype;
  shape_t shape;
  int32_t has_transform;  // set only on graph inputs allocated as tensor_transform_t
} tensor_t;

struct frame_image_t;  // the frame preprocessing's per-frame record

// What a graph input may carry besides its elements: the frames and geometry that the frame
// preprocessing stored. loom copies the record whole and reads only name, mode and matrix.
typedef struct input_transform_t {
  const char *name;  // the input it belongs to
  uint32_t mode;
  uint64_t count;                 // frames
  struct frame_image_t **images;  // count records
  uint32_t color;
  int32_t *rois;        // x, y, width, height per frame
  int32_t *dest_rects;  // x offset, y offset, width, height per frame
  float *matrices;      // nine values per frame
  float matrix[9];      // mean, std, and a third group of three
} input_transform_t;

// The larger record of an input with has_transform set: the tensor, then its transform.
typedef struct tensor_transform_t {
  tensor_t tensor;
  input_transform_t transform;
} tensor_transform_t;

static_assert(offsetof(tensor_t, mem) == 8, "tensor_t layout");
static_assert(offsetof(tensor_t, shape) == 20, "tensor_t layout");
static_assert(sizeof(shape_t) == 44, "shape_t layout");
static_assert(sizeof(input_transform_t) == 104, "input_transform_t layout");
static_assert(offsetof(tensor_transform_t, transform) == sizeof(tensor_t),
              "a transform record follows the tensor fields");

// A zero-filled tensor whose mem is tp's new memory (one reference); shape dim_size 4 with
// extents 0, batch_axis 0, channel_axis 1, no name. NULL on allocation failure.
tensor_t *tensor_new(const mem_tp_t *tp, int32_t dtype);
// The same, allocated as tensor_transform_t with has_transform 1 and a zeroed transform.
tensor_t *tensor_new_with_transform(const mem_tp_t *tp, int32_t dtype);
// The transform block of t, or NULL when t has none.
input_transform_t *tensor_transform(tensor_t *t);
// Drops the mem reference, frees the name and the record. NULL is ignored.
void tensor_free(tensor_t *t);
// The same for a tensor held inside another record: mem and name become NULL, the record stays.
void tensor_release(tensor_t *t);
// Stores a copy of text (NULL clears). False, with the check "((((void *)0)) != (n))", when the
// copy cannot be allocated; the old name is kept then.
bool tensor_set_name(tensor_t *t, const char *text);
// dst drops its own mem and shares src's (one more reference). Nothing for a NULL tensor.
void tensor_share_mem(tensor_t *src, tensor_t *dst);
// New extents: -1 infers one axis, 0 copies the current extent. False, with the tensor unchanged,
// for a second -1, a 0 past the current axes, a -1 that cannot divide the element count (or
// stands beside a zero product), or count above 8. Grows storage only from a non-empty shape.
bool tensor_reshape(tensor_t *t, uint32_t count, const int32_t *dims);
// Host address of the tensor's storage, NULL when the memory has none.
void *tensor_host_data(tensor_t *t);
