/*
 * Converts arrays between half and single precision by handing them to the operator library, with
 * one atomic switch that sends both directions to its scalar body instead. The single-value forms
 * are one-element calls of the array forms, so they obey the same switch.
 */
#include "yew/common/half.h"

#include <stddef.h>

#include <atomic>

#include "fp16.h"
#include "yew_x86.h"

namespace yew::common {
namespace {

std::atomic<bool> g_hardwareAllowed{true};

// The operator library's entry points choose F16C by the processor; its software body is the
// same conversion without it.
const yew_x86::Fp16Body *softwareOrNull() {
  // Null means the library's own entry points are used. Relaxed order is enough because the flag
  // publishes no other data.
  return g_hardwareAllowed.load(std::memory_order_relaxed) ? nullptr : &yew_x86::kFp16Scalar;
}

}  // namespace

void setHalfHardwareAllowed(bool allowed) {
  g_hardwareAllowed.store(allowed, std::memory_order_relaxed);
}

void halfToFloat(const uint16_t *src, float *dst, uint64_t count) {
  if (count == 0 || !src || !dst) return;
  if (const yew_x86::Fp16Body *body = softwareOrNull())
    body->to_fp32(src, dst, static_cast<size_t>(count));
  else
    yew_x86_fp16_to_fp32(src, dst, static_cast<size_t>(count));
}

void floatToHalf(const float *src, uint16_t *dst, uint64_t count) {
  if (count == 0 || !src || !dst) return;
  if (const yew_x86::Fp16Body *body = softwareOrNull())
    body->to_fp16(src, dst, static_cast<size_t>(count));
  else
    yew_x86_fp32_to_fp16(src, dst, static_cast<size_t>(count));
}

float halfToFloatScalar(uint16_t h) {
  float f;
  halfToFloat(&h, &f, 1);
  return f;
}

uint16_t floatToHalfScalar(float f) {
  uint16_t h;
  floatToHalf(&f, &h, 1);
  return h;
}

}  // namespace yew::common
