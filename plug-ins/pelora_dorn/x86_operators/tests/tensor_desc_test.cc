// The tensor descriptor: setters, stride checks, sizes, equality and status codes.
#include "x86_test_support.h"

namespace {

// Starting from a known non-zero pattern lets a test tell a field that was written from one that
// was skipped. A zeroed descriptor could not, since 0 is itself a plausible result.
yew_x86_tensor_desc_t filled() {
  yew_x86_tensor_desc_t d;
  memset(&d, 0x77, sizeof(d));  // every field that a setter leaves alone keeps this pattern
  return d;
}

TEST(TensorDesc, FourDSetterGivesDenseStridesAndPaddedSizes) {
  yew_x86_tensor_desc_t d = filled();
  ASSERT_EQ(yew_x86_tensor_desc_set_4d(101, 5, 6, 3, 2, &d), 0);
  // Each dense stride is the previous stride times the previous dimension: 1, 1 * 5 = 5, 5 * 6 =
  // 30, 30 * 3 = 90. Slots past the fourth get dimension 1 and repeat the last used stride.
  const int64_t strides[6] = {1, 5, 30, 90, 90, 90}, dims[6] = {5, 6, 3, 2, 1, 1};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(d.dims[i], dims[i]) << i;
    EXPECT_EQ(d.strides[i], strides[i]) << i;
  }
  EXPECT_EQ(d.count, 180);
  EXPECT_EQ(d.size_bytes, 720);
  // Padding rounds the third dimension, the channels, up to a multiple of four: 5 * 6 * 4 * 2 =
  // 240 elements, at 4 bytes each 960.
  EXPECT_EQ(d.padded_count, 240);
  EXPECT_EQ(d.padded_bytes, 960);
  EXPECT_EQ(d.ndims, 4);
  EXPECT_EQ(d.format, 2);
  EXPECT_EQ(d.data_type, 101);
  EXPECT_EQ(d.layout, 0x77777777) << "layout is written only by its own setter";
  EXPECT_EQ(d.quant.zero_point, 0x77) << "quantisation is left alone";
}

// A stride is accepted when it is at least the previous stride times the previous dimension. With
// dimensions {5, 2} the second stride may be 5 or more but not 4. The size covers the gaps too:
// {2, 10} gives 10 * 2 * 4 = 80 bytes for ten elements. The overflow rows reach 2^70 in a stride
// product, 2^64 in bytes and 2^64 in the count, so the checks must notice overflow and not compare
// wrapped values.
TEST(TensorDesc, StridesMayLeaveGapsButNeverOverlap) {
  struct {
    const char *what;
    int ndims;
    int64_t dims[3], strides[3];
    int status;
    int64_t size_bytes;
  } const cases[] = {
      {"overlap by one", 2, {5, 2}, {1, 4}, 7, 0},
      {"exact fit", 2, {5, 2}, {1, 5}, 0, 40},
      {"gaps allowed", 2, {5, 2}, {2, 10}, 0, 80},
      {"third dimension overlaps", 3, {2, 3, 4}, {1, 2, 5}, 7, 0},
      {"stride product overflows", 2, {int64_t{1} << 40, 2}, {int64_t{1} << 30, INT64_MAX}, 7, 0},
      {"byte size overflows", 1, {int64_t{1} << 62}, {1}, 7, 0},
      {"count overflows", 3, {int64_t{1} << 31, int64_t{1} << 31, 4},
       {1, int64_t{1} << 31, int64_t{1} << 62}, 7, 0},
  };
  for (const auto &c : cases) {
    yew_x86_tensor_desc_t d = filled();
    // The whole struct is copied so that memcmp can also catch a setter that fills some fields
    // before it finds the error.
    const yew_x86_tensor_desc_t before = d;
    EXPECT_EQ(yew_x86_tensor_desc_set(101, c.ndims, c.dims, c.strides, &d), c.status) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(d.size_bytes, c.size_bytes) << c.what;
      // The unused stride slots take the last used stride, here checked through the final slot for
      // ranks 1 to 3.
      EXPECT_EQ(d.strides[5], c.strides[c.ndims - 1]) << c.what;
    } else {
      EXPECT_EQ(memcmp(&d, &before, sizeof(d)), 0) << c.what << ": a refused call writes nothing";
    }
  }
}

TEST(TensorDesc, StatusCodesOfTheSetters) {
  yew_x86_tensor_desc_t d = filled();
  // Seven entries, one more than the highest accepted rank, and strides that are dense for
  // dimensions of 2. In the rank 7 call nothing but the rank is wrong, so status 9 can come from
  // no other check.
  const int64_t dims[7] = {2, 2, 2, 2, 2, 2, 2}, strides[7] = {1, 2, 4, 8, 16, 32, 64};
  EXPECT_EQ(yew_x86_tensor_desc_set(101, 6, dims, strides, &d), 0) << "exact fit";
  EXPECT_EQ(yew_x86_tensor_desc_set(101, 7, dims, strides, &d), 9) << "one past";
  EXPECT_EQ(yew_x86_tensor_desc_set(101, 0, dims, strides, &d), 9);
  EXPECT_EQ(yew_x86_tensor_desc_set(101, -1, dims, strides, &d), 9);
  EXPECT_EQ(yew_x86_tensor_desc_set_nd(101, 7, dims, &d), 9);
  EXPECT_EQ(yew_x86_tensor_desc_set(101, 2, nullptr, strides, &d), 6);
  EXPECT_EQ(yew_x86_tensor_desc_set(101, 2, dims, nullptr, &d), 6);
  EXPECT_EQ(yew_x86_tensor_desc_set(101, 2, dims, strides, nullptr), 6);
  EXPECT_EQ(yew_x86_tensor_desc_set_nd(101, 2, nullptr, &d), 6);
  EXPECT_EQ(yew_x86_tensor_desc_set_1d(101, 3, nullptr), 6);
  EXPECT_EQ(yew_x86_tensor_desc_set_2d(101, 3, 4, nullptr), 6);
  EXPECT_EQ(yew_x86_tensor_desc_set_3d(101, 3, 4, 5, nullptr), 6);
  EXPECT_EQ(yew_x86_tensor_desc_set_4d(101, 3, 4, 5, 6, nullptr), 6);
  // The second stride, 2^62, still fits in 64 bits, but multiplying it by the dimension 4 gives
  // 2^64, so the dense setter must report 7 as the general one does.
  EXPECT_EQ(yew_x86_tensor_desc_set_2d(101, int64_t{1} << 62, 4, &d), 7) << "dense stride overflow";
  EXPECT_EQ(yew_x86_tensor_desc_create(nullptr), 6);
  EXPECT_EQ(yew_x86_tensor_desc_destroy(nullptr), 6);
  yew_x86_tensor_desc_t *made = nullptr;
  // This must stop the test on failure, because the pointer is dereferenced next. The descriptor
  // belongs to the caller until it is passed to destroy.
  ASSERT_EQ(yew_x86_tensor_desc_create(&made), 0);
  EXPECT_EQ(made->count, 0);
  EXPECT_EQ(made->ndims, 0);
  EXPECT_EQ(made->padded_count, 0);
  EXPECT_EQ(yew_x86_tensor_desc_destroy(made), 0);
}

TEST(TensorDesc, LowerDimensionSettersAndElementSizes) {
  struct {
    int type, ndims;
    int64_t d[3];
    int64_t count, padded, size_bytes, padded_bytes;
  } const cases[] = {
      {101, 1, {7}, 7, 7, 28, 28},
      {111, 2, {3, 5}, 15, 15, 120, 120},   // no channel padding below 3 dims
      {91, 3, {2, 2, 5}, 20, 32, 40, 64},   // channels 5 padded to 8
      {51, 3, {2, 2, 4}, 16, 16, 16, 16},   // exact fit: 4 channels stay 4
      {200, 2, {3, 5}, 15, 15, 0, 0},       // unknown type: sizes 0, no error
  };
  for (const auto &c : cases) {
    yew_x86_tensor_desc_t d = filled();
    int s = c.ndims == 1   ? yew_x86_tensor_desc_set_1d(c.type, c.d[0], &d)
            : c.ndims == 2 ? yew_x86_tensor_desc_set_2d(c.type, c.d[0], c.d[1], &d)
                           : yew_x86_tensor_desc_set_3d(c.type, c.d[0], c.d[1], c.d[2], &d);
    ASSERT_EQ(s, 0);
    EXPECT_EQ(d.count, c.count) << c.type;
    EXPECT_EQ(d.padded_count, c.padded) << c.type;
    EXPECT_EQ(d.size_bytes, c.size_bytes) << c.type;
    EXPECT_EQ(d.padded_bytes, c.padded_bytes) << c.type;
    // Even the rank 1 setter writes the last slot, replacing the fill pattern with 1.
    EXPECT_EQ(d.dims[5], 1);
  }
}

TEST(TensorDesc, EqualityComparesShapeTypeAndUsedStridesOnly) {
  yew_x86_tensor_desc_t a = filled(), b = filled();
  ASSERT_EQ(yew_x86_tensor_desc_set_4d(101, 5, 6, 3, 2, &a), 0);
  ASSERT_EQ(yew_x86_tensor_desc_set_4d(101, 5, 6, 3, 2, &b), 0);
  // The scale and layout of b now differ from the pattern still held in a, so a comparison of the
  // raw bytes would fail here.
  b.quant.scale = 3.0f;
  yew_x86_tensor_desc_set_layout(&b, 1);
  EXPECT_TRUE(yew_x86_tensor_desc_equal(&a, &b)) << "quantisation and layout are not compared";
  // Strides count elements, not bytes, so changing the type alone leaves dimensions and strides
  // equal and the type must decide.
  ASSERT_EQ(yew_x86_tensor_desc_set_4d(111, 5, 6, 3, 2, &b), 0);
  EXPECT_FALSE(yew_x86_tensor_desc_equal(&a, &b));
  ASSERT_EQ(yew_x86_tensor_desc_set_4d(101, 6, 5, 3, 2, &b), 0);
  EXPECT_FALSE(yew_x86_tensor_desc_equal(&a, &b)) << "same count, other shape";
  // Valid but not dense: rows of 5 are spaced 6 apart, then 6 * 6 = 36 and 36 * 3 = 108.
  const int64_t dims[] = {5, 6, 3, 2}, gaps[] = {1, 6, 36, 108};
  ASSERT_EQ(yew_x86_tensor_desc_set(101, 4, dims, gaps, &b), 0);
  EXPECT_FALSE(yew_x86_tensor_desc_equal(&a, &b)) << "same shape, other strides";
  EXPECT_FALSE(yew_x86_tensor_desc_equal(&a, nullptr));
}

}  // namespace
