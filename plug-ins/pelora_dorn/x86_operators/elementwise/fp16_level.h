// The half-precision array conversions over the 128-bit lanes' half loads and stores: four
// elements per step, the tail through a zeroed group so that nothing past n is read or written.
// The template of the family's generated per-set sources, which include the set's level header
// (simd/level_<set>.h) first.
#include <string.h>

#include "fp16.h"
#include "simd/lanes_sse.h"

namespace yew_x86::fp16_level {
namespace {

using H = yew::simd::Sse<float>;
constexpr size_t kW = H::W;

void toFp32(const uint16_t *src, float *dst, size_t n) {
  size_t i = 0;
  for (; i + kW <= n; i += kW) H::store(dst + i, H::loadHalf(src + i));
  if (i < n) {
    alignas(16) uint16_t h[8] = {};
    alignas(16) float f[kW];
    memcpy(h, src + i, (n - i) * sizeof(uint16_t));
    H::storeA(f, H::loadHalf(h));
    memcpy(dst + i, f, (n - i) * sizeof(float));
  }
}

void toFp16(const float *src, uint16_t *dst, size_t n) {
  size_t i = 0;
  for (; i + kW <= n; i += kW) H::storeHalf(dst + i, H::load(src + i));
  if (i < n) {
    alignas(16) float f[kW] = {};
    alignas(16) uint16_t h[8];
    memcpy(f, src + i, (n - i) * sizeof(float));
    H::storeHalf(h, H::loadA(f));
    memcpy(dst + i, h, (n - i) * sizeof(uint16_t));
  }
}

}  // namespace
}  // namespace yew_x86::fp16_level

#define YEW_FP16_BODY(set, body) \
  PELORA_AT_##set(const yew_x86::Fp16Body yew_x86::body = {#set, fp16_level::toFp32, fp16_level::toFp16};)
#include "fp16_levels.inc"
#undef YEW_FP16_BODY
