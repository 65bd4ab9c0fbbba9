// Ordered scalar references of the single-input element-wise entries: per element the vector
// form (the first floor(count / lanes) x lanes elements) or the per-element form (the rest),
// each written as the plain operations in their order, with the vector maximum and minimum's
// rule (the first operand where it compares greater or less, else the second).
// Defined in unary_reference.cc, which compiles optimised (references.cmake) however its callers
// compile.
#ifndef YEW_RUNTIME_TESTS_REFERENCE_UNARY_REFERENCE_H
#define YEW_RUNTIME_TESTS_REFERENCE_UNARY_REFERENCE_H

#include <stdint.h>
#include <string.h>

#include <cmath>
#include <string>

namespace yew_ref {

inline float vectorMax(float a, float b) { return a > b ? a : b; }
inline float vectorMin(float a, float b) { return a < b ? a : b; }

float clearSign(float x);

inline float hardClamp(float x) { return vectorMin(vectorMax(x + 3.0f, 0.0f), 6.0f); }

// One element of entry: its vector form when block, else its per-element form. p holds the
// entry's float parameters in argument order.
float unaryElement(const std::string &entry, bool block, float x, const float *p);

// A flat entry over count elements of src into dst.
void unaryFlat(const std::string &entry, int lanes, const float *src, float *dst, int64_t count,
               const float *p);

}  // namespace yew_ref

#endif
