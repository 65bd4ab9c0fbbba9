// What the data-movement operators share: block sizes around an axis and byte-level access to
// storage. Like op_common.h, nothing here reports; the operator's own source checks the result.
#pragma once

#include <cstdint>

#include "op_common.h"

// Product of the extents after axis (inner) and before it (outer); both at most the count.
uint64_t move_inner(const shape_t *shape, int32_t axis);
uint64_t move_outer(const shape_t *shape, int32_t axis);
// The host address of t's storage when it holds at least bytes bytes, else NULL.
void *move_bytes(tensor_t *t, uint64_t bytes);
// Shapes a and b have the same rank and the same extents on every axis but skip (-1: none).
bool move_same_but(const shape_t *a, const shape_t *b, int32_t skip);
// The element count of t (default_count) and its storage for that many elements of its own
// element type; false when either does not hold.
bool move_view(tensor_t *t, uint64_t *count, void **data);
// Input `input` and output 0 have the same element count n and storage for n floats each;
// x and y are NULL for n 0.
bool move_float_pair(op_t *op, uint64_t input, uint64_t *n, const float **x, float **y);
