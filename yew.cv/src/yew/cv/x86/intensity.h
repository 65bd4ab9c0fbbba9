// Intensity adjustments of interleaved 8-bit images in place (gamma, brightness, contrast,
// saturation, hue, and the combined adjustment), the HSV conversions the hue kernel runs on, and
// the weighted add of two images into a third. The 3-channel kernels treat byte 0 as red and
// byte 2 as blue whatever the frame's order. Variants round differently on purpose (each entry
// says how); kernels check nothing but the hue kernel's scratch.
#ifndef YEW_CV_X86_INTENSITY_H
#define YEW_CV_X86_INTENSITY_H

#include <stdint.h>

#include "variant_dispatch.h"

namespace yew::cv::x86 {

// ---- variant tables (read by the entries and the tests) ----

using ScaleRowsU8 = void (*)(int32_t h, int32_t w, int32_t stride, uint8_t *data, float factor);
// The per-byte step of the contrast kernel once the luma mean is known.
using ContrastRowsU8 = void (*)(int32_t h, int32_t w, int32_t stride, uint8_t *data, float factor,
                                float mean);
// The contrast kernel's mean luma (3 channels); every variant's member gives the same bits.
using LumaMeanU8 = float (*)(int32_t h, int32_t w, int32_t stride, const uint8_t *data);
// The hue kernel's turn of count packed HSV pixels from in to out: H through table, the turn
// by k (0..255) steps of 1/256, S and V copied. Every variant's member writes the same bytes.
using TurnHueU8 = void (*)(int64_t count, const uint8_t *in, uint8_t *out,
                           const uint8_t table[256], int32_t k);
using AddWeightedU8 = void (*)(int32_t h, int32_t w, int32_t s1, const uint8_t *src1, float alpha,
                               int32_t s2, const uint8_t *src2, float beta, float gamma,
                               int32_t ds, uint8_t *dst);
using AdjustColorU8 = void (*)(int32_t h, int32_t w, int32_t stride, uint8_t *data,
                               float contrast, float saturation, float hue, int32_t count,
                               const int32_t *codes);
using HsvFromBgrF32 = void (*)(int32_t h, int32_t w, int32_t is, const float *in, int32_t os,
                               float *out);
using HsvRowsU8 = void (*)(int32_t h, int32_t w, int32_t is, const uint8_t *in, int32_t os,
                           uint8_t *out);

struct IntensityVariant {
  const char *name;
  uint32_t flag;  // CPU flag bit the variant needs; 0 for none
  ScaleRowsU8 brightness[3];          // 1, 3, 4 channels
  ContrastRowsU8 contrast;            // 3 channels
  LumaMeanU8 luma_mean;
  // 3 channels; every variant's member writes the portable bytes (truncated, unfused).
  ScaleRowsU8 saturation;
  TurnHueU8 turn_hue;
  AddWeightedU8 add_weighted[3];      // 1, 3, 4 channels
  AdjustColorU8 adjust_color;         // 3 channels
  HsvFromBgrF32 bgr_to_hsv_f32[2];    // 3, 4 channels in
  // Byte HSV row converters by [4 channels][blue at index 2][hue range 256]; every variant's
  // members write the same bytes.
  HsvRowsU8 to_hsv_u8[2][2][2];
  HsvRowsU8 from_hsv_u8[2][2][2];
};

#define INTENSITY_VARIANT(name, flag)                \
  extern const IntensityVariant kIntensity_##name; \
  inline constexpr VariantRow kIntensityRow_##name{#name, flag};
#include "intensity_variants.inc"
#undef INTENSITY_VARIANT

inline constexpr const IntensityVariant *kIntensityVariants[] = {
#define INTENSITY_VARIANT(name, flag) &kIntensity_##name,
#include "intensity_variants.inc"
#undef INTENSITY_VARIANT
};

// The member of the widest variant whose flag bits are set and which has it (get returns NULL
// for a member a variant lacks); the flag word is read on every call.
template <typename Get>
inline auto intensityMember(Get get) {
  return get(*bestFor(kIntensityVariants, cpuFlags(),
                      [&](const IntensityVariant &v) { return get(v) != nullptr; }));
}

// ---- gamma: t = pow(i / 255, exponent) x gain x 255 through a 256-entry table ----

void adjustGammaU8C1(int32_t height, int32_t width, int32_t stride, uint8_t *data, float exponent,
                     float gain);
void adjustGammaU8C3(int32_t height, int32_t width, int32_t stride, uint8_t *data, float exponent,
                     float gain);
void adjustGammaU8C4(int32_t height, int32_t width, int32_t stride, uint8_t *data, float exponent,
                     float gain);
// Strides in elements; elements are clamped to 0..255 and rounded to a table index.
void adjustGammaF32C1(int32_t height, int32_t width, int32_t stride, float *data, float exponent,
                      float gain);
void adjustGammaF32C3(int32_t height, int32_t width, int32_t stride, float *data, float exponent,
                      float gain);
void adjustGammaF32C4(int32_t height, int32_t width, int32_t stride, float *data, float exponent,
                      float gain);

// ---- brightness: each byte times factor (portable truncates, 256-bit rounds to even) ----

void adjustBrightnessU8C1(int32_t height, int32_t width, int32_t stride, uint8_t *data,
                          float factor);
void adjustBrightnessU8C3(int32_t height, int32_t width, int32_t stride, uint8_t *data,
                          float factor);
void adjustBrightnessU8C4(int32_t height, int32_t width, int32_t stride, uint8_t *data,
                          float factor);

// ---- contrast, saturation, hue (3 channels) ----

// Scales each byte about the mean luma.
void adjustContrastU8C3(int32_t height, int32_t width, int32_t stride, uint8_t *data,
                        float factor);
// Blends each pixel with its luma (portable rounding in every variant).
void adjustSaturationU8C3(int32_t height, int32_t width, int32_t stride, uint8_t *data,
                          float factor);
// Turns the hue by shift (a fraction of a full turn) through 180-step HSV. False when its two
// scratch blocks (a strip of rows each) cannot be allocated; nothing is changed then.
bool adjustHueU8C3(int32_t height, int32_t width, int32_t stride, uint8_t *data, float shift);
// Runs codes[0 .. count - 1] in order until a 0: 1 contrast (256-bit rounding, no early exit),
// 2 saturation, 3 hue; other codes are skipped.
void adjustColorU8C3(int32_t height, int32_t width, int32_t stride, uint8_t *data, float contrast,
                     float saturation, float hue, int32_t count, const int32_t *codes);

// ---- HSV conversions (packed 3-channel HSV on one side) ----

// Bytes: H in 0..179 (two degrees a step), S and V in 0..255; byte 0 of the BGR side is blue.
// A 256-bit variant runs with bit 0x100 and writes the same bytes as the portable one.
void bgrToHsvU8(int32_t height, int32_t width, int32_t is, const uint8_t *in, int32_t os,
                uint8_t *out);
void hsvToBgrU8(int32_t height, int32_t width, int32_t is, const uint8_t *in, int32_t os,
                uint8_t *out);
void bgraToHsvU8(int32_t height, int32_t width, int32_t is, const uint8_t *in, int32_t os,
                 uint8_t *out);
void hsvToBgraU8(int32_t height, int32_t width, int32_t is, const uint8_t *in, int32_t os,
                 uint8_t *out);
// The row converters behind them: cn 3 or 4, blue at index 0 or 2, hue range 180 or 256.
void hsvFromColourU8(int32_t cn, int32_t blue, int32_t range, int32_t height, int32_t width,
                     int32_t is, const uint8_t *in, int32_t os, uint8_t *out);
void colourFromHsvU8(int32_t cn, int32_t blue, int32_t range, int32_t height, int32_t width,
                     int32_t is, const uint8_t *in, int32_t os, uint8_t *out);

// Floats, hue range 360, strides in elements. To HSV: the portable template on 8-lane float
// traits with the AVX bit (or 0x100), else portable (bit-identical).
void bgrToHsvF32(int32_t height, int32_t width, int32_t is, const float *in, int32_t os,
                 float *out);
void bgraToHsvF32(int32_t height, int32_t width, int32_t is, const float *in, int32_t os,
                  float *out);
void hsvToBgrF32(int32_t height, int32_t width, int32_t is, const float *in, int32_t os,
                 float *out);
void hsvToBgraF32(int32_t height, int32_t width, int32_t is, const float *in, int32_t os,
                  float *out);

// ---- weighted add: dst = src1 x alpha + src2 x beta + gamma ----

// Portable: rounded half away from zero; 256-bit: fused and rounded to even in 16-byte blocks,
// the row's last bytes as the portable variant.
#define ADD_WEIGHTED_TYPE(name, T)                                                            \
  void addWeighted##name(int32_t height, int32_t width, int32_t s1, const T *src1,            \
                         float alpha, int32_t s2, const T *src2, float beta, float gamma,     \
                         int32_t ds, T *dst);
ADD_WEIGHTED_TYPE(U8C1, uint8_t)
ADD_WEIGHTED_TYPE(U8C3, uint8_t)
ADD_WEIGHTED_TYPE(U8C4, uint8_t)
ADD_WEIGHTED_TYPE(F32C1, float)
ADD_WEIGHTED_TYPE(F32C3, float)
ADD_WEIGHTED_TYPE(F32C4, float)
#undef ADD_WEIGHTED_TYPE

// dst[x] = w[1] x rows[1][x] + w[0] x rows[0][x] for the first 8 floor(n / 8) elements with the
// AVX bit; returns how many it wrote (0 without AVX or for n < 8), the caller does the rest.
int32_t blendRowsF32(const float *const rows[2], float *dst, const float w[2], int32_t n);

}  // namespace yew::cv::x86

#endif
