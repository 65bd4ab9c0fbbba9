/* Tensors and element types.
 *
 * A tensor is a named array of one element type over a buffer, with one to six axes. Strides
 * count elements; axes from ndims on have extent 1 and stride 1. The record and its shape are
 * public: readers may use name, meta and data directly. */
#ifndef PELORA_TENSOR_H
#define PELORA_TENSOR_H

#include "pelora/pelora_base.h"
#include "pelora/pelora_buffer.h"

PELORA_BEGIN_DECLS

/* Element types. INT64 and UINT64 are 4 and 8. Codes 0 and 1 (1 byte), 121 (4), 141 (8) and 151
   (16) have a size but no name; any other code up to 151 is accepted in a shape with size 0. */
typedef enum pelora_data_type_e {
  PELORA_DATA_INT8 = 11,
  PELORA_DATA_INT16 = 21,
  PELORA_DATA_INT32 = 31,
  PELORA_DATA_INT64 = 4,
  PELORA_DATA_UINT8 = 51,
  PELORA_DATA_UINT16 = 61,
  PELORA_DATA_UINT32 = 71,
  PELORA_DATA_UINT64 = 8,
  PELORA_DATA_FLOAT16 = 91,
  PELORA_DATA_FLOAT32 = 101,
  PELORA_DATA_FLOAT64 = 111
} pelora_data_type_e;

#define PELORA_TENSOR_MAX_DIMS 6

typedef struct pelora_tensor_shape_t {
  int32_t elem_type;                     /* pelora_data_type_e */
  uint64_t ndims;                        /* 1..6 */
  uint64_t dims[PELORA_TENSOR_MAX_DIMS];    /* extents */
  uint64_t strides[PELORA_TENSOR_MAX_DIMS]; /* in elements; 0 asks for the contiguous stride */
} pelora_tensor_shape_t;

PELORA_STATIC_ASSERT(sizeof(pelora_tensor_shape_t) == 112, "pelora_tensor_shape_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_tensor_shape_t, ndims) == 8, "pelora_tensor_shape_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_tensor_shape_t, dims) == 16, "pelora_tensor_shape_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_tensor_shape_t, strides) == 64,
                     "pelora_tensor_shape_t layout");

typedef struct pelora_tensor_t {
  char name[64];              /* at most 62 characters */
  pelora_tensor_shape_t meta;
  void *data;                 /* the element at all-zero indices, inside buffer */
  pelora_buffer_t *buffer;    /* each record holds one reference */
} pelora_tensor_t;

PELORA_STATIC_ASSERT(sizeof(pelora_tensor_t) == 192, "pelora_tensor_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_tensor_t, meta) == 64, "pelora_tensor_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_tensor_t, data) == 176, "pelora_tensor_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_tensor_t, buffer) == 184, "pelora_tensor_t layout");

/* Bytes per element; 0 for codes without a size. */
PELORA_API int pelora_data_type_size(int elem_type);

/* Shapes are completed before use: a zero stride becomes the contiguous stride of its axis; an
   extent 0, a stride below the extent times stride of the next inner axis, ndims outside 1..6, an
   element type above 151 or a byte size that does not fit 64 bits make the shape invalid. The
   span of a shape is element size x dims[0] x strides[0] bytes. */

/* A tensor over a new zero-filled buffer of the span; mem_type 0 host, 1 the calling thread's
   device. NULL for a NULL name or one longer than 62 characters, an invalid shape, or failure. */
PELORA_API pelora_tensor_t *pelora_tensor_alloc(const char *name,
                                                const pelora_tensor_shape_t *shape, int mem_type);
/* As alloc, over caller memory of the span (release as for pelora_buffer_make). */
PELORA_API pelora_tensor_t *pelora_tensor_make(const char *name,
                                               const pelora_tensor_shape_t *shape, void *data,
                                               int mem_type, pelora_buffer_release_t release,
                                               void *release_arg);
/* A new record with the same name, shape and data sharing the buffer; it is freed on its own.
   NULL for NULL or a tensor without buffer. */
PELORA_API pelora_tensor_t *pelora_tensor_ref(pelora_tensor_t *tensor);
/* Drops the record's buffer reference, frees the record and clears *tensor. */
PELORA_API void pelora_tensor_free(pelora_tensor_t **tensor);
/* A new tensor of the same name and shape in mem_type holding a copy; NULL when the copy fails. */
PELORA_API pelora_tensor_t *pelora_tensor_duplicate(const pelora_tensor_t *tensor, int mem_type);
/* Copies the box both shapes share, renaming dst after src. Both sides must have one element type
   and rank (-1000 and an ERR line) and be contiguous (-1000 and a WRN line); at most three leading
   axes may differ (-1000). Block failures are OR-ed into the result. */
PELORA_API int pelora_tensor_copy(const pelora_tensor_t *src, pelora_tensor_t *dst);
/* Compacts a strided host tensor: in place when the record alone holds its buffer and starts at
   its beginning; region views and records sharing the buffer move to a buffer of their own, so the
   other holders' elements stay untouched. -2 for NULL; device tensors: -1000. */
PELORA_API int pelora_tensor_contiguous(pelora_tensor_t *tensor);
/* New shape; the buffer is resized to hold the new span from data on (a region view keeps its
   offset). -1 for an invalid shape; a failed resize leaves the shape as it was. */
PELORA_API int pelora_tensor_reshape(pelora_tensor_t *tensor, const pelora_tensor_shape_t *shape);
/* A new shared record viewing ranges[2i]..ranges[2i+1] (clipped to the extent) on each of the
   first n axes. NULL for an empty range or n above 6. */
PELORA_API pelora_tensor_t *pelora_tensor_roi(pelora_tensor_t *tensor, int32_t n,
                                              const int32_t *ranges);
/* Every element byte becomes value, through the device of the buffer. */
PELORA_API int pelora_tensor_reset(pelora_tensor_t *tensor, int value);

/* Accessors. */
PELORA_API void *pelora_tensor_raw_pointer(const pelora_tensor_t *tensor);
/* Memory type of the buffer; -1 for NULL. */
PELORA_API int pelora_tensor_mem_type(const pelora_tensor_t *tensor);
/* data + element size x (i0 x strides[0] + ... + i3 x strides[3]); NULL for NULL. */
PELORA_API void *pelora_tensor_data_at(const pelora_tensor_t *tensor, uint64_t i0, uint64_t i1,
                                       uint64_t i2, uint64_t i3);
/* data + element size x offset; NULL for NULL. */
PELORA_API void *pelora_tensor_data_at_ex(const pelora_tensor_t *tensor, uint64_t offset);
/* Element offsets: i0 x strides[0] + ... + i3 x strides[3], or index[i] x strides[i] summed over
   the ndims axes; 0 for NULL. */
PELORA_API uint64_t pelora_tensor_calc_offset(const pelora_tensor_shape_t *shape, uint64_t i0,
                                              uint64_t i1, uint64_t i2, uint64_t i3);
PELORA_API uint64_t pelora_tensor_calc_offset_ex(const pelora_tensor_shape_t *shape,
                                                 const uint64_t *index);
/* Elements: the product of the first ndims extents; 0 for NULL. */
PELORA_API uint64_t pelora_tensor_count(const pelora_tensor_shape_t *shape);
/* The span in bytes; 0 for NULL or when it does not fit 64 bits. */
PELORA_API uint64_t pelora_tensor_capacity(const pelora_tensor_shape_t *shape);
/* 1 when the shape is valid and every axis whose extent is not 1 has its contiguous stride. */
PELORA_API int pelora_tensor_is_contiguous(const pelora_tensor_shape_t *shape);
/* Fills *shape with the element type, ndims (capped at 6) extents from dims and contiguous strides;
   returns shape. */
PELORA_API pelora_tensor_shape_t *pelora_tensor_generate_contiguous_shape(
    pelora_tensor_shape_t *shape, int elem_type, uint64_t ndims, const uint64_t *dims);

/* Frame-to-tensor preprocessing: the request that pelora_nn_preprocess hands to a backend and the
   backend to the image library. */

typedef enum pelora_tensor_color_e {
  PELORA_TENSOR_COLOR_BGR = 0,
  PELORA_TENSOR_COLOR_RGB = 1,
  PELORA_TENSOR_COLOR_GRAY = 2
} pelora_tensor_color_e;

/* flags: the mode in the low four bits (3 works as 2), option bits above them (mode 1 only). */
#define PELORA_TRANSFORM_NONE 0u
#define PELORA_TRANSFORM_RESIZE 1u
#define PELORA_TRANSFORM_WARP 2u
#define PELORA_TRANSFORM_MODE_MASK 0xFu
#define PELORA_TRANSFORM_CHANNEL_NORM 0x10u
#define PELORA_TRANSFORM_HISTOGRAM 0x20u

struct pelora_frame_t;

typedef struct pelora_transform_param_t {
  pelora_tensor_t *tensor;          /* one sample per frame; required */
  uint32_t color;                   /* pelora_tensor_color_e */
  uint32_t flags;
  uint64_t count;                   /* frames */
  struct pelora_frame_t **frames;   /* count frames, all in one memory type; only read */
  const int32_t *rois;              /* x, y, width, height per frame, or NULL */
  const uint32_t *sizes;            /* target width, height per frame, or NULL */
  const float *matrices;            /* row-major 3x3 per frame; required by the warp modes */
  float mean[3];
  float std[3];
  const float *pads;                /* pad triple per frame, or NULL for zeros */
  pelora_buffer_t **workspace;      /* caller's scratch buffer handle; the handle may hold NULL */
} pelora_transform_param_t;

PELORA_STATIC_ASSERT(sizeof(pelora_transform_param_t) == 96, "pelora_transform_param_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_transform_param_t, color) == 8,
                     "pelora_transform_param_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_transform_param_t, flags) == 12,
                     "pelora_transform_param_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_transform_param_t, count) == 16,
                     "pelora_transform_param_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_transform_param_t, frames) == 24,
                     "pelora_transform_param_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_transform_param_t, rois) == 32,
                     "pelora_transform_param_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_transform_param_t, sizes) == 40,
                     "pelora_transform_param_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_transform_param_t, matrices) == 48,
                     "pelora_transform_param_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_transform_param_t, mean) == 56,
                     "pelora_transform_param_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_transform_param_t, std) == 68,
                     "pelora_transform_param_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_transform_param_t, pads) == 80,
                     "pelora_transform_param_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_transform_param_t, workspace) == 88,
                     "pelora_transform_param_t layout");

PELORA_END_DECLS

#endif
