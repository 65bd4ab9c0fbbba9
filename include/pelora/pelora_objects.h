/* Features, arrays and packets: small host-memory objects whose storage is a buffer.
 *
 * A reference is a reference on the buffer: ref adds one and returns the same header, free drops
 * one, clears the caller's pointer and frees the header with the last reference. Holders never
 * free a header themselves. Allocating creators take fresh host memory (contents undefined);
 * wrapping creators take caller memory, whose release(release_arg, buffer) runs with the last
 * reference. */
#ifndef PELORA_OBJECTS_H
#define PELORA_OBJECTS_H

#include "pelora/pelora_base.h"
#include "pelora/pelora_buffer.h"

PELORA_BEGIN_DECLS

/* A versioned float vector, compared by cosine similarity. */
typedef struct pelora_feature_t {
  int32_t version;   /* 0 from the creators; set by the producer */
  int32_t dimension; /* floats */
  float *data;
  pelora_buffer_t *buffer;
} pelora_feature_t;

PELORA_STATIC_ASSERT(sizeof(pelora_feature_t) == 24, "pelora_feature_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_feature_t, dimension) == 4, "pelora_feature_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_feature_t, data) == 8, "pelora_feature_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_feature_t, buffer) == 16, "pelora_feature_t layout");

/* A typed run of count elements of elem_size bytes. */
typedef struct pelora_array_t {
  int32_t elem_type; /* chosen by the creator */
  uint64_t count;
  uint64_t elem_size;
  void *data;
  pelora_buffer_t *buffer; /* count x elem_size bytes */
} pelora_array_t;

PELORA_STATIC_ASSERT(sizeof(pelora_array_t) == 40, "pelora_array_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_array_t, count) == 8, "pelora_array_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_array_t, elem_size) == 16, "pelora_array_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_array_t, data) == 24, "pelora_array_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_array_t, buffer) == 32, "pelora_array_t layout");

/* A byte block with four caller values, stored and never interpreted. */
typedef struct pelora_packet_t {
  void *data;
  int32_t size; /* bytes */
  int32_t param0;
  int64_t param1;
  int64_t param2;
  int32_t param3;
  pelora_buffer_t *buffer;
} pelora_packet_t;

PELORA_STATIC_ASSERT(sizeof(pelora_packet_t) == 48, "pelora_packet_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_packet_t, size) == 8, "pelora_packet_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_packet_t, param0) == 12, "pelora_packet_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_packet_t, param1) == 16, "pelora_packet_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_packet_t, param2) == 24, "pelora_packet_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_packet_t, param3) == 32, "pelora_packet_t layout");
PELORA_STATIC_ASSERT(offsetof(pelora_packet_t, buffer) == 40, "pelora_packet_t layout");

/* Features. NULL for a dimension below 1 (and for NULL data in make). */
PELORA_API pelora_feature_t *pelora_feature_alloc(int32_t dimension);
PELORA_API pelora_feature_t *pelora_feature_make(int32_t dimension, float *data,
                                                 pelora_buffer_release_t release,
                                                 void *release_arg);
PELORA_API pelora_feature_t *pelora_feature_ref(pelora_feature_t *feature);
PELORA_API void pelora_feature_free(pelora_feature_t **feature);
/* Same version, dimension and values in fresh memory. */
PELORA_API pelora_feature_t *pelora_feature_duplicate(const pelora_feature_t *feature);
/* dimension; -1 for NULL. */
PELORA_API int32_t pelora_feature_dimension(const pelora_feature_t *feature);
/* Euclidean norm; 0 for NULL or no elements. */
PELORA_API float pelora_feature_magnitude(const pelora_feature_t *feature);
/* Cosine similarity (0 when a norm is 0), and the plain dot product for unit-length features.
   -1000.0 when the dimensions differ or are below 1; features of different versions are still
   compared, after a warning. */
PELORA_API float pelora_feature_distance(const pelora_feature_t *a, const pelora_feature_t *b);
PELORA_API float pelora_feature_distance_normalized(const pelora_feature_t *a,
                                                    const pelora_feature_t *b);

/* Arrays. NULL when elem_size or count is 0, when their product does not fit 64 bits (and for NULL
   data in make). */
PELORA_API pelora_array_t *pelora_array_alloc(int32_t elem_type, uint64_t elem_size,
                                              uint64_t count);
PELORA_API pelora_array_t *pelora_array_make(int32_t elem_type, uint64_t elem_size,
                                             uint64_t count, void *data,
                                             pelora_buffer_release_t release, void *release_arg);
PELORA_API pelora_array_t *pelora_array_ref(pelora_array_t *array);
PELORA_API void pelora_array_free(pelora_array_t **array);
PELORA_API pelora_array_t *pelora_array_duplicate(const pelora_array_t *array);

/* Packets. NULL for a size below 1 in alloc, below 0 in make, or when the buffer cannot be made. */
PELORA_API pelora_packet_t *pelora_packet_alloc(int32_t size, int32_t param0, int64_t param1,
                                                int64_t param2, int32_t param3);
PELORA_API pelora_packet_t *pelora_packet_make(void *data, int32_t size, int32_t param0,
                                               int64_t param1, int64_t param2, int32_t param3,
                                               pelora_buffer_release_t release,
                                               void *release_arg);
PELORA_API pelora_packet_t *pelora_packet_ref(pelora_packet_t *packet);
PELORA_API void pelora_packet_free(pelora_packet_t **packet);
/* References on the packet's buffer; 0 for NULL. */
PELORA_API int pelora_packet_get_ref_cnt(const pelora_packet_t *packet);

PELORA_END_DECLS

#endif
