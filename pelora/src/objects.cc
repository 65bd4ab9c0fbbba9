// Features, arrays and packets: a public header over a host buffer, shared by references on that
// buffer.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "buffer_internal.h"
#include "pelora/pelora_objects.h"

namespace {

using pelora::lib::mul_u64;

// The buffer argument is ignored because host_block passes the block itself as the release
// argument.
void free_block(void *mem, pelora_buffer_t *) { free(mem); }

// n bytes of fresh host memory in a host buffer whose release frees them.
pelora_buffer_t *host_block(uint64_t n) {
  // Where size_t is 32 bits wide, the cast below would cut a request of 2^32 + 16 bytes down to
  // 16.
  if (n > SIZE_MAX) return nullptr;
  void *mem = malloc(static_cast<size_t>(n));
  if (!mem) return nullptr;
  pelora_buffer_t *b = pelora_buffer_make(mem, n, PELORA_MEM_HOST, free_block, mem);
  // With no buffer made, nothing else would ever free the block.
  if (!b) free(mem);
  return b;
}

// Nothing is copied: the object works directly on the caller's memory, which must stay valid until
// release is called.
pelora_buffer_t *caller_block(void *data, uint64_t n, pelora_buffer_release_t release,
                              void *release_arg) {
  return pelora_buffer_make(data, n, PELORA_MEM_HOST, release, release_arg);
}

// A zeroed header with the buffer that make_buffer gives; the header is freed again when there is
// none, so no half-made object ever leaves (and a caller's release never runs on failure).
template <typename T, typename Fn>
T *create(Fn make_buffer) {
  // Zeroing matters for fields the callers do not set, such as the version of a new feature. The
  // header comes before the buffer, so running out of memory here leaves the caller's data
  // unwrapped.
  T *o = static_cast<T *>(calloc(1, sizeof(T)));
  if (!o) return nullptr;
  o->buffer = make_buffer();
  if (!o->buffer) {
    free(o);
    return nullptr;
  }
  // The cast follows the type of the header's own data field, so one template serves float and
  // untyped data. The field is a second copy of the buffer's address, taken once.
  o->data = static_cast<decltype(o->data)>(o->buffer->data);
  return o;
}

// Returns the same header, not a new one, so all holders see each other's changes to its fields.
// The count lives on the buffer alone.
template <typename T>
T *hold(T *o) {
  if (o) pelora_buffer_ref(o->buffer);
  return o;
}

// Drops the holder's reference; whoever drops the last one frees the header.
template <typename T>
void release(T **slot) {
  if (!slot || !*slot) return;
  T *o = *slot;
  *slot = nullptr;
  // The buffer pointer is copied out because pelora_buffer_free takes the address of a pointer,
  // and the header may still serve other holders. A result of 0 is taken as the last reference
  // gone: with two holders, the first release leaves the header and the second frees it. A header
  // without a buffer is freed at once.
  pelora_buffer_t *b = o->buffer;
  if (!b || pelora_buffer_free(&b) == 0) free(o);
}

// The dimension both features share, 0 when they cannot be compared.
int32_t comparable(const pelora_feature_t *a, const pelora_feature_t *b, const char *fn) {
  // NULL counts as dimension -1. Two NULLs therefore match but fail the test for da < 1, and that
  // happens before either data pointer is read.
  int32_t da = a ? a->dimension : -1, db = b ? b->dimension : -1;
  if (da != db || da < 1 || !a->data || !b->data) return 0;
  // Differing versions only cause a warning; the comparison still goes ahead.
  if (a->version != b->version) {
    KIT_LOG(PELORA_LOG_WRN, "[%s] Comparing two features with different version!\n", fn);
  }
  return da;
}

float dot(const float *a, const float *b, int32_t n) {
  float sum = 0.0f;
  for (int32_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// A cosine lies between -1 and 1 apart from rounding, so this value stands out from a real
// pelora_feature_distance result.
constexpr float kInvalidDistance = -1000.0f;

}  // namespace

extern "C" {

PELORA_API pelora_feature_t *pelora_feature_alloc(int32_t dimension) {
  // Also keeps a negative dimension from turning into a huge unsigned size below.
  if (dimension < 1) return nullptr;
  // Four bytes per float. Widening first matters: 2^30 elements need 2^32 bytes, which would
  // overflow 32-bit arithmetic.
  auto *f = create<pelora_feature_t>([&] { return host_block(4 * uint64_t(dimension)); });
  if (f) f->dimension = dimension;
  return f;
}

PELORA_API pelora_feature_t *pelora_feature_make(int32_t dimension, float *data,
                                                 pelora_buffer_release_t release,
                                                 void *release_arg) {
  // When this returns NULL the release has not run, so the data is still the caller's to free.
  if (dimension < 1 || !data) return nullptr;
  auto *f = create<pelora_feature_t>(
      [&] { return caller_block(data, 4 * uint64_t(dimension), release, release_arg); });
  if (f) f->dimension = dimension;
  return f;
}

PELORA_API pelora_feature_t *pelora_feature_ref(pelora_feature_t *feature) {
  return hold(feature);
}

PELORA_API void pelora_feature_free(pelora_feature_t **feature) { release(feature); }

PELORA_API pelora_feature_t *pelora_feature_duplicate(const pelora_feature_t *feature) {
  if (!feature || !feature->data) return nullptr;
  pelora_feature_t *copy = pelora_feature_alloc(feature->dimension);
  if (!copy) return nullptr;
  memcpy(copy->data, feature->data, 4 * size_t(feature->dimension));
  // The allocation leaves the version at 0, so it is carried over by hand; otherwise comparing a
  // copy with its source could warn.
  copy->version = feature->version;
  return copy;
}

PELORA_API int32_t pelora_feature_dimension(const pelora_feature_t *feature) {
  return feature ? feature->dimension : -1;
}

PELORA_API float pelora_feature_magnitude(const pelora_feature_t *feature) {
  if (!feature || feature->dimension <= 0 || !feature->data) return 0.0f;
  // The square root of the vector's dot product with itself: {3, 4} gives sqrt(9 + 16) = 5.
  return sqrtf(dot(feature->data, feature->data, feature->dimension));
}

// Cosine similarity, so a larger result means more alike. For {1, 0} and {1, 1} the dot product is
// 1 and the lengths are 1 and about 1.414, giving about 0.707.
PELORA_API float pelora_feature_distance(const pelora_feature_t *a, const pelora_feature_t *b) {
  int32_t n = comparable(a, b, "pelora_feature_distance");
  if (n == 0) return kInvalidDistance;
  float ab = dot(a->data, b->data, n);
  float na = sqrtf(dot(a->data, a->data, n)), nb = sqrtf(dot(b->data, b->data, n));
  // A zero vector has no direction; returning 0 avoids dividing by zero.
  if (na == 0.0f || nb == 0.0f) return 0.0f;
  return ab / (na * nb);
}

// Skips the lengths, so it matches pelora_feature_distance only for vectors of length 1. {3, 4}
// against itself gives 25 here but 1 there.
PELORA_API float pelora_feature_distance_normalized(const pelora_feature_t *a,
                                                    const pelora_feature_t *b) {
  int32_t n = comparable(a, b, "pelora_feature_distance_normalized");
  return n == 0 ? kInvalidDistance : dot(a->data, b->data, n);
}

PELORA_API pelora_array_t *pelora_array_alloc(int32_t elem_type, uint64_t elem_size,
                                              uint64_t count) {
  uint64_t bytes;
  // A false result from mul_u64 refuses the array. A plain product such as 2^33 * 2^31 would wrap
  // to 0 and ask for far too little memory.
  if (elem_size == 0 || count == 0 || !mul_u64(elem_size, count, &bytes)) return nullptr;
  auto *a = create<pelora_array_t>([&] { return host_block(bytes); });
  // Assigns the whole header in field order, so the data and buffer that create stored must be
  // passed back in or they would be lost.
  if (a) *a = {elem_type, count, elem_size, a->data, a->buffer};
  return a;
}

PELORA_API pelora_array_t *pelora_array_make(int32_t elem_type, uint64_t elem_size,
                                             uint64_t count, void *data,
                                             pelora_buffer_release_t release, void *release_arg) {
  uint64_t bytes;
  if (elem_size == 0 || count == 0 || !data || !mul_u64(elem_size, count, &bytes)) return nullptr;
  auto *a = create<pelora_array_t>([&] { return caller_block(data, bytes, release, release_arg); });
  if (a) *a = {elem_type, count, elem_size, a->data, a->buffer};
  return a;
}

PELORA_API pelora_array_t *pelora_array_ref(pelora_array_t *array) { return hold(array); }

PELORA_API void pelora_array_free(pelora_array_t **array) { release(array); }

PELORA_API pelora_array_t *pelora_array_duplicate(const pelora_array_t *array) {
  if (!array || !array->data) return nullptr;
  pelora_array_t *copy = pelora_array_alloc(array->elem_type, array->elem_size, array->count);
  // The length comes from the new buffer, whose size was worked out by the checked product.
  // Elements are copied as raw bytes, so pointers inside them still lead to the same targets.
  if (copy) memcpy(copy->data, array->data, static_cast<size_t>(copy->buffer->size));
  return copy;
}

// A packet always has its buffer: one whose wrap failed is never handed out.
PELORA_API pelora_packet_t *pelora_packet_alloc(int32_t size, int32_t param0, int64_t param1,
                                                int64_t param2, int32_t param3) {
  if (size < 1) return nullptr;
  auto *p = create<pelora_packet_t>([&] { return host_block(uint64_t(size)); });
  if (p) *p = {p->data, size, param0, param1, param2, param3, p->buffer};
  return p;
}

PELORA_API pelora_packet_t *pelora_packet_make(void *data, int32_t size, int32_t param0,
                                               int64_t param1, int64_t param2, int32_t param3,
                                               pelora_buffer_release_t release,
                                               void *release_arg) {
  // Unlike pelora_packet_alloc, a size of 0 is let through, and data is handed on untested.
  if (size < 0) return nullptr;
  auto *p = create<pelora_packet_t>(
      [&] { return caller_block(data, uint64_t(size), release, release_arg); });
  if (p) *p = {p->data, size, param0, param1, param2, param3, p->buffer};
  return p;
}

PELORA_API pelora_packet_t *pelora_packet_ref(pelora_packet_t *packet) { return hold(packet); }

PELORA_API void pelora_packet_free(pelora_packet_t **packet) { release(packet); }

// This is the buffer's count, so references taken directly on the buffer are included along with
// those from pelora_packet_ref.
PELORA_API int pelora_packet_get_ref_cnt(const pelora_packet_t *packet) {
  return packet ? pelora_buffer_get_ref_cnt(packet->buffer) : 0;
}

}  // extern "C"
