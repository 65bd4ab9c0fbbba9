/*
 * Exercises the layers that tensors are built from: datatype codes, shapes, tensors and the memory
 * blocks behind them. Sizes flow upwards, from the bytes per element through the overflow-checked
 * byte count of a shape to the amount reserved in a block. Blocks are reference counted and can be
 * shared between tensors, so the tests follow the count as well as the contents. Failed operations
 * must leave their object as it was, and several tests read standard error because the text of a
 * failed check is part of what callers see.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "loom.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(LoomDatatype, TableNamesAndSizes) {
  // Code 14 has a name but size 0, so a size of 0 does not prove that a code is unknown.
  const struct {
    int32_t code;
    const char *name;
    size_t bytes;
  } rows[] = {{0, "UNKNOWN", 0}, {1, "INT8", 1},     {2, "INT16", 2},    {3, "INT32", 4},
              {4, "INT64", 8},   {5, "UINT8", 1},    {6, "UINT16", 2},   {7, "UINT32", 4},
              {8, "UINT64", 8},  {9, "FLOAT16", 2},  {10, "FLOAT32", 4}, {11, "FLOAT64", 8},
              {12, "STR", 8},    {13, "PTR", 8},     {14, "CPTR", 0},    {15, "BOOL", 1}};
  for (const auto &r : rows) {
    EXPECT_STREQ(r.name, datatype_name(r.code));
    EXPECT_EQ(r.bytes, datatype_sizeof(r.code)) << r.name;
  }
  // One code below the table, the first one past its end and one far outside: the lookups must
  // check both bounds before indexing.
  for (int32_t code : {-1, 16, 1000}) {
    EXPECT_EQ(nullptr, datatype_name(code));
    EXPECT_EQ(0u, datatype_sizeof(code));
  }
}

// The match asks whether a table name is a prefix of the text, not the reverse. Text that matches
// no name, and a null pointer, give code 0.
TEST(LoomDatatype, FromNameIsTheFirstPrefixMatch) {
  EXPECT_EQ(10, datatype_from_name("FLOAT32"));
  EXPECT_EQ(2, datatype_from_name("INT16"));
  EXPECT_EQ(1, datatype_from_name("INT8"));
  // "INT8" is a prefix of "INT80"; the codes are scanned in order.
  EXPECT_EQ(1, datatype_from_name("INT80"));
  EXPECT_EQ(0, datatype_from_name("DOUBLE"));
  EXPECT_EQ(0, datatype_from_name(nullptr));
  EXPECT_EQ(0, datatype_from_name(""));
}

// Everything not set here is zero, including both axis fields, so two shapes built from the same
// extents compare equal. Nothing checks the number of extents, which must fit the dim array.
shape_t make_shape(std::vector<uint32_t> dims) {
  shape_t s = {};
  s.dim_size = static_cast<int32_t>(dims.size());
  for (size_t i = 0; i < dims.size(); ++i) s.dim[i] = dims[i];
  return s;
}

TEST(LoomShape, Counts) {
  shape_t s = make_shape({2, 3, 4});
  EXPECT_EQ(24u, shape_count(&s));
  EXPECT_EQ(12u, shape_count_from(&s, 1));
  // A start equal to dim_size leaves an empty product, which is 1. One axis further is refused
  // with a message and gives 0.
  EXPECT_EQ(1u, shape_count_from(&s, 3));  // start == dim_size
  shape_t empty = make_shape({});
  EXPECT_EQ(0u, shape_count(&empty));  // no axes: nothing, not one element
  CaptureStderr();
  EXPECT_EQ(0u, shape_count_from(&s, 4));
  EXPECT_NE(std::string::npos,
            GetCapturedStderr().find("\tCheck failed: ((shape->dim_size) >= (start_axis))\n"));
}

TEST(LoomShape, BytesRefusesOverflow) {
  uint64_t bytes = 0;
  shape_t s = make_shape({2, 3});
  ASSERT_TRUE(shape_bytes(&s, LOOM_DT_FLOAT64, &bytes));
  EXPECT_EQ(48u, bytes);
  // 2^32-1 to the fourth passes 64 bits.
  shape_t huge = make_shape({0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu});
  EXPECT_FALSE(shape_bytes(&huge, LOOM_DT_INT8, &bytes));
  // Exact fit: 2^63 one-byte elements; two-byte ones pass 64 bits.
  shape_t edge = make_shape({0x80000000u, 0x40000000u, 2, 2});
  // The factors are 2^31 * 2^30 * 2 * 2 = 2^63. Two bytes each would make 2^64, which wraps to 0
  // in 64 bits, so the overflow has to be detected and not just computed.
  EXPECT_TRUE(shape_bytes(&edge, LOOM_DT_INT8, &bytes));
  EXPECT_EQ(uint64_t{1} << 63, bytes);
  EXPECT_FALSE(shape_bytes(&edge, LOOM_DT_INT16, &bytes));
}

TEST(LoomShape, Equal) {
  shape_t a = make_shape({1, 2}), b = make_shape({1, 2});
  a.dim[5] = 9;  // beyond dim_size: not compared
  EXPECT_TRUE(shape_equal(&a, &b));
  // The axis roles belong to the comparison, so equal extents alone do not make two shapes equal.
  b.channel_axis = 1;
  EXPECT_FALSE(shape_equal(&a, &b));
  b = make_shape({1, 3});
  EXPECT_FALSE(shape_equal(&a, &b));
}

struct tensor_deleter {
  void operator()(tensor_t *t) const { tensor_free(t); }
};
using tensor_ptr = std::unique_ptr<tensor_t, tensor_deleter>;

// Writes the extents directly and reserves the storage itself, because tensor_reshape allocates
// nothing for a tensor whose extents are still 0. The tensor starts with a block of exactly the
// size its shape needs.
tensor_ptr float_tensor(std::vector<uint32_t> dims) {
  tensor_ptr t(tensor_new(&cpu_mem_tp, LOOM_DT_FLOAT32));
  t->shape.dim_size = static_cast<int32_t>(dims.size());
  for (size_t i = 0; i < dims.size(); ++i) t->shape.dim[i] = dims[i];
  uint64_t bytes = 0;
  shape_bytes(&t->shape, t->dtype, &bytes);
  EXPECT_TRUE(t->mem->tp->reserve(t->mem, bytes));
  return t;
}

TEST(LoomTensor, NewIsZeroFilledFourAxes) {
  tensor_ptr t(tensor_new(&cpu_mem_tp, LOOM_DT_INT8));
  ASSERT_TRUE(t);
  EXPECT_EQ(nullptr, t->name);
  EXPECT_EQ(LOOM_DT_INT8, t->dtype);
  // A new tensor has four axes with extent 0, batch first and channel second, and a memory block
  // that holds no bytes yet.
  EXPECT_EQ(4, t->shape.dim_size);
  EXPECT_EQ(0, t->shape.batch_axis);
  EXPECT_EQ(1, t->shape.channel_axis);
  for (uint32_t d : t->shape.dim) EXPECT_EQ(0u, d);
  EXPECT_EQ(0, t->has_transform);
  EXPECT_EQ(1, t->mem->refcount);
  EXPECT_EQ(&cpu_mem_tp, t->mem->tp);
  EXPECT_EQ(0u, t->mem->size);
  EXPECT_EQ(nullptr, tensor_transform(t.get()));
}

TEST(LoomTensor, Reshape) {
  // In a target shape, 0 keeps the old extent at that position and a single -1 takes what is left:
  // {2, 3, 4, 5} to {0, -1} keeps 2 and folds 120 / 2 = 60. A 0 needs an old axis at its position.
  // The known extents must have a nonzero product that divides the element count, so 7 elements
  // cannot become {2, -1}.
  struct row {
    const char *what;
    std::vector<uint32_t> from;
    std::vector<int32_t> to;
    bool ok;
    std::vector<uint32_t> expect;
    const char *message;  // part of standard error
  } rows[] = {
      {"0 keeps, -1 folds", {2, 3, 4, 5}, {0, -1}, true, {2, 60}, ""},
      {"plain", {2, 3}, {3, 2}, true, {3, 2}, ""},
      {"infer first", {2, 3, 4}, {-1, 4}, true, {6, 4}, ""},
      {"two -1", {2, 3}, {-1, -1}, false, {2, 3},
       "Tensor reshape failed, cannot specify -1 more than once\n"},
      {"0 past the axes", {6}, {1, 0}, false, {6},
       "\tCheck failed: ((i) < (tensor->shape.dim_size))\n"},
      {"-1 does not divide", {7}, {2, -1}, false, {7}, "\tCheck failed: ((0) == (sz % szz))\n"},
      {"-1 beside a zero product", {0, 3}, {0, -1}, false, {0, 3},
       "\tCheck failed: ((0) != (szz))\n"},
      {"nine axes", {2}, {1, 1, 1, 1, 1, 1, 1, 1, 2}, false, {2},
       "\tCheck failed: ((count) <= (8))\n"},
      {"eight axes (exact fit)", {2}, {1, 1, 1, 1, 1, 1, 1, 2}, true, {1, 1, 1, 1, 1, 1, 1, 2}, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    tensor_ptr t = float_tensor(r.from);
    const shape_t before = t->shape;
    CaptureStderr();
    EXPECT_EQ(r.ok, tensor_reshape(t.get(), static_cast<uint32_t>(r.to.size()), r.to.data()));
    const std::string err = GetCapturedStderr();
    // An empty message is found in any text, so for the rows that succeed this line does not
    // require standard error to be empty.
    EXPECT_NE(std::string::npos, err.find(r.message)) << err;
    shape_t expect = before;
    expect.dim_size = static_cast<int32_t>(r.expect.size());
    std::memset(expect.dim, 0, sizeof(expect.dim));
    for (size_t i = 0; i < r.expect.size(); ++i) expect.dim[i] = r.expect[i];
    // A refused reshape must not leave a half-written shape, so the copy taken before the call is
    // what is expected.
    if (!r.ok) expect = before;
    EXPECT_TRUE(shape_equal(&expect, &t->shape));
  }
}

TEST(LoomTensor, ReshapeAxesPastTheNewCount) {
  tensor_ptr t = float_tensor({1, 2, 3, 4});
  t->shape.batch_axis = 0;
  t->shape.channel_axis = 3;
  CaptureStderr();
  // The channel axis is compared with the new count by "greater than". With three axes 3 > 3 is
  // false and the value stays, and with two axes 3 > 2 is true and it becomes -1.
  const int32_t three[] = {1, 2, 12};
  ASSERT_TRUE(tensor_reshape(t.get(), 3, three));
  EXPECT_EQ("", GetCapturedStderr());  // channel_axis equal to the count stays
  EXPECT_EQ(3, t->shape.channel_axis);
  CaptureStderr();
  const int32_t two[] = {2, 12};
  ASSERT_TRUE(tensor_reshape(t.get(), 2, two));
  EXPECT_EQ("[Warning]:\tchannel_axis greater than dim_size, set -1\n", GetCapturedStderr());
  EXPECT_EQ(-1, t->shape.channel_axis);
  EXPECT_EQ(0, t->shape.batch_axis);
  t->shape.batch_axis = 5;
  CaptureStderr();
  ASSERT_TRUE(tensor_reshape(t.get(), 2, two));
  EXPECT_EQ("[Warning]:\tbatch_axis greater than dim_size, set -1\n", GetCapturedStderr());
  EXPECT_EQ(-1, t->shape.batch_axis);
}

TEST(LoomTensor, ReshapeGrowsStorageOnlyFromElements) {
  tensor_ptr fresh(tensor_new(&cpu_mem_tp, LOOM_DT_FLOAT32));
  const int32_t big[] = {100, 100};
  ASSERT_TRUE(tensor_reshape(fresh.get(), 2, big));
  EXPECT_EQ(0u, fresh->mem->size);  // all extents were 0: nothing allocated

  tensor_ptr t = float_tensor({2, 3});
  // The sizes are 2 * 3 * 4 = 24 bytes, then 4 * 3 * 4 = 48 after growing. Note that a reshape may
  // change the number of elements when no -1 is given.
  ASSERT_EQ(24u, t->mem->size);
  const int32_t grown[] = {4, 3};
  ASSERT_TRUE(tensor_reshape(t.get(), 2, grown));
  EXPECT_EQ(48u, t->mem->size);
  const int32_t shrunk[] = {1, 3};
  ASSERT_TRUE(tensor_reshape(t.get(), 2, shrunk));
  EXPECT_EQ(48u, t->mem->size);  // never shrinks

  tensor_ptr untyped(tensor_new(&cpu_mem_tp, LOOM_DT_UNKNOWN));
  untyped->shape.dim_size = 1;
  untyped->shape.dim[0] = 2;
  ASSERT_TRUE(tensor_reshape(untyped.get(), 2, grown));
  // An unknown dtype has size 0, so the larger element count asks for no bytes and nothing is
  // reserved.
  EXPECT_EQ(0u, untyped->mem->size);
}

TEST(LoomTensor, SharedMemoryLivesUntilTheLastTensor) {
  tensor_ptr a = float_tensor({4});
  tensor_t *b = tensor_new(&cpu_mem_tp, LOOM_DT_FLOAT32);
  static_cast<float *>(tensor_host_data(a.get()))[3] = 7.0f;
  // The second tensor gives up its own block and refers to the first one's, which now has two
  // holders.
  tensor_share_mem(a.get(), b);
  EXPECT_EQ(a->mem, b->mem);
  EXPECT_EQ(2, a->mem->refcount);
  tensor_share_mem(a.get(), b);  // already shared: no second reference
  EXPECT_EQ(2, a->mem->refcount);
  // A null on either side is accepted and changes nothing.
  tensor_share_mem(a.get(), nullptr);
  tensor_share_mem(nullptr, b);
  // Freeing the tensor that first held the block only lowers the count to 1, so the value written
  // through it can still be read through the other tensor.
  a.reset();
  EXPECT_EQ(1, b->mem->refcount);
  EXPECT_EQ(7.0f, static_cast<float *>(tensor_host_data(b))[3]);
  // This tensor is a plain pointer, so it has to be freed by hand. It holds the last reference to
  // the block.
  tensor_free(b);
}

TEST(LoomTensor, NamesAreCopies) {
  tensor_ptr t(tensor_new(&cpu_mem_tp, LOOM_DT_INT32));
  char name[] = "first";
  ASSERT_TRUE(tensor_set_name(t.get(), name));
  name[0] = 'x';
  EXPECT_STREQ("first", t->name);
  ASSERT_TRUE(tensor_set_name(t.get(), "second"));
  EXPECT_STREQ("second", t->name);
  // Passing null removes the name, so the field goes back to the state of a new tensor.
  ASSERT_TRUE(tensor_set_name(t.get(), nullptr));
  EXPECT_EQ(nullptr, t->name);
}

TEST(LoomTensor, ReleaseKeepsTheRecord) {
  // The record lives on the stack, so only its contents may be released. tensor_release clears
  // both pointers and leaves the record usable, whereas tensor_free is for tensors made by
  // tensor_new.
  tensor_t held = {};
  held.mem = mem_new(&cpu_mem_tp);
  ASSERT_TRUE(tensor_set_name(&held, "inner"));
  tensor_release(&held);
  EXPECT_EQ(nullptr, held.mem);
  EXPECT_EQ(nullptr, held.name);
}

TEST(LoomTensor, TransformRecordFollowsTheTensor) {
  tensor_ptr t(tensor_new_with_transform(&cpu_mem_tp, LOOM_DT_UINT8));
  ASSERT_TRUE(t);
  EXPECT_EQ(1, t->has_transform);
  input_transform_t *block = tensor_transform(t.get());
  ASSERT_NE(nullptr, block);
  // The transform block lies directly behind the tensor record, so it is reached by address
  // arithmetic. Code that copies only sizeof(tensor_t) bytes would lose it.
  EXPECT_EQ(reinterpret_cast<char *>(t.get()) + sizeof(tensor_t),
            reinterpret_cast<char *>(block));
  EXPECT_EQ(0u, block->mode);
  EXPECT_EQ(nullptr, block->images);
}

TEST(LoomMem, CpuReserveGrowsExactlyAndKeepsContents) {
  mem_t *m = mem_new(&cpu_mem_tp);
  ASSERT_TRUE(cpu_mem_tp.reserve(m, 8));
  std::memcpy(m->data, "abcdefgh", 8);
  ASSERT_TRUE(cpu_mem_tp.reserve(m, 4));  // already large enough
  EXPECT_EQ(8u, cpu_mem_tp.size(m));
  ASSERT_TRUE(cpu_mem_tp.reserve(m, 1000));
  // The block grows to exactly the requested 1000 bytes with no rounding, and the first 8 bytes
  // survive the move.
  EXPECT_EQ(1000u, m->size);
  EXPECT_EQ(0, std::memcmp(cpu_mem_tp.host_data(m), "abcdefgh", 8));
  EXPECT_EQ(cpu_mem_tp.data(m), cpu_mem_tp.host_data(m));
  // An impossible size fails and leaves the block as it was.
  EXPECT_FALSE(cpu_mem_tp.reserve(m, UINT64_MAX));
  EXPECT_EQ(1000u, m->size);
  EXPECT_EQ(0, std::memcmp(m->data, "abcdefgh", 8));
  // Releasing frees the bytes and resets size and pointer but keeps the record, which mem_drop
  // then gives back.
  cpu_mem_tp.release(m);
  EXPECT_EQ(0u, m->size);
  EXPECT_EQ(nullptr, m->data);
  mem_drop(m);
}

TEST(LoomMem, WrappedMemoryIsNotFreed) {
  char storage[16] = "caller's";
  mem_t *m = mem_wrap(storage, sizeof(storage));
  ASSERT_TRUE(m);
  // Wrapped memory starts with no holder, unlike the block of a new tensor, which starts at 1. It
  // must be retained once before the drop that ends it.
  EXPECT_EQ(0, m->refcount);
  EXPECT_STREQ("cpu_mem", m->tp->name);
  EXPECT_EQ(storage, m->tp->data(m));
  EXPECT_EQ(16u, m->tp->size(m));
  // The wrapper carries the name "cpu_mem" but not the function table cpu_mem_tp, since it has no
  // host_data function. mem_host_data has to notice the null entry and return null instead of
  // calling it.
  EXPECT_EQ(nullptr, m->tp->host_data);
  EXPECT_EQ(nullptr, mem_host_data(m));
  mem_retain(m);
  mem_drop(m);  // frees only the record; ASan would see a free of the stack array
  EXPECT_STREQ("caller's", storage);
}

}  // namespace
