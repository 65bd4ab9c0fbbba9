// The conventions every operator shares: the element-count limit of the forwards, preparing
// again, ops deleted before they were prepared, and tensors of no axes.
#include <gtest/gtest.h>

#include "default_fixture.h"
#include "op/default_module.h"
#include "op/op_common.h"

namespace {

using namespace loom_default_test;

shape_t shape_of(std::vector<uint32_t> dims) {
  shape_t s = {};
  s.dim_size = int32_t(dims.size());
  for (size_t i = 0; i < dims.size(); ++i) s.dim[i] = dims[i];
  return s;
}

TEST(DefaultCommon, ElementCountLimit) {
  const struct {
    const char *what;
    std::vector<uint32_t> dims;
    bool fits;
    uint64_t count;
  } rows[] = {
      {"exact fit", {2147483647}, true, 2147483647},
      {"one past", {2147483648u}, false, 0},
      {"a product below the limit", {32768, 65535}, true, 2147450880ull},
      {"a product just past it", {46341, 46341}, false, 0},
      {"2^31 as a product", {65536, 32768}, false, 0},
      {"a product past 64 bits", {4294967295u, 4294967295u, 4294967295u}, false, 0},
      {"a zero after a huge product", {65536, 65536, 0}, true, 0},
      {"no axes", {}, true, 0},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    const shape_t s = shape_of(r.dims);
    uint64_t n = 99;
    EXPECT_EQ(r.fits, default_count(&s, &n));
    if (r.fits) {
      EXPECT_EQ(r.count, n);
    }
  }
}

TEST(DefaultCommon, PrepareAgainDeleteUnpreparedAndNoAxes) {
  default_env env;
  tensor_t *in[2] = {tensor_new(&cpu_mem_tp, LOOM_DT_FLOAT32),
                     tensor_new(&cpu_mem_tp, LOOM_DT_FLOAT32)};
  in[0]->shape = shape_of({2, 3});
  in[1]->shape = shape_of({2, 3});
  // Preparing twice keeps the forward; the second reserve finds the room there.
  op_t *op = op_create(env.ws, 0x10c, 2, in);
  ASSERT_TRUE(op && op_config(op) && op_prepare(op));
  bool (*forward)(op_t *) = op->forward;
  void *data = tensor_host_data(&op->output_tensors[0]);
  ASSERT_TRUE(op_prepare(op));
  EXPECT_EQ(forward, op->forward);
  EXPECT_EQ(data, tensor_host_data(&op->output_tensors[0]));
  op_delete(op);
  // Never configured or prepared: delete releases the head's parts and the record.
  for (uint64_t typecode : {0x1, 0x10c, 0x10d, 0x110, 0x137})
    op_delete(op_create(env.ws, typecode, 2, in));
  // Inputs of no axes hold no elements: eltwise reserves nothing and writes nothing.
  in[0]->shape = shape_of({});
  in[1]->shape = shape_of({});
  op = op_create(env.ws, 0x10c, 2, in);
  ASSERT_TRUE(op && op_config(op) && op_prepare(op));
  EXPECT_TRUE(op->forward(op));
  EXPECT_EQ(0u, op->output_tensors[0].mem->size);
  op_delete(op);
  // An input of unknown element type gets no reservation (and input 0 is then refused).
  tensor_t *unknown = tensor_new(&cpu_mem_tp, LOOM_DT_UNKNOWN);
  unknown->shape = shape_of({4});
  tensor_t *pair[2] = {unknown, in[1]};
  in[1]->shape = shape_of({4});
  op = op_create(env.ws, 0x10c, 2, pair);
  ASSERT_TRUE(op && op_config(op));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(op_prepare(op));
  EXPECT_EQ("(0)", first_check(testing::internal::GetCapturedStderr()));
  EXPECT_EQ(0u, unknown->mem->size);
  op_delete(op);
  tensor_free(unknown);
  tensor_free(in[0]);
  tensor_free(in[1]);
}

}  // namespace
