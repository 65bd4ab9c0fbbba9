// Unsigned 8-bit quantisation, fixed-point multipliers and saturation.
#include <math.h>
#include <string.h>

#include "yew_x86.h"

namespace {

// What the processor's truncating conversion gives: the integer indefinite value (INT32_MIN)
// for NaN and out-of-range inputs, so that no conversion is undefined.
int32_t truncToInt32(double v) {
  // NaN fails both tests, so the negated form sends it to the return. The bounds are open because
  // -2147483648.9 still truncates to INT32_MIN, while 2147483648.0 does not fit.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Wraps modulo 256 instead of clamping: 300 gives 44 and -1 gives 255. NaN and out-of-range input
// give 0, the low byte of INT32_MIN.
uint8_t lowByte(double v) { return static_cast<uint8_t>(truncToInt32(v) & 0xff); }

uint8_t quantizeOne(float x, float min, float r) {
  const float v = (x - min) * r;
  if (v > 255.0f) return 255;
  // v != v catches NaN. Both clamps come before the cast, which is undefined for a value outside
  // the byte range.
  if (v < 0.0f || v != v) return 0;
  return static_cast<uint8_t>(roundf(v));
}

void quantize(const float *src, int n, float scale, float min, uint8_t *dst) {
  const float r = 1.0f / scale;
  for (int i = 0; i < n; ++i) dst[i] = quantizeOne(src[i], min, r);
}

}  // namespace

extern "C" {

void yew_x86_quantize_u8(const float *src, int n, const yew_x86_quant_t *q, uint8_t *dst) {
  if (!src || !q || !dst || n < 0) return;
  quantize(src, n, q->scale, q->min, dst);
}

void yew_x86_dequantize_u8(const uint8_t *src, int n, const yew_x86_quant_t *q, float *dst) {
  if (!src || !q || !dst || n < 0) return;
  for (int i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]) * q->scale + q->min;
}

void yew_x86_quantize_u8_auto(const float *src, int n, yew_x86_quant_t *q, uint8_t *dst) {
  // n == 0 is refused too, since src[0] seeds both ends of the range.
  if (!src || !q || !dst || n <= 0) return;
  float lo = src[0], hi = src[0];
  for (int i = 1; i < n; ++i) {
    if (src[i] < lo) lo = src[i];
    if (src[i] > hi) hi = src[i];
  }
  q->min = lo;
  q->max = hi;
  // Must precede quantize: it derives the scale and may move min.
  yew_x86_quant_nudge(q);
  quantize(src, n, q->scale, q->min, dst);
}

void yew_x86_quant_nudge(yew_x86_quant_t *q) {
  if (!q) return;
  // The range is stretched to contain 0, so 2..6 becomes 0..6.
  float min = q->min < 0.0f ? q->min : 0.0f;
  float max = q->max > 0.0f ? q->max : 0.0f;
  float width = max - min;
  // All-zero input has width 0; the floor keeps the division below finite.
  if (width < 1e-4f) width = 1e-4f;
  float inv = 255.0f / width;
  if (min < 0.0f) {
    // Move one end so that real 0 falls exactly on a code.
    const float z = -(inv * min);
    // z is the fractional code on which 0 lands, e the code below it. For -1..1, inv is 127.5, so
    // z = 127.5, e = 127 and f = 0.5.
    const float e = floorf(z);
    const float f = z - e;
    if (f > 0x1p-14f && f < 1.0f - 0x1p-14f) {
      // This branch puts 0 on code e by moving max: for -1..1 width becomes 255/127 and max about
      // 1.0079. The tests on e keep both divisors, e and e - 254, away from zero.
      if (e > 0.0f && (e > 253.0f || (f - 1.0f) * min >= f * max)) {
        width = min * -255.0f / e;
        max = width + min;
      } else {
        // Puts 0 on code e + 1 by moving min: -1..3 has z = 63.75, so min becomes 64 * 3 / -191,
        // about -1.0052.
        min = (e + 1.0f) * max / (e - 254.0f);
        width = max - min;
      }
      inv = 255.0f / width;
    }
  }
  q->scale = width / 255.0f;
  q->min = min;
  q->max = max;
  q->zero_point = lowByte(round(-(static_cast<double>(inv) * static_cast<double>(min))));
}

void yew_x86_quant_from_scale_min(float scale, float min, yew_x86_quant_t *q) {
  if (!q) return;
  q->scale = scale;
  q->min = min;
  // The quotient is truncated, not rounded: 127.9 gives 127.
  q->zero_point = lowByte(static_cast<double>((0.0f - min) / scale));
  q->max = scale * 255.0f + min;
}

void yew_x86_quant_from_range(float min, float max, yew_x86_quant_t *q) {
  if (!q) return;
  q->min = min;
  q->max = max;
  q->scale = (max - min) / 255.0f;
  // The range is kept as given, so 0 need not fall on a code: -1..3 puts it at 63.75 and stores
  // 64. Equal bounds give scale 0, and the infinity or NaN that follows becomes 0 in lowByte.
  q->zero_point = lowByte(roundf(-(min / q->scale)));
}

void yew_x86_quant_from_scale_zero_point(float scale, uint8_t zero_point, yew_x86_quant_t *q) {
  if (!q) return;
  q->scale = scale;
  q->zero_point = zero_point;
  q->min = -(static_cast<float>(zero_point) * scale);
  q->max = static_cast<float>(255 - zero_point) * scale;
}

void yew_x86_quant_copy(yew_x86_quant_t *dst, const yew_x86_quant_t *src) {
  if (!dst || !src) return;
  dst->scale = src->scale;
  dst->min = src->min;
  dst->max = src->max;
  dst->zero_point = src->zero_point;
}

void yew_x86_quant_block_copy(yew_x86_quant_t *dst, const yew_x86_quant_t *src) {
  if (!dst || !src) return;
  memcpy(dst, src, sizeof(*dst));
}

float yew_x86_dequantize_u8_one(const yew_x86_quant_t *q, uint8_t code) {
  return static_cast<float>(code) * q->scale + q->min;
}

void yew_x86_quantize_i32(const float *src, int n, float scale, int zero_point, int32_t *dst) {
  if (!src || !dst) return;
  for (int i = 0; i < n; ++i) {
    const float q = src[i] / scale;
    // The zero point is added in double, so the sum cannot overflow an int; a result outside int32
    // becomes INT32_MIN.
    dst[i] = truncToInt32(round(static_cast<double>(q)) + zero_point);
  }
}

// Positive finite factors only: the halving and doubling loops never end for 0 < x = inf, or
// for negative x, so those give multiplier 0 and shift 0 like a vanishing factor.
static void multiplier(float x, unsigned bits, int64_t *m, int8_t *shift) {
  *m = 0;
  *shift = 0;
  if (fabs(static_cast<double>(x)) < 1e-10 || !(x > 0.0f) || isinf(x) || bits < 1 || bits > 32)
    return;
  // Brings x into [0.5, 1) while s counts the doublings. For x = 3 and 32 bits, x ends at 0.75
  // with s = -2, so shift is 29 and m is 0.75 * 2^31; m / 2^29 is 3 again.
  int s = 0;
  while (x >= 1.0f) {
    x *= 0.5f;
    --s;
  }
  while (x < 0.5f) {
    x *= 2.0f;
    ++s;
  }
  *shift = static_cast<int8_t>(s + static_cast<int>(bits) - 1);
  *m = static_cast<int64_t>(x * ldexpf(1.0f, static_cast<int>(bits) - 1));
}

void yew_x86_quant_multiplier(float x, int32_t *multiplier_out, int8_t *shift, unsigned bits) {
  if (!multiplier_out || !shift) return;
  int64_t m;
  // A width above 31 is passed as 0, which multiplier() answers with multiplier 0 and shift 0.
  multiplier(x, bits > 31 ? 0 : bits, &m, shift);
  *multiplier_out = static_cast<int32_t>(m);
}

void yew_x86_quant_multiplier_q15(float x, int16_t *multiplier_out, int8_t *shift) {
  if (!multiplier_out || !shift) return;
  int64_t m;
  multiplier(x, 16, &m, shift);
  *multiplier_out = static_cast<int16_t>(m);
}

void yew_x86_quant_multiplier_q31(float x, int32_t *multiplier_out, int8_t *shift) {
  if (!multiplier_out || !shift) return;
  int64_t m;
  multiplier(x, 32, &m, shift);
  *multiplier_out = static_cast<int32_t>(static_cast<uint32_t>(m));
}

int64_t yew_x86_rounding_shift(int64_t a, uint8_t s) {
  if (s == 0) return a;
  // Leaves one extra low bit to round with, so halves go up: 5 by 1 gives 3, -5 by 1 gives -2.
  // Shifts of 64 and more use 63 and give 0.
  const int64_t r = a >> (s > 64 ? 63 : s - 1);
  // (r + 2 (r & 1)) >> 1, written so that it cannot overflow.
  return (r >> 1) + (r & 1);
}

int yew_x86_saturate_u8(float x) {
  if (x > 255.0f) return 255;
  if (x < 0.0f || x != x) return 0;
  return static_cast<int>(roundf(x));
}

uint8_t yew_x86_saturate_bits_f32(float x, uint8_t bits) {
  const double top = ldexp(1.0, bits) - 1.0;
  const uint8_t top_byte = bits >= 8 ? 0xff : static_cast<uint8_t>((1u << bits) - 1);
  if (x > top) return top_byte;
  if (x < 0.0f || x != x) return 0;
  // The half is added in double, because in float 0.49999997 + 0.5 would round up to 1. With more
  // than 8 bits only the low byte is returned: 300 at 12 bits gives 44.
  return static_cast<uint8_t>(fmod(trunc(static_cast<double>(x) + 0.5), 256.0));
}

uint8_t yew_x86_saturate_bits_i32(int x, uint8_t bits) {
  const int64_t top = bits >= 62 ? INT64_MAX : (int64_t{1} << bits) - 1;
  if (x > top) return static_cast<uint8_t>(top & 0xff);
  if (x < 0) return 0;
  return static_cast<uint8_t>(x & 0xff);
}

}  // extern "C"
