#include "fp16.h"

#include <string.h>

#include "isa_dispatch.h"
#include "yew_x86.h"

namespace yew_x86 {
namespace {

uint32_t bitsOf(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

float floatOf(uint32_t u) {
  float f;
  memcpy(&f, &u, 4);
  return f;
}

float halfToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
  const uint32_t exp = (h >> 10) & 0x1f;
  const uint32_t man = h & 0x3ff;
  if (exp == 0) return floatOf(sign | bitsOf(static_cast<float>(man) * 0x1p-24f));
  if (exp == 31) return floatOf(sign | (man ? 0x7fc00000u | (man << 13) : 0x7f800000u));
  return floatOf(sign | ((exp + 112) << 23) | (man << 13));
}

uint16_t floatToHalf(float f) {
  const uint32_t u = bitsOf(f);
  const uint16_t sign = static_cast<uint16_t>((u >> 16) & 0x8000);
  const uint32_t a = u & 0x7fffffffu;
  if (a > 0x7f800000u) return sign | 0x7e00 | ((a >> 13) & 0x3ff);
  if (a >= 0x477ff000u) return sign | 0x7c00;  // 65520 and above round to infinity
  if (a >= 0x38800000u) {                      // normal half: round the low 13 bits to even
    const uint32_t rounded = a + 0xfffu + ((a >> 13) & 1);
    return sign | static_cast<uint16_t>((rounded - (112u << 23)) >> 13);
  }
  // Subnormal or zero: adding 0.5 leaves the multiple of 2^-24 nearest (ties to even).
  return sign | static_cast<uint16_t>(bitsOf(floatOf(a) + 0.5f) - bitsOf(0.5f));
}

void toFp32Scalar(const uint16_t *src, float *dst, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = halfToFloat(src[i]);
}

void toFp16Scalar(const float *src, uint16_t *dst, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = floatToHalf(src[i]);
}

// The bodies by the set each is compiled for, lowest first: the best one the processor runs.
struct Fp16Row {
  const char *set;
  const Fp16Body *body;
};
const Fp16Row kBodies[] = {
    {"scalar", &kFp16Scalar},
#define YEW_FP16_BODY(set, body) {#set, &body},
#include "fp16_levels.inc"
#undef YEW_FP16_BODY
};

}  // namespace

const Fp16Body &fp16BodyWhere(bool (*runs)(const char *set)) {
  // The scalar row is the floor, whatever runs says.
  return *bestRunning(kBodies, [runs](const char *set) {
            return set == kBodies[0].set || runs(set);
          })->body;
}

namespace {

const Fp16Body &activeBody() { return fp16BodyWhere(setRuns); }

}  // namespace

const Fp16Body kFp16Scalar = {"scalar", toFp32Scalar, toFp16Scalar};

}  // namespace yew_x86

extern "C" {

void yew_x86_fp16_to_fp32(const uint16_t *src, float *dst, size_t n) {
  if (!src || !dst || n == 0) return;
  yew_x86::activeBody().to_fp32(src, dst, n);
}

void yew_x86_fp32_to_fp16(const float *src, uint16_t *dst, size_t n) {
  if (!src || !dst || n == 0) return;
  yew_x86::activeBody().to_fp16(src, dst, n);
}

}  // extern "C"
