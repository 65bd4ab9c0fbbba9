// The rows of softmax: exp(x - m) / sum, m the row's running maximum from its first value.
#pragma once

#include <cstdint>

// rows contiguous rows, vectorised; out may be in. The same bits as softmax_strided with
// stride 1 on each row.
void softmax_rows(const float *in, float *out, uint64_t rows, uint64_t length);
// A row of length values stride apart, one element at a time; out may be in.
void softmax_strided(const float *in, float *out, uint64_t length, uint64_t stride);
