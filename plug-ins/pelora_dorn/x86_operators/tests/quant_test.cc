// 8-bit quantisation, nudging, block setters, fixed-point multipliers and saturation.
#include <limits>

#include "x86_test_support.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// With scale 0.5 and min -1, real 0 sits at 1 / 0.5 = 2 and the top is -1 + 255 * 0.5 = 126.5.
TEST(Quant, QuantiseAndDequantiseWithScaleAndMin) {
  yew_x86_quant_t q{};
  yew_x86_quant_from_scale_min(0.5f, -1.0f, &q);
  EXPECT_EQ(q.zero_point, 2);
  EXPECT_EQ(q.max, 126.5f);
  // 0.25 gives 1.25 / 0.5 = 2.5, a tie that goes up to 3. Values beyond either end saturate, and
  // NaN becomes 0.
  const float in[] = {-1.0f, 0.0f, 127.0f, -5.0f, kNaN, 0.25f, 126.5f, 126.75f, 1e30f};
  const uint8_t want[] = {0, 2, 255, 0, 0, 3, 255, 255, 255};
  yew_x86_test::GuardedBuffer<uint8_t> out(9);
  yew_x86_quantize_u8(in, 9, &q, out.data());
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], want[i]) << in[i];
  EXPECT_TRUE(out.canariesIntact());
  yew_x86_test::GuardedBuffer<float> back(9);
  yew_x86_dequantize_u8(out.data(), 9, &q, back.data());
  EXPECT_EQ(back[1], 0.0f);
  // 127 was clamped to 255 on the way in, so it comes back as the range's top, 126.5.
  EXPECT_EQ(back[2], 126.5f);
  EXPECT_EQ(yew_x86_dequantize_u8_one(&q, 3), 0.5f);
  // NULL pointers and negative counts do nothing.
  out[0] = 99;
  yew_x86_quantize_u8(in, -1, &q, out.data());
  yew_x86_quantize_u8(in, 9, nullptr, out.data());
  EXPECT_EQ(out[0], 99);
}

TEST(Quant, NudgeMakesZeroExactlyRepresentable) {
  // In the symmetric case 0 would sit at 127.5, between two codes. Settling on 127 makes the scale
  // 1 / 127 and the top -1 + 255 / 127 = 1.007874.
  struct {
    const char *what;
    float min, max;
    float want_min, want_max, want_scale;
    uint8_t zero_point;
  } const cases[] = {
      {"symmetric range moves the top", -1.0f, 1.0f, -1.0f, 1.0078740f, 0.0078740157f, 127},
      {"positive range widens to 0", 2.0f, 3.0f, 0.0f, 3.0f, 3.0f / 255.0f, 0},
      {"negative range widens to 0", -3.0f, -2.0f, -3.0f, 0.0f, 3.0f / 255.0f, 255},
      {"zero width uses the floor", 0.0f, 0.0f, 0.0f, 0.0f, 1e-4f / 255.0f, 0},
  };
  for (const auto &c : cases) {
    yew_x86_quant_t q{};
    q.min = c.min;
    q.max = c.max;
    yew_x86_quant_nudge(&q);
    EXPECT_FLOAT_EQ(q.min, c.want_min) << c.what;
    EXPECT_FLOAT_EQ(q.max, c.want_max) << c.what;
    EXPECT_FLOAT_EQ(q.scale, c.want_scale) << c.what;
    EXPECT_EQ(q.zero_point, c.zero_point) << c.what;
    // Whatever the range, real 0 lands exactly on the zero point.
    EXPECT_NEAR(-q.min / q.scale, q.zero_point, 1e-3) << c.what;
  }
  // A range whose 0 falls in the lower part moves the bottom instead.
  yew_x86_quant_t q{};
  // Here 0 would sit at 0.3 * 255 / 10.3, about 7.43, so the bottom has to give way while max
  // stays 10.
  q.min = -0.3f;
  q.max = 10.0f;
  yew_x86_quant_nudge(&q);
  EXPECT_FLOAT_EQ(q.max, 10.0f);
  EXPECT_NEAR(-q.min / q.scale, q.zero_point, 1e-3);
}

TEST(Quant, AutomaticRangeScansThenNudgesThenQuantises) {
  const float in[] = {-1.0f, 0.0f, 1.0f, 0.5f};
  yew_x86_quant_t q{};
  uint8_t out[4];
  yew_x86_quantize_u8_auto(in, 4, &q, out);
  EXPECT_EQ(q.zero_point, 127);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 127);
  // The range is nudged before quantising, so 1.0 becomes 127 + 127 = 254; the top code 255
  // belongs to the raised maximum.
  EXPECT_EQ(out[2], 254);
  yew_x86_quant_t untouched{};
  untouched.scale = 7.0f;
  yew_x86_quantize_u8_auto(in, 0, &untouched, out);
  EXPECT_EQ(untouched.scale, 7.0f) << "nothing for an empty array";
}

TEST(Quant, BlockSettersAndCopies) {
  yew_x86_quant_t q{};
  // The width 255 over 255 steps gives scale 1, which puts 0 at code 51.
  yew_x86_quant_from_range(-51.0f, 204.0f, &q);
  EXPECT_EQ(q.scale, 1.0f);
  EXPECT_EQ(q.zero_point, 51);
  yew_x86_quant_from_range(-0.5f, 254.5f, &q);
  EXPECT_EQ(q.zero_point, 1) << "round(0.5) away from zero";
  yew_x86_quant_from_scale_zero_point(0.5f, 10, &q);
  // The range follows from the other two: -10 * 0.5 = -5, and -5 + 255 * 0.5 = 122.5.
  EXPECT_EQ(q.min, -5.0f);
  EXPECT_EQ(q.max, 122.5f);
  yew_x86_quant_from_scale_min(0.0f, -1.0f, &q);  // infinite quotient: a defined byte, no trap
  EXPECT_EQ(q.zero_point, 0);

  // Two copies with different reach: the plain one carries the working fields, the block one the
  // reserved fields as well.
  yew_x86_quant_t src{};
  src.scale = 1.5f;
  src.zero_point = 4;
  src.reserved_bytes[0] = 9;
  src.reserved[3] = 42;
  yew_x86_quant_t a{}, b{};
  yew_x86_quant_copy(&a, &src);
  EXPECT_EQ(a.scale, 1.5f);
  EXPECT_EQ(a.reserved[3], 0) << "the plain copy leaves the reserved fields";
  yew_x86_quant_block_copy(&b, &src);
  EXPECT_EQ(b.reserved[3], 42);
  EXPECT_EQ(b.reserved_bytes[0], 9);
}

TEST(Quant, Int32QuantisationRoundsThenAddsTheZeroPoint) {
  // 1.24 / 0.5 = 2.48 rounds to 2, and the zero point makes 12. For 3e9 and NaN the expected value
  // is INT32_MIN itself, without the 10 added.
  const float in[] = {2.5f, -2.5f, 1.24f, 3e9f, kNaN};
  int32_t out[5];
  yew_x86_quantize_i32(in, 5, 0.5f, 10, out);
  EXPECT_EQ(out[0], 15);
  EXPECT_EQ(out[1], 5);
  EXPECT_EQ(out[2], 12);
  EXPECT_EQ(out[3], INT32_MIN) << "out of range gives the processor's indefinite value";
  EXPECT_EQ(out[4], INT32_MIN);
}

TEST(Quant, FixedPointMultipliers) {
  // Starting at -1 shows that the 0 answers below are really written.
  int32_t m = -1;
  int8_t s = -1;
  // The factor is split into a fraction in [0.5, 1) and a power of two. 0.75 * 2^31 = 1610612736
  // with shift 31; 3.0 is 0.75 * 4, so it has the same multiplier and a shift of 29.
  yew_x86_quant_multiplier_q31(0.75f, &m, &s);
  EXPECT_EQ(m, 1610612736);
  EXPECT_EQ(s, 31);
  yew_x86_quant_multiplier_q31(3.0f, &m, &s);
  EXPECT_EQ(m, 1610612736);
  EXPECT_EQ(s, 29);
  // A factor this small would need a shift far above 31 and is flushed to 0 with shift 0.
  yew_x86_quant_multiplier_q31(1e-11f, &m, &s);
  EXPECT_EQ(m, 0);
  EXPECT_EQ(s, 0);
  // The narrower forms keep fewer fraction bits: 0.75 * 2^7 = 96 and 0.75 * 2^15 = 24576.
  yew_x86_quant_multiplier(0.75f, &m, &s, 8);
  EXPECT_EQ(m, 96);
  EXPECT_EQ(s, 7);
  int16_t m16 = -1;
  yew_x86_quant_multiplier_q15(0.75f, &m16, &s);
  EXPECT_EQ(m16, 24576);
  EXPECT_EQ(s, 15);
  // Factors for which the normalising loops would never end answer 0 and 0.
  for (float bad : {-0.5f, kNaN, std::numeric_limits<float>::infinity()}) {
    yew_x86_quant_multiplier_q31(bad, &m, &s);
    EXPECT_EQ(m, 0) << bad;
    EXPECT_EQ(s, 0) << bad;
  }
  // The multiplier and shift reproduce the product.
  yew_x86_quant_multiplier_q31(0.3f, &m, &s);
  // 0.3 is 0.6 / 2, so the shift is 32. The product must be formed in 64 bits, since 1000 * m does
  // not fit in 32.
  EXPECT_EQ(yew_x86_rounding_shift(int64_t{1000} * m, static_cast<uint8_t>(s)), 300);
}

TEST(Quant, RoundingShiftAndSaturation) {
  // Ties go towards plus infinity: 2.5 becomes 3, but -2.5 becomes -2.
  EXPECT_EQ(yew_x86_rounding_shift(5, 1), 3);
  EXPECT_EQ(yew_x86_rounding_shift(4, 1), 2);
  EXPECT_EQ(yew_x86_rounding_shift(-5, 1), -2);
  EXPECT_EQ(yew_x86_rounding_shift(6, 2), 2);
  // Adding the rounding half to INT64_MAX before shifting would overflow, so this pins the limit
  // case.
  EXPECT_EQ(yew_x86_rounding_shift(INT64_MAX, 1), int64_t{1} << 62) << "no overflow";

  struct {
    float x;
    int u8;
  } const sat[] = {{255.0f, 255}, {255.5f, 255}, {0.0f, 0}, {-0.1f, 0}, {2.5f, 3}, {kNaN, 0}};
  for (const auto &c : sat) EXPECT_EQ(yew_x86_saturate_u8(c.x), c.u8) << c.x;
  EXPECT_EQ(yew_x86_saturate_bits_f32(15.0f, 4), 15);
  EXPECT_EQ(yew_x86_saturate_bits_f32(15.5f, 4), 15);
  EXPECT_EQ(yew_x86_saturate_bits_f32(14.5f, 4), 15);
  EXPECT_EQ(yew_x86_saturate_bits_f32(-1.0f, 4), 0);
  // Clamping uses the bit width, 1023 for 10 bits, but the result is one byte: 300 passes the
  // clamp and leaves 300 - 256 = 44.
  EXPECT_EQ(yew_x86_saturate_bits_f32(300.0f, 10), 44) << "low byte of 300";
  EXPECT_EQ(yew_x86_saturate_bits_f32(5000.0f, 10), 0xff) << "low byte of 1023";
  EXPECT_EQ(yew_x86_saturate_bits_i32(15, 4), 15);
  EXPECT_EQ(yew_x86_saturate_bits_i32(16, 4), 15);
  EXPECT_EQ(yew_x86_saturate_bits_i32(-3, 4), 0);
  EXPECT_EQ(yew_x86_saturate_bits_i32(300, 10), 44);
}

}  // namespace
