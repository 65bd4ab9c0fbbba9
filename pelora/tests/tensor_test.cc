// Tensors: shape completion, addressing, sharing, region views and the operations that move
// elements. The expected strides, offsets and element values were computed once with numpy (views
// of padded base arrays, slicing, ascontiguousarray) and are kept here as data.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "buffer_test_support.h"
#include "pelora/pelora_tensor.h"

namespace {

using pelora::testing::BufferTest;
using pelora::testing::LogCapture;
using Dims = std::vector<uint64_t>;
using Ranges = std::vector<std::pair<int32_t, int32_t>>;

// Lets unique_ptr own a record. pelora_tensor_free takes the address of a pointer and clears it;
// here that is the operator's own parameter, so the clearing is lost, which is harmless because
// unique_ptr drops its copy as well.
struct TensorFree {
  void operator()(pelora_tensor_t *t) const { pelora_tensor_free(&t); }
};
using TensorPtr = std::unique_ptr<pelora_tensor_t, TensorFree>;

// Value initialisation leaves each stride that is not given at 0, which the library reads as
// "complete this one". ndims is taken from dims.size() without a limit while the copies stop at
// the six slots, so a longer list would yield an over-rank shape and not a write past the arrays.
pelora_tensor_shape_t shape_of(int type, const Dims &dims, const Dims &strides = {}) {
  pelora_tensor_shape_t s{};
  s.elem_type = type;
  s.ndims = dims.size();
  for (size_t i = 0; i < dims.size() && i < 6; ++i) s.dims[i] = dims[i];
  for (size_t i = 0; i < strides.size() && i < 6; ++i) s.strides[i] = strides[i];
  return s;
}

Dims head(const uint64_t *v, uint64_t n) { return Dims(v, v + n); }

// An empty list gives 1, the empty product.
uint64_t count_of(const Dims &dims) {
  uint64_t n = 1;
  for (uint64_t d : dims) n *= d;
  return n;
}

// A host tensor whose elements are start, start + step, ... in memory order over its span.
template <typename T>
TensorPtr numbered(int type, const Dims &dims, T start, T step, const Dims &strides = {}) {
  pelora_tensor_shape_t s = shape_of(type, dims, strides);
  TensorPtr t(pelora_tensor_alloc("numbered", &s, PELORA_MEM_HOST));
  EXPECT_NE(t, nullptr);
  if (!t) return t;
  T *p = static_cast<T *>(t->data);
  // Counting the capacity and not the extents numbers the padding too. Each value then follows
  // from its memory offset: {2, 3} with an outer stride of 5 holds 0 to 9, and row 1 starts with
  // 5. The tests depend on this to recognise which element was moved.
  uint64_t n = pelora_tensor_capacity(&t->meta) / sizeof(T);
  for (uint64_t i = 0; i < n; ++i) p[i] = static_cast<T>(start + step * static_cast<T>(i));
  return t;
}

// The first n elements from data on.
template <typename T>
std::vector<T> elements(const pelora_tensor_t *t, uint64_t n) {
  // Reads straight on in memory and ignores strides, so a gap between rows shows up in the result.
  // The caller must keep n within the storage that follows data, and the memory has to be readable
  // by the host.
  const T *p = static_cast<const T *>(t->data);
  return std::vector<T>(p, p + n);
}

// A region view; no ranges gives a plain shared record.
TensorPtr view_of(pelora_tensor_t *parent, const Ranges &ranges) {
  // The interface takes begin and end of each axis one after the other, with the end excluded:
  // {{1, 3}, {2, 5}} becomes 1, 3, 2, 5 and selects two rows of three columns.
  std::vector<int32_t> flat;
  for (const auto &r : ranges) {
    flat.push_back(r.first);
    flat.push_back(r.second);
  }
  // The count is the number of pairs, not of integers. Without ranges it is 0 and flat.data() may
  // be null. The view holds its own reference to the buffer, so it must go through TensorPtr like
  // an allocated tensor.
  return TensorPtr(pelora_tensor_roi(parent, static_cast<int32_t>(ranges.size()), flat.data()));
}

// Distance between the two data pointers in elements of the parent's type. The view must not start
// before the parent, as the subtraction is unsigned. For a float view that starts at row 1 of {4,
// 6} the distance is 24 bytes, hence 6.
uint64_t element_offset(const pelora_tensor_t *view, const pelora_tensor_t *parent) {
  uint64_t es = pelora_data_type_size(parent->meta.elem_type);
  return (reinterpret_cast<uintptr_t>(view->data) - reinterpret_cast<uintptr_t>(parent->data)) /
         es;
}

using Tensor = BufferTest;

TEST(TensorTypes, ElementSizes) {
  // Size 0 alone does not make a type invalid. Codes 41, 152 and -1 all report 0, yet 41 can be
  // allocated (UnsizedElementTypeHasAnEmptySpan) while 152 and -1 are refused
  // (InvalidShapesAndNamesAreRefused).
  const std::pair<int, int> cases[] = {
      {PELORA_DATA_INT8, 1},    {PELORA_DATA_INT16, 2},   {PELORA_DATA_INT32, 4},
      {PELORA_DATA_INT64, 8},   {PELORA_DATA_UINT8, 1},   {PELORA_DATA_UINT16, 2},
      {PELORA_DATA_UINT32, 4},  {PELORA_DATA_UINT64, 8},  {PELORA_DATA_FLOAT16, 2},
      {PELORA_DATA_FLOAT32, 4}, {PELORA_DATA_FLOAT64, 8}, {0, 1},
      {1, 1},                   {121, 4},                 {141, 8},
      {151, 16},                {41, 0},                  {81, 0},
      {2, 0},                   {152, 0},                 {-1, 0}};
  for (const auto &c : cases) EXPECT_EQ(pelora_data_type_size(c.first), c.second) << c.first;
}

// Missing strides are completed from the innermost axis outwards: the last becomes 1, and each
// other one is the stride times the extent of the axis after it. A given stride is kept and feeds
// the axes outside it. With 300 given for rows of 224, the next stride is 224 * 300 = 67200 and
// the outermost 3 * 67200 = 201600.
TEST_F(Tensor, ShapeCompletionTable) {
  struct Case {
    const char *what;
    int type;
    uint64_t ndims;
    // A 0 in given asks for completion; strides holds what the allocated record must show
    // afterwards.
    Dims dims, given, strides;
    // In bytes: outermost extent times outermost stride times element size, so trailing padding
    // counts. The double case gives 4 * 10 * 8 = 320, although only 24 elements are addressed.
    uint64_t span;
    Dims index;       // the last element
    uint64_t offset;  // its element offset
    bool contiguous;
  };
  const Case cases[] = {
      {"plain 4-D", 101, 4, {1, 3, 224, 224}, {0, 0, 0, 0}, {150528, 50176, 224, 1}, 602112,
       {0, 2, 223, 223}, 150527, true},
      {"padded rows, stride 1 given", 101, 4, {1, 3, 224, 224}, {0, 0, 300, 1},
       {201600, 67200, 300, 1}, 806400, {0, 2, 223, 223}, 201523, false},
      {"padded middle axis", 61, 3, {2, 3, 4}, {20, 0, 0}, {20, 4, 1}, 80, {1, 2, 3}, 31, false},
      {"padded rows, double", 111, 2, {4, 6}, {10, 0}, {10, 1}, 320, {3, 5}, 35, false},
      {"six axes", 21, 6, {2, 1, 3, 1, 2, 2}, {0, 0, 0, 0, 0, 0}, {12, 12, 4, 4, 2, 1}, 48,
       {1, 0, 2, 0, 1, 1}, 23, true},
      {"six axes padded twice", 51, 6, {2, 1, 3, 1, 2, 2}, {48, 0, 0, 0, 4, 0},
       {48, 24, 8, 8, 4, 1}, 96, {1, 0, 2, 0, 1, 1}, 69, false},
      {"one axis", 31, 1, {7}, {0}, {1}, 28, {6}, 6, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    pelora_tensor_shape_t s = shape_of(c.type, c.dims, c.given);
    // This asks about the shape as given, before any allocation has completed it, so strides of 0
    // must already count as contiguous.
    EXPECT_EQ(pelora_tensor_is_contiguous(&s), c.contiguous ? 1 : 0);
    TensorPtr t(pelora_tensor_alloc("t", &s, PELORA_MEM_HOST));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(head(t->meta.strides, c.ndims), c.strides);
    // Axes beyond the rank are set to extent 1 and stride 1. Other tests count on this when they
    // compare all six strides whatever the rank.
    for (uint64_t i = c.ndims; i < 6; ++i) {
      EXPECT_EQ(t->meta.dims[i], 1u);
      EXPECT_EQ(t->meta.strides[i], 1u);
    }
    EXPECT_EQ(pelora_tensor_capacity(&t->meta), c.span);
    EXPECT_EQ(pelora_buffer_size(t->buffer), c.span);
    EXPECT_EQ(t->data, pelora_buffer_raw_pointer(t->buffer));
    EXPECT_EQ(pelora_tensor_count(&t->meta), count_of(c.dims));
    // The offset is the sum of index times stride. For the padded middle axis that is 1 * 20 + 2 *
    // 4 + 3 * 1 = 31.
    EXPECT_EQ(pelora_tensor_calc_offset_ex(&t->meta, c.index.data()), c.offset);
    uint64_t es = pelora_data_type_size(c.type);
    EXPECT_EQ(pelora_tensor_data_at_ex(t.get(), c.offset), static_cast<char *>(t->data) + c.offset * es);
    // The fixed form takes exactly four indices, so the rank 6 cases cannot use it. For lower
    // ranks the unused indices are 0 and add nothing to the offset.
    if (c.ndims <= 4) {
      Dims i4 = c.index;
      i4.resize(4, 0);
      EXPECT_EQ(pelora_tensor_calc_offset(&t->meta, i4[0], i4[1], i4[2], i4[3]), c.offset);
      EXPECT_EQ(pelora_tensor_data_at(t.get(), i4[0], i4[1], i4[2], i4[3]),
                static_cast<char *>(t->data) + c.offset * es);
    }
    // Every byte of the span is zero.
    auto *bytes = static_cast<const uint8_t *>(t->data);
    // Counting first gives one failure message per case; an expectation for each byte could print
    // several hundred thousand.
    uint64_t nonzero = 0;
    for (uint64_t i = 0; i < c.span; ++i) nonzero += bytes[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    // The contiguous strides of the same extents.
    pelora_tensor_shape_t g;
    ASSERT_EQ(pelora_tensor_generate_contiguous_shape(&g, c.type, c.ndims, c.dims.data()), &g);
    EXPECT_EQ(pelora_tensor_is_contiguous(&g), 1);
    // In the padded cases the generated strides differ from the expected ones by design, so only
    // the contiguous rows can be compared.
    if (c.contiguous) {
      EXPECT_EQ(head(g.strides, c.ndims), c.strides);
    }
  }
}

TEST_F(Tensor, InvalidShapesAndNamesAreRefused) {
  // The two lengths lie on either side of the limit: 62 characters are accepted and stored whole,
  // 63 are refused.
  const std::string name62(62, 'n'), name63(63, 'n');
  // Two extents of 2^40 multiply to 2^80, past 64 bits. In the other overflow case the count 2^62
  // still fits, and only the multiplication by the 4 bytes of a float reaches 2^64.
  const uint64_t big = uint64_t(1) << 40;
  pelora_tensor_shape_t rank7 = shape_of(101, {1, 1, 1, 1, 1, 1});
  // The rank is raised by hand after six valid extents were filled in, so ndims is the only thing
  // wrong with this shape.
  rank7.ndims = 7;
  struct Case {
    const char *what;
    const char *name;
    pelora_tensor_shape_t shape;
    // Separates a bad shape from a bad name. The contiguity test and reshape never see the name,
    // so both must succeed for the last two cases although alloc and make refuse them.
    bool shape_valid;
  };
  const Case cases[] = {
      {"ndims 0", "t", shape_of(101, {}), false},
      {"ndims 7", "t", rank7, false},
      {"extent 0", "t", shape_of(101, {2, 0, 3}), false},
      {"stride below the inner span", "t", shape_of(101, {1, 3, 224, 224}, {0, 0, 200, 1}),
       false},
      {"element type 152", "t", shape_of(152, {2}), false},
      {"negative element type", "t", shape_of(-1, {2}), false},
      {"extents overflow", "t", shape_of(101, {big, big}), false},
      {"bytes overflow", "t", shape_of(101, {uint64_t(1) << 62}), false},
      {"name of 63 characters", name63.c_str(), shape_of(101, {2}), true},
      {"no name", nullptr, shape_of(101, {2}), true},
  };
  static float memory[16];
  pelora_tensor_shape_t two = shape_of(101, {2});
  TensorPtr ok(pelora_tensor_alloc(name62.c_str(), &two, PELORA_MEM_HOST));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(std::string(ok->name), name62);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    EXPECT_EQ(pelora_tensor_alloc(c.name, &c.shape, PELORA_MEM_HOST), nullptr);
    EXPECT_EQ(pelora_tensor_make(c.name, &c.shape, memory, PELORA_MEM_HOST, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(pelora_tensor_is_contiguous(&c.shape), c.shape_valid ? 1 : 0);
    // Reshape refuses the same shapes and keeps its own.
    EXPECT_EQ(pelora_tensor_reshape(ok.get(), &c.shape), c.shape_valid ? 0 : -1);
    // These hold whether or not reshape succeeded, because the only valid shape in the table is
    // {2}, the one ok already has.
    EXPECT_EQ(ok->meta.ndims, 1u);
    EXPECT_EQ(ok->meta.dims[0], 2u);
    // Refusals are reported through the return value alone; none of the calls above may write a
    // log line.
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(Tensor, UnsizedElementTypeHasAnEmptySpan) {
  // The shape is valid but its elements take no bytes: 3 * 4 elements are counted while the span
  // is 0. There is then no storage to point to, and a reset has nothing to fill but still reports
  // success.
  pelora_tensor_shape_t s = shape_of(41, {3, 4});
  TensorPtr t(pelora_tensor_alloc("t", &s, PELORA_MEM_HOST));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(pelora_tensor_capacity(&t->meta), 0u);
  EXPECT_EQ(t->data, nullptr);
  EXPECT_EQ(pelora_tensor_count(&t->meta), 12u);
  EXPECT_EQ(pelora_tensor_reset(t.get(), 1), 0);
}

TEST_F(Tensor, MakeWrapsCallerMemoryUntilTheLastRecordGoes) {
  static float memory[12];
  static int released = 0;
  pelora_tensor_shape_t s = shape_of(101, {3, 4});
  // The lambda captures nothing so that it can be passed as a plain C callback; the counter
  // reaches it through the argument. Counting, and not just setting a flag, also shows that the
  // release runs exactly once.
  pelora_tensor_t *t = pelora_tensor_make(
      "made", &s, memory, PELORA_MEM_HOST, [](void *arg, pelora_buffer_t *) { ++*static_cast<int *>(arg); },
      &released);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->data, memory);
  EXPECT_EQ(pelora_tensor_mem_type(t), PELORA_MEM_HOST);
  // A reference is a new record on the same buffer, with its own copy of the name and its own
  // lifetime. Freeing t therefore clears only t, and the caller's memory stays in use until r is
  // freed too.
  pelora_tensor_t *r = pelora_tensor_ref(t);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r, t);
  EXPECT_EQ(r->data, t->data);
  EXPECT_EQ(r->buffer, t->buffer);
  EXPECT_STREQ(r->name, "made");
  EXPECT_EQ(pelora_buffer_get_ref_cnt(t->buffer), 2);
  pelora_tensor_free(&t);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(released, 0);
  pelora_tensor_free(&r);
  EXPECT_EQ(released, 1);
  pelora_tensor_free(&r);  // already cleared: nothing
  pelora_tensor_free(nullptr);
  // A record without storage cannot be shared.
  pelora_tensor_t bare{};
  EXPECT_EQ(pelora_tensor_ref(&bare), nullptr);
}

// A plain TEST without the buffer fixture, which the last expectation needs: a valid shape is
// refused there only because no environment has been set up.
TEST(TensorNull, OperationsAcceptNull) {
  pelora_tensor_shape_t s = shape_of(101, {2});
  EXPECT_EQ(pelora_tensor_alloc("t", nullptr, PELORA_MEM_HOST), nullptr);
  EXPECT_EQ(pelora_tensor_ref(nullptr), nullptr);
  EXPECT_EQ(pelora_tensor_duplicate(nullptr, PELORA_MEM_HOST), nullptr);
  EXPECT_EQ(pelora_tensor_copy(nullptr, nullptr), -1);
  // The null codes are not uniform: contiguous gives -2 where copy, reshape and reset give -1.
  EXPECT_EQ(pelora_tensor_contiguous(nullptr), -2);
  EXPECT_EQ(pelora_tensor_reshape(nullptr, &s), -1);
  EXPECT_EQ(pelora_tensor_roi(nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(pelora_tensor_reset(nullptr, 0), -1);
  EXPECT_EQ(pelora_tensor_raw_pointer(nullptr), nullptr);
  EXPECT_EQ(pelora_tensor_mem_type(nullptr), -1);
  EXPECT_EQ(pelora_tensor_data_at(nullptr, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(pelora_tensor_data_at_ex(nullptr, 0), nullptr);
  // For null the offset is 0, the same value as for the first element, so callers cannot detect a
  // null shape from the result.
  EXPECT_EQ(pelora_tensor_calc_offset(nullptr, 1, 1, 1, 1), 0u);
  EXPECT_EQ(pelora_tensor_calc_offset_ex(nullptr, nullptr), 0u);
  EXPECT_EQ(pelora_tensor_count(nullptr), 0u);
  EXPECT_EQ(pelora_tensor_capacity(nullptr), 0u);
  EXPECT_EQ(pelora_tensor_is_contiguous(nullptr), 0);
  EXPECT_EQ(pelora_tensor_generate_contiguous_shape(nullptr, 101, 1, nullptr), nullptr);
  // Without environment there is no buffer to make.
  EXPECT_EQ(pelora_tensor_alloc("t", &s, PELORA_MEM_HOST), nullptr);
}

TEST(TensorShape, CountsAndContiguity) {
  // Strides of axes with extent 1 do not matter.
  pelora_tensor_shape_t s = shape_of(101, {1, 4}, {100, 1});
  EXPECT_EQ(pelora_tensor_is_contiguous(&s), 1);
  // With extent 2 the outer stride counts: row 1 starts at 100 and not at 4, so the rows have a
  // gap. In the shape before it the only index on that axis is 0, and the stride is never applied.
  s = shape_of(101, {2, 4}, {100, 1});
  EXPECT_EQ(pelora_tensor_is_contiguous(&s), 0);
  // An innermost stride of 2 leaves a hole after each element, so the shape is not contiguous even
  // though the outer stride is left to be completed.
  s = shape_of(101, {2, 4}, {0, 2});
  EXPECT_EQ(pelora_tensor_is_contiguous(&s), 0);
  // ndims 0 counts dims[0]; the span is taken as it stands.
  s = shape_of(101, {});
  // The fields are set by hand because a rank 0 shape has no extents to pass in. The count is 5
  // and the span 5 * 2 * 4 = 40 bytes.
  s.dims[0] = 5;
  s.strides[0] = 2;
  EXPECT_EQ(pelora_tensor_count(&s), 5u);
  EXPECT_EQ(pelora_tensor_capacity(&s), 40u);
  // 2^62 * 2 * 4 is 2^65 and does not fit in 64 bits. Capacity reports 0 on overflow, the same as
  // for an empty span, and not a wrapped size.
  s.dims[0] = uint64_t(1) << 62;
  EXPECT_EQ(pelora_tensor_capacity(&s), 0u);
  // generate caps the rank at 6 and leaves a rank-0 shape uncompleted.
  const uint64_t dims[8] = {2, 3, 4, 5, 6, 7, 8, 9};
  pelora_tensor_shape_t g;
  // Of the eight extents only the first six are used, so the strides grow from the 7: 7, 6 * 7 =
  // 42, 5 * 42 = 210, then 840 and 2520.
  pelora_tensor_generate_contiguous_shape(&g, PELORA_DATA_UINT8, 8, dims);
  EXPECT_EQ(g.ndims, 6u);
  EXPECT_EQ(head(g.strides, 6), (Dims{2520, 840, 210, 42, 7, 1}));
  // g still holds the rank 6 result, so the zero stride below shows that the call clears old
  // contents.
  pelora_tensor_generate_contiguous_shape(&g, PELORA_DATA_UINT8, 0, dims);
  EXPECT_EQ(g.ndims, 0u);
  EXPECT_EQ(g.strides[0], 0u);
  EXPECT_EQ(pelora_tensor_is_contiguous(&g), 0);
}

// Each range is first clipped to its axis, and an empty result refuses the whole view: {-5, 10} on
// six columns becomes {0, 6}, while {5, 9} on four rows leaves nothing. Axes without a range stay
// whole. The offset sums begin times stride, so {1, 3}, {1, 2} on {3, 4, 5} starts at 20 + 5 = 25.
TEST_F(Tensor, RoiTable) {
  struct Case {
    const char *what;
    Dims dims;
    Ranges ranges;
    bool made;
    Dims view_dims;
    uint64_t offset;
  };
  const Case cases[] = {
      {"second range empty", {4, 6}, {{1, 3}, {2, 2}}, false, {}, 0},
      {"clipped columns", {4, 6}, {{1, 3}, {-5, 10}}, true, {2, 6}, 6},
      {"two of three axes", {3, 4, 5}, {{1, 3}, {1, 2}}, true, {2, 1, 5}, 25},
      {"last column of each row", {3, 4, 5}, {{0, 3}, {0, 4}, {4, 9}}, true, {3, 4, 1}, 4},
      {"no axes", {3, 4, 5}, {}, true, {3, 4, 5}, 0},
      {"begin beyond the extent", {4, 6}, {{5, 9}}, false, {}, 0},
      {"negative range", {4, 6}, {{-3, -1}}, false, {}, 0},
      {"single element", {2, 3, 4}, {{1, 2}, {2, 3}, {3, 4}}, true, {1, 1, 1}, 23},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TensorPtr parent = numbered<float>(101, c.dims, 0, 1);
    ASSERT_NE(parent, nullptr);
    TensorPtr view = view_of(parent.get(), c.ranges);
    // A refused view must not leave a reference behind, or the parent's buffer would never be
    // released.
    EXPECT_EQ(pelora_buffer_get_ref_cnt(parent->buffer), c.made ? 2 : 1);
    if (!c.made) {
      EXPECT_EQ(view, nullptr);
      continue;
    }
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(head(view->meta.dims, c.dims.size()), c.view_dims);
    // A view keeps the parent's strides and changes only extents and start, which is why a view
    // that cuts columns is not contiguous.
    EXPECT_EQ(head(view->meta.strides, 6), head(parent->meta.strides, 6));
    EXPECT_EQ(element_offset(view.get(), parent.get()), c.offset);
    // The parent is numbered from 0 in steps of 1, so the value at a position equals its offset.
    // This checks the pointer without relying on element_offset.
    EXPECT_EQ(*static_cast<float *>(view->data), static_cast<float>(c.offset));
    EXPECT_EQ(view->buffer, parent->buffer);
  }
}

TEST_F(Tensor, RoiOfARoiAndItsLimits) {
  TensorPtr parent = numbered<float>(101, {4, 6}, 0, 1);
  TensorPtr rows = view_of(parent.get(), {{1, 3}});
  ASSERT_NE(rows, nullptr);
  // Ranges are relative to the view they are applied to. rows starts at 6, and row 0, column 3 of
  // it adds 3, giving 9 in the parent.
  TensorPtr cell = view_of(rows.get(), {{0, 1}, {3, 5}});
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(element_offset(cell.get(), parent.get()), 9u);
  EXPECT_EQ(head(cell->meta.dims, 2), (Dims{1, 2}));
  // Seven pairs, one more than the six axes a shape can have. Each pair is valid by itself, so
  // only the count can cause the refusal.
  const int32_t ranges[14] = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
  EXPECT_EQ(pelora_tensor_roi(parent.get(), 7, ranges), nullptr);
  EXPECT_EQ(pelora_tensor_roi(parent.get(), 1, nullptr), nullptr);
  // The parent, rows and cell hold one reference each; the two refused calls added none.
  EXPECT_EQ(pelora_buffer_get_ref_cnt(parent->buffer), 3);
}

// A copy moves the box common to both tensors, the smaller extent on each axis: {3, 5} into {2, 4}
// takes 1 to 4 and 6 to 9. Each view used here still counts as contiguous, since its cut rows lie
// under outer axes of extent 1 or its rows are whole. CopyRefusals covers the strided ones.
TEST_F(Tensor, CopyTable) {
  struct Case {
    const char *what;
    Dims src_dims;
    Ranges src_view;
    Dims dst_dims;
    Ranges dst_view;
    std::vector<float> dst_after;  // the whole destination parent
  };
  const Case cases[] = {
      {"contiguous into wider rows", {2, 3, 4}, {}, {2, 3, 5}, {},
       {1, 2, 3, 4, -5, 5, 6, 7, 8, -10, 9, 10, 11, 12, -15, 13, 14, 15, 16, -20, 17, 18, 19, 20,
        -25, 21, 22, 23, 24, -30}},
      {"same views of outer extent 1", {2, 6}, {{1, 2}, {0, 2}}, {2, 6}, {{1, 2}, {0, 2}},
       {-1, -2, -3, -4, -5, -6, 7, 8, -9, -10, -11, -12}},
      {"view row into a wider row", {3, 8}, {{2, 3}, {0, 4}}, {1, 6}, {},
       {17, 18, 19, 20, -5, -6}},
      {"wide row into a view row", {1, 6}, {}, {3, 8}, {{2, 3}, {0, 4}},
       {-1,  -2,  -3,  -4,  -5,  -6,  -7,  -8,  -9,  -10, -11, -12,
        -13, -14, -15, -16, 1,   2,   3,   4,   -21, -22, -23, -24}},
      {"3-D view into a fresh tensor", {2, 3, 6}, {{1, 2}, {1, 2}, {0, 4}}, {1, 1, 6}, {},
       {25, 26, 27, 28, -5, -6}},
      {"fresh tensor into a 3-D view", {1, 1, 6}, {}, {2, 3, 6}, {{1, 2}, {1, 2}, {0, 4}},
       {-1,  -2,  -3,  -4,  -5,  -6,  -7,  -8,  -9,  -10, -11, -12,
        -13, -14, -15, -16, -17, -18, -19, -20, -21, -22, -23, -24,
        1,   2,   3,   4,   -29, -30, -31, -32, -33, -34, -35, -36}},
      {"three leading axes", {2, 2, 2, 3}, {}, {2, 2, 3, 4}, {},
       {1,   2,   3,   -4,  4,   5,   6,   -8,  -9,  -10, -11, -12, 7,   8,   9,   -16,
        10,  11,  12,  -20, -21, -22, -23, -24, 13,  14,  15,  -28, 16,  17,  18,  -32,
        -33, -34, -35, -36, 19,  20,  21,  -40, 22,  23,  24,  -44, -45, -46, -47, -48}},
      {"short into long", {5}, {}, {7}, {}, {1, 2, 3, 4, 5, -6, -7}},
      {"larger box into smaller", {3, 5}, {}, {2, 4}, {}, {1, 2, 3, 4, 6, 7, 8, 9}},
      {"row view into a narrower tensor", {3, 6}, {{1, 3}, {0, 6}}, {3, 4}, {},
       {7, 8, 9, 10, 13, 14, 15, 16, -9, -10, -11, -12}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TensorPtr src_parent = numbered<float>(101, c.src_dims, 1, 1);
    // The destination counts down from -1 while the source counts up from 1, so the sign tells
    // moved elements from untouched ones. In {2, 3, 5} the fifth element of the first row must
    // remain -5.
    TensorPtr dst_parent = numbered<float>(101, c.dst_dims, -1, -1);
    ASSERT_TRUE(src_parent && dst_parent);
    // Has to come before view_of, because a view takes its own copy of the name when it is made.
    // The copy then passes that name on to dst but not to dst_parent, which is a separate record.
    snprintf(src_parent->name, sizeof(src_parent->name), "source");
    TensorPtr src = view_of(src_parent.get(), c.src_view);
    TensorPtr dst = view_of(dst_parent.get(), c.dst_view);
    ASSERT_TRUE(src && dst);
    EXPECT_EQ(pelora_tensor_copy(src.get(), dst.get()), 0);
    // Looking at the whole parent and not just the view also catches writes outside the region.
    EXPECT_EQ(elements<float>(dst_parent.get(), count_of(c.dst_dims)), c.dst_after);
    EXPECT_STREQ(dst->name, "source");
    EXPECT_STREQ(dst_parent->name, "numbered");
  }
}

TEST_F(Tensor, CopyRefusals) {
  TensorPtr f234 = numbered<float>(101, {2, 3, 4}, 1, 1);
  TensorPtr f2345 = numbered<float>(101, {2, 3, 4, 5}, 1, 1);
  TensorPtr i234 = numbered<int32_t>(31, {2, 3, 4}, 1, 1);
  // An outer stride of 20 over inner blocks of 12 elements leaves a gap between the two samples.
  TensorPtr strided = numbered<float>(101, {2, 3, 4}, 1, 1, {20, 0, 0});
  // Rank 5 leaves four axes outside the innermost one, one more than in the "three leading axes"
  // case of CopyTable, which does succeed.
  TensorPtr five_a = numbered<float>(101, {2, 2, 2, 2, 3}, 1, 1);
  TensorPtr five_b = numbered<float>(101, {2, 2, 2, 3, 3}, -1, -1);
  struct Case {
    const char *what;
    pelora_tensor_t *src, *dst;
    // A negative level means that the refusal must stay silent.
    int level;
    std::string message;
  };
  const Case cases[] = {
      {"element types differ", f234.get(), i234.get(), PELORA_LOG_ERR,
       "tensor dims num src(3), dst(3), elem_type srd(101) dst(31) no match!\n"},
      {"ranks differ", f2345.get(), f234.get(), PELORA_LOG_ERR,
       "tensor dims num src(4), dst(3), elem_type srd(101) dst(101) no match!\n"},
      {"strided source", strided.get(), f234.get(), PELORA_LOG_WRN,
       "Unsupported src tensor no contiguous!\n"},
      {"strided destination", f234.get(), strided.get(), PELORA_LOG_WRN,
       "Unsupported dst tensor no contiguous!\n"},
      {"four leading axes differ", five_a.get(), five_b.get(), -1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Taken from the buffer and not through the shape, so that the padding of the strided
    // destination is compared as well.
    std::vector<uint8_t> before = pelora::testing::bytes_of(c.dst->buffer);
    snprintf(c.dst->name, sizeof(c.dst->name), "kept");
    LogCapture log;
    EXPECT_EQ(pelora_tensor_copy(c.src, c.dst), -1000);
    if (c.level >= 0) {
      EXPECT_TRUE(log.has(c.level, c.message));
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
    EXPECT_EQ(pelora::testing::bytes_of(c.dst->buffer), before);
    EXPECT_STREQ(c.dst->name, "kept");
  }
  // A duplicate of a strided tensor cannot be filled and is not handed out.
  EXPECT_EQ(pelora_tensor_duplicate(strided.get(), PELORA_MEM_HOST), nullptr);
  // A view reaching past its buffer (a record the interface cannot make) is refused.
  TensorPtr bad = view_of(f234.get(), {});
  // All 24 elements of the buffer are in use, so starting one element later puts the end of the
  // view one float past it. This is refused with -1, whichever side of the copy it is on, and not
  // with the -1000 of unsupported layouts.
  bad->data = static_cast<float *>(bad->data) + 1;
  EXPECT_EQ(pelora_tensor_copy(bad.get(), f234.get()), -1);
  EXPECT_EQ(pelora_tensor_copy(f234.get(), bad.get()), -1);
}

TEST_F(Tensor, DuplicateAndCopyAcrossDevices) {
  TensorPtr host = numbered<float>(101, {2, 3, 4}, 1, 1);
  testdev::State *dev = bind();
  TensorPtr on_dev(pelora_tensor_duplicate(host.get(), PELORA_MEM_DEVICE));
  ASSERT_NE(on_dev, nullptr);
  EXPECT_EQ(pelora_tensor_mem_type(on_dev.get()), PELORA_MEM_DEVICE);
  EXPECT_STREQ(on_dev->name, "numbered");
  auto copies = dev->of(testdev::kMemcpy);
  // Equal contiguous shapes go over as one block of 24 * 4 = 96 bytes and not row by row.
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].kind, PELORA_MEMCPY_HOST_TO_DEVICE);
  EXPECT_EQ(copies[0].size, 96u);
  // From here on no device is bound to the thread. The calls recorded below therefore show that
  // the copy finds the device through the buffer.
  pelora_device_unbind();
  dev->clear();

  // Back to the host, and a box copy into a device tensor of wider rows: one block per row,
  // all performed by the device that owns the destination.
  TensorPtr back(pelora_tensor_duplicate(on_dev.get(), PELORA_MEM_HOST));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(elements<float>(back.get(), 24), elements<float>(host.get(), 24));
  copies = dev->of(testdev::kMemcpy);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].kind, PELORA_MEMCPY_DEVICE_TO_HOST);

  bind();
  pelora_tensor_shape_t wide = shape_of(101, {2, 3, 5});
  TensorPtr dev_wide(pelora_tensor_alloc("wide", &wide, PELORA_MEM_DEVICE));
  pelora_device_unbind();
  dev->clear();
  ASSERT_NE(dev_wide, nullptr);
  EXPECT_EQ(pelora_tensor_copy(host.get(), dev_wide.get()), 0);
  copies = dev->of(testdev::kMemcpy);
  // The wider rows break the box into 2 * 3 = 6 blocks, each of four floats or 16 bytes.
  ASSERT_EQ(copies.size(), 6u);
  for (const auto &c : copies) {
    EXPECT_EQ(c.kind, PELORA_MEMCPY_HOST_TO_DEVICE);
    EXPECT_EQ(c.size, 16u);
  }
  // The last block goes to sample 1, row 2 of strides 15 and 5: 15 + 2 * 5 = 25 elements into the
  // destination.
  EXPECT_EQ(copies[5].dst, static_cast<char *>(dev_wide->data) + 4 * 25);

  // A failing block is reported, the others are still moved.
  dev->fail_slot(testdev::kMemcpy, -77, 2);
  EXPECT_NE(pelora_tensor_copy(host.get(), dev_wide.get()), 0);
  // The record is not cleared between these copies, so the count rises by six each time: 12 here
  // and 18 after the next one.
  EXPECT_EQ(dev->of(testdev::kMemcpy).size(), 12u);
  // Only the first block fails; the five after it succeed, and still the copy failed.
  dev->fail_slot(testdev::kMemcpy, -77, 0, 1);
  // Guards against keeping just the status of the last block, which would hide the early failure
  // behind five successes.
  EXPECT_NE(pelora_tensor_copy(host.get(), dev_wide.get()), 0);
  EXPECT_EQ(dev->of(testdev::kMemcpy).size(), 18u);
  EXPECT_EQ(pelora_tensor_copy(host.get(), dev_wide.get()), 0);  // healed after one failure
  dev->fail_slot(testdev::kMemcpy, 0);
}

// With a single holder the rows are packed inside the existing buffer, so the buffer pointer must
// not change while its size shrinks. Elements are numbered from 0, so packed lists the old
// offsets: strides {20, 5, 1} put the rows at 0, 5, 10, 20, 25 and 30.
TEST_F(Tensor, ContiguousInPlaceTable) {
  struct Case {
    const char *what;
    Dims dims, given, strides;
    uint64_t span;  // elements
    std::vector<float> packed;
  };
  const Case cases[] = {
      {"padded rows", {2, 3}, {5, 0}, {5, 1}, 10, {0, 1, 2, 5, 6, 7}},
      {"padded middle axis", {2, 3, 4}, {20, 5, 0}, {20, 5, 1}, 40,
       {0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13, 20, 21, 22, 23, 25, 26, 27, 28, 30, 31, 32, 33}},
      {"gap between samples", {2, 2, 3}, {18, 0, 0}, {18, 3, 1}, 36,
       {0, 1, 2, 3, 4, 5, 18, 19, 20, 21, 22, 23}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TensorPtr t = numbered<float>(101, c.dims, 0, 1, c.given);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(head(t->meta.strides, c.dims.size()), c.strides);
    ASSERT_EQ(pelora_tensor_capacity(&t->meta), 4 * c.span);
    pelora_buffer_t *buffer = t->buffer;
    EXPECT_EQ(pelora_tensor_contiguous(t.get()), 0);
    EXPECT_EQ(t->buffer, buffer);
    EXPECT_EQ(t->data, pelora_buffer_raw_pointer(buffer));
    EXPECT_EQ(pelora_tensor_is_contiguous(&t->meta), 1);
    pelora_tensor_shape_t packed;
    pelora_tensor_generate_contiguous_shape(&packed, 101, c.dims.size(), c.dims.data());
    EXPECT_EQ(head(t->meta.strides, 6), head(packed.strides, 6));
    EXPECT_EQ(pelora_buffer_size(buffer), 4 * c.packed.size());
    EXPECT_EQ(elements<float>(t.get(), c.packed.size()), c.packed);
    // Already contiguous: nothing changes.
    EXPECT_EQ(pelora_tensor_contiguous(t.get()), 0);
    EXPECT_EQ(elements<float>(t.get(), c.packed.size()), c.packed);
  }
}

TEST_F(Tensor, ContiguousLeavesOtherHoldersAlone) {
  // A region view moves to a buffer of its own; its parent keeps every element.
  TensorPtr parent = numbered<float>(101, {4, 6}, 0, 1);
  const std::vector<float> parent_before = elements<float>(parent.get(), 24);
  // Rows 1 and 2, columns 2 to 4 of six: offsets 8 to 10 and 14 to 16.
  TensorPtr view = view_of(parent.get(), {{1, 3}, {2, 5}});
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(pelora_tensor_contiguous(view.get()), 0);
  EXPECT_NE(view->buffer, parent->buffer);
  // The view gave up its reference when it moved, which leaves the parent as the only holder.
  EXPECT_EQ(pelora_buffer_get_ref_cnt(parent->buffer), 1);
  EXPECT_EQ(elements<float>(view.get(), 6), (std::vector<float>{8, 9, 10, 14, 15, 16}));
  EXPECT_EQ(head(view->meta.strides, 2), (Dims{3, 1}));
  EXPECT_EQ(elements<float>(parent.get(), 24), parent_before);

  // So does a record sharing a strided buffer from its start.
  TensorPtr strided = numbered<float>(101, {2, 3}, 0, 1, {5, 0});
  // Starts where the buffer starts, so the pointer alone does not reveal the sharing. Packing in
  // place would move row 1 from 5 down to 3 under the strided record, which still reads it with
  // stride 5.
  TensorPtr shared = view_of(strided.get(), {});
  EXPECT_EQ(pelora_tensor_contiguous(shared.get()), 0);
  EXPECT_EQ(elements<float>(shared.get(), 6), (std::vector<float>{0, 1, 2, 5, 6, 7}));
  EXPECT_EQ(elements<float>(strided.get(), 10),
            (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(strided->meta.strides[0], 5u);

  // Device tensors are not moved with host memory moves.
  bind();
  pelora_tensor_shape_t s = shape_of(101, {2, 3}, {5, 0});
  TensorPtr on_dev(pelora_tensor_alloc("dev", &s, PELORA_MEM_DEVICE));
  pelora_device_unbind();
  ASSERT_NE(on_dev, nullptr);
  // The refusal must leave the strides as they were, since they still describe the unmoved data.
  EXPECT_EQ(pelora_tensor_contiguous(on_dev.get()), -1000);
  EXPECT_EQ(on_dev->meta.strides[0], 5u);
}

TEST_F(Tensor, ReshapeResizesAndKeepsBytes) {
  TensorPtr t = numbered<float>(101, {2, 3}, 1, 1);
  pelora_tensor_shape_t flat = shape_of(101, {6});
  EXPECT_EQ(pelora_tensor_reshape(t.get(), &flat), 0);
  EXPECT_EQ(t->meta.ndims, 1u);
  EXPECT_EQ(elements<float>(t.get(), 6), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  pelora_tensor_shape_t bigger = shape_of(101, {3, 4});
  EXPECT_EQ(pelora_tensor_reshape(t.get(), &bigger), 0);
  EXPECT_EQ(pelora_buffer_size(t->buffer), 48u);
  EXPECT_EQ(t->data, pelora_buffer_raw_pointer(t->buffer));
  // Growing keeps the first 24 bytes and the added half reads as zero.
  EXPECT_EQ(elements<float>(t.get(), 12),
            (std::vector<float>{1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(head(t->meta.strides, 2), (Dims{4, 1}));
  pelora_tensor_shape_t smaller = shape_of(101, {2});
  EXPECT_EQ(pelora_tensor_reshape(t.get(), &smaller), 0);
  EXPECT_EQ(pelora_buffer_size(t->buffer), 8u);
  // Shrinking lowers only the size; the block of 48 bytes stays allocated.
  EXPECT_EQ(pelora_buffer_capacity(t->buffer), 48u);
}

TEST_F(Tensor, ReshapeOfARegionViewKeepsItsOffset) {
  TensorPtr parent = numbered<float>(101, {4, 6}, 0, 1);
  TensorPtr rows = view_of(parent.get(), {{1, 3}});
  ASSERT_NE(rows, nullptr);
  pelora_tensor_shape_t s = shape_of(101, {3, 4});
  // The new shape needs 12 elements from offset 6 on, so it ends at 18 of the parent's 24 and the
  // block need not move. It is no longer confined to the two rows of the view.
  EXPECT_EQ(pelora_tensor_reshape(rows.get(), &s), 0);
  EXPECT_EQ(element_offset(rows.get(), parent.get()), 6u);
  EXPECT_EQ(elements<float>(rows.get(), 12),
            (std::vector<float>{6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
  // The strides are now 4 and 1: 2 * 4 + 3 = 11 elements after the view's start at 6, hence 17.
  EXPECT_EQ(*static_cast<float *>(pelora_tensor_data_at(rows.get(), 2, 3, 0, 0)), 17.0f);
  EXPECT_EQ(parent->data, pelora_buffer_raw_pointer(parent->buffer));

  // Growing past the block moves it; the view keeps its place in the new block.
  TensorPtr small_parent = numbered<float>(101, {2, 3}, 0, 1);
  TensorPtr second = view_of(small_parent.get(), {{1, 2}});
  // 16 elements starting at offset 3 need 19, more than the 6 in the block. The size must include
  // the 3 elements before the view, and data must be set again from the new block plus 12 bytes.
  pelora_tensor_shape_t large = shape_of(101, {4, 4});
  EXPECT_EQ(pelora_tensor_reshape(second.get(), &large), 0);
  EXPECT_EQ(pelora_buffer_size(second->buffer), 4u * (3 + 16));
  EXPECT_EQ(static_cast<char *>(second->data),
            static_cast<char *>(pelora_buffer_raw_pointer(second->buffer)) + 12);
  std::vector<float> grown = elements<float>(second.get(), 16);
  EXPECT_EQ(std::vector<float>(grown.begin(), grown.begin() + 4),
            (std::vector<float>{3, 4, 5, 0}));
}

TEST_F(Tensor, FailedReshapeKeepsTheShape) {
  TensorPtr t = numbered<float>(101, {2, 3}, 1, 1);
  testdev::State *dev = bind();
  pelora_tensor_shape_t s = shape_of(101, {2, 3});
  TensorPtr on_dev(pelora_tensor_alloc("dev", &s, PELORA_MEM_DEVICE));
  pelora_device_unbind();
  ASSERT_NE(on_dev, nullptr);
  // Armed only after the tensor exists, so that the allocation for the 16384 bytes of the new
  // shape is what fails.
  dev->fail_slot(testdev::kCalloc, 1);
  pelora_tensor_shape_t large = shape_of(101, {64, 64});
  EXPECT_NE(pelora_tensor_reshape(on_dev.get(), &large), 0);
  dev->fail_slot(testdev::kCalloc, 0);
  // The record may take the new shape only once the storage is there; otherwise it would describe
  // 16384 bytes over a buffer of 24.
  EXPECT_EQ(on_dev->meta.dims[0], 2u);
  EXPECT_EQ(pelora_tensor_capacity(&on_dev->meta), 24u);
}

TEST_F(Tensor, ResetTable) {
  // Reset takes one byte and repeats it, so an element of four bytes filled with 0x5A reads as
  // this value. It cannot be confused with the numbers of the untouched elements, which stay below
  // 120.
  constexpr uint32_t S = 0x5A5A5A5A;
  struct Case {
    const char *what;
    Dims dims;
    Ranges view;
    std::vector<uint32_t> after;
  };
  const Case cases[] = {
      {"whole tensor", {3, 4}, {}, {S, S, S, S, S, S, S, S, S, S, S, S}},
      {"columns of every row", {4, 6}, {{0, 4}, {2, 4}},
       {0, 1, S, S, 4, 5, 6, 7, S, S, 10, 11, 12, 13, S, S, 16, 17, 18, 19, S, S, 22, 23}},
      {"outer extent 1 with a larger stride", {2, 6}, {{1, 2}, {0, 2}},
       {0, 1, 2, 3, 4, 5, S, S, 8, 9, 10, 11}},
      {"two leading axes", {3, 4, 5}, {{0, 3}, {1, 3}, {1, 4}},
       {0,  1,  2,  3,  4,  5,  S,  S,  S,  9,  10, S,  S,  S,  14, 15, 16, 17, 18, 19,
        20, 21, 22, 23, 24, 25, S,  S,  S,  29, 30, S,  S,  S,  34, 35, 36, 37, 38, 39,
        40, 41, 42, 43, 44, 45, S,  S,  S,  49, 50, S,  S,  S,  54, 55, 56, 57, 58, 59}},
      {"three leading axes", {2, 3, 4, 5}, {{0, 2}, {0, 3}, {0, 4}, {1, 3}},
       {0,  S,  S,  3,  4,  5,  S,  S,  8,  9,  10, S,  S,  13, 14, 15, S,  S,  18, 19,
        20, S,  S,  23, 24, 25, S,  S,  28, 29, 30, S,  S,  33, 34, 35, S,  S,  38, 39,
        40, S,  S,  43, 44, 45, S,  S,  48, 49, 50, S,  S,  53, 54, 55, S,  S,  58, 59,
        60, S,  S,  63, 64, 65, S,  S,  68, 69, 70, S,  S,  73, 74, 75, S,  S,  78, 79,
        80, S,  S,  83, 84, 85, S,  S,  88, 89, 90, S,  S,  93, 94, 95, S,  S,  98, 99,
        100, S, S,  103, 104, 105, S, S, 108, 109, 110, S, S, 113, 114, 115, S, S, 118, 119}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TensorPtr parent = numbered<uint32_t>(PELORA_DATA_UINT32, c.dims, 0, 1);
    TensorPtr view = view_of(parent.get(), c.view);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(pelora_tensor_reset(view.get(), 0x5A), 0);
    // Compares the parent, so a fill that runs on into the columns next to the view is noticed.
    EXPECT_EQ(elements<uint32_t>(parent.get(), count_of(c.dims)), c.after);
  }
  // Four strided leading axes are not filled.
  TensorPtr five = numbered<uint32_t>(PELORA_DATA_UINT32, {2, 2, 2, 2, 3}, 0, 1);
  // Cutting the last axis from 3 to 2 leaves a gap after each pair, so none of the four outer axes
  // can be merged into one longer block.
  TensorPtr cut = view_of(five.get(), {{0, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 2}});
  EXPECT_EQ(pelora_tensor_reset(cut.get(), 0x5A), -1000);
  EXPECT_EQ(elements<uint32_t>(five.get(), 48)[47], 47u);
}

TEST_F(Tensor, ResetUsesTheBufferDevice) {
  testdev::State *dev = bind();
  pelora_tensor_shape_t s = shape_of(PELORA_DATA_UINT16, {3, 4});
  TensorPtr t(pelora_tensor_alloc("dev", &s, PELORA_MEM_DEVICE));
  pelora_device_unbind();
  ASSERT_NE(t, nullptr);
  dev->clear();
  // The device is already unbound, so the fill has to reach it through the tensor's buffer. A
  // contiguous tensor takes one call over 3 * 4 * 2 = 24 bytes.
  EXPECT_EQ(pelora_tensor_reset(t.get(), 7), 0);
  auto sets = dev->of(testdev::kMemset);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].size, 24u);
  EXPECT_EQ(sets[0].dst, t->data);

  TensorPtr cols = view_of(t.get(), {{0, 3}, {1, 3}});
  dev->clear();
  dev->fail_slot(testdev::kMemset, -9, 1);
  // The caller gets -4 and not the device's own -9. The three recorded calls below show that the
  // remaining rows are still attempted after a failure.
  EXPECT_EQ(pelora_tensor_reset(cols.get(), 7), -4);
  dev->fail_slot(testdev::kMemset, 0);
  sets = dev->of(testdev::kMemset);
  ASSERT_EQ(sets.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sets[i].size, 4u);
    // Each row holds four elements of two bytes and the view starts at column 1, so the fills
    // begin at bytes 2, 10 and 18.
    EXPECT_EQ(sets[i].dst, static_cast<char *>(t->data) + 2 * (4 * i + 1));
  }
}

}  // namespace
