// What the operators of the default module share: record allocation, the common prepare steps
// and the data a forward takes at the start of each run.
//
// Helpers here report nothing themselves; the operator's source checks their result, so that a
// failed check names the operator's own file, as every report of this module does.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "loom_check.h"
#include "loom_op.h"

// The forwards index elements with signed 32-bit integers; larger tensors are refused.
constexpr uint64_t default_max_count = 2147483647;

// A zeroed record of type T, the create of every operator.
template <typename T>
op_t *default_record_new() {
  return static_cast<op_t *>(std::calloc(1, sizeof(T)));
}

// Element count of a shape when it is at most default_max_count (computed without wrapping).
bool default_count(const shape_t *shape, uint64_t *count);
// Every input and output of op has a count that default_count accepts.
bool default_counts_fit(const op_t *op);
// Common prepare steps 1 and 2: every present tensor whose element type is known gets room for
// its elements in its memory. False when a memory cannot grow that far.
bool default_reserve_tensors(op_t *op);
// Input 0 exists and holds FLOAT32 elements.
bool default_input_is_float32(const op_t *op);
// The host address of t's elements when its storage holds count floats, else NULL. Second and
// later inputs are read as floats whatever their element type, so the bytes are what counts.
float *default_floats(tensor_t *t, uint64_t count);
// t holds count elements by its shape and count floats by its storage.
bool default_holds_floats(tensor_t *t, uint64_t count);

// The prepare steps every FLOAT32 operator starts with. The count limit comes before the
// reservation, so that a tensor the forwards cannot index is never allocated.
#define DEFAULT_PREPARE_FLOAT32(op)                                  \
  do {                                                               \
    LOOM_CHECK(default_counts_fit(op));                              \
    LOOM_CHECK(default_reserve_tensors(op));                         \
    LOOM_CHECK_TEXT(default_input_is_float32(op), "(0)");            \
  } while (0)
