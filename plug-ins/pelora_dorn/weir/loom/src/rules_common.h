// What the check rules share: axis helpers, the limits they hold values to, and the output
// shape writes. Private to the rule sources.
#pragma once

#include <cstdint>

#include "loom_check.h"
#include "loom_op.h"

// The check texts spell comparisons the way the messages read, mixing signed axis values with
// unsigned extents; the values compared are in range where it matters.
#pragma GCC diagnostic ignored "-Wsign-compare"

// Largest value an extent holds; results beyond it are refused rather than wrapped.
constexpr int64_t max_extent = UINT32_MAX;

// Wide enough for any product or difference of 32-bit extents and settings.
typedef __int128 wide_t;

// The lowest axis index from 0 that is neither the batch nor the channel axis.
int32_t rule_first_free_axis(const shape_t *shape);
// The highest such index counting down from 3.
int32_t rule_last_free_axis(const shape_t *shape);

// The output extent of a dilated sliding window, (x + 2p - (d - 1)(k - 1) - k) / s + 1. A zero
// stride and a padded input shorter than the dilated kernel (where the unsigned formula would
// wrap) are refused.
bool rule_window_extent(uint32_t x, uint32_t pad, uint32_t kernel, uint32_t stride, uint32_t hole,
                        uint32_t *out);

// value in 0 .. max_extent as an extent; refused otherwise.
bool rule_extent(wide_t value, uint32_t *out);
