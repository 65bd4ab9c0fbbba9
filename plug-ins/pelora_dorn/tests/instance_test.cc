// The network instance through the operations table: handed-out shapes, refused element types,
// reshape ranks and extents, prepare twice, forward before prepare, properties, tensor views,
// and a failed shape inference that restores the last valid shapes.
#include <cmath>
#include <cstring>

#include "dorn_fixture.h"
#include "graph_tool.h"
#include "testing/log_capture.h"

namespace dorn_test {
namespace {

constexpr int kInternal = PELORA_E_PLUGIN_INTERNAL;
constexpr char kDefault[] = R"({"workspaces": {"default": {}}})";

// A graph of one tanh over an input "x" of the given dtype and extents, output "y".
std::string tanh_graph(const char *dims, const char *dtype = "FLOAT32") {
  // dims goes in unquoted, so it must be JSON array text such as "[2, 3]"; dtype is placed inside
  // quotes.
  return std::string(R"({"inputs": [{"name": "x", "dtype": ")") + dtype + R"(", "dims": )" + dims +
         R"(}], "ops": [{"typecode": "0x113", "inputs": ["x"], "outputs": ["t"]}],
         "outputs": [{"tensor": "t", "name": "y"}]})";
}

// Drives networks directly through the operations table, with no model package behind them. Each
// network put in nets_ belongs to the fixture, so a test must not destroy it itself.
class Instance : public DornTest {
 protected:
  void *make(const std::string &description) {
    // These bytes die when make returns while the network lives on, so the tests count on a
    // network that no longer needs the caller's buffer after creation.
    const std::vector<uint8_t> g = graph_file(description);
    void *net = create_from_buffer()(nullptr, g.data(), g.size(), kDefault);
    EXPECT_NE(net, nullptr);
    if (net) nets_.push_back(net);
    return net;
  }
  void TearDown() override {
    // Networks are destroyed before the base class shuts the environment down; the table used here
    // comes from the plug-in registered in that environment.
    for (void *net : nets_) ops()->destroy(net);
    DornTest::TearDown();
  }
  const pelora_nn_ops_t *ops() { return dorn_ops(); }
  static pelora_tensor_shape_t shape_of(std::vector<uint64_t> dims) {
    pelora_tensor_shape_t s;
    pelora_tensor_generate_contiguous_shape(&s, PELORA_DATA_FLOAT32, dims.size(), dims.data());
    return s;
  }
  std::vector<uint64_t> dims_of(void *net, const char *name) {
    // Zeroed so that a failed query that writes nothing yields an empty list, not stray extents.
    pelora_tensor_shape_t s{};
    EXPECT_EQ(ops()->tensor_info(net, name, &s), 0);
    return std::vector<uint64_t>(s.dims, s.dims + s.ndims);
  }
  std::vector<void *> nets_;
};

TEST_F(Instance, TensorInfoHandsOutFourAxesAtLeast) {
  void *net = make(tanh_graph("[1, 1000]"));
  ASSERT_NE(net, nullptr);
  pelora_tensor_shape_t s{};
  ASSERT_EQ(ops()->tensor_info(net, "x", &s), 0);
  EXPECT_EQ(s.elem_type, 101);
  EXPECT_EQ(s.ndims, 4u);
  EXPECT_EQ(std::vector<uint64_t>(s.dims, s.dims + 4), (std::vector<uint64_t>{1, 1000, 1, 1}));
  // Strides count elements, not bytes: the last axis steps by 1, the padded axes keep that 1, and
  // the first steps over 1000 * 1 * 1 elements.
  EXPECT_EQ(std::vector<uint64_t>(s.strides, s.strides + 4),
            (std::vector<uint64_t>{1000, 1, 1, 1}));
  // Five axes stay five; outputs are known only after prepare.
  void *five = make(tanh_graph("[1, 2, 3, 4, 5]"));
  EXPECT_EQ(dims_of(five, "x"), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(ops()->tensor_info(five, "y", &s), kInternal);
  ASSERT_EQ(ops()->prepare(five), 0);
  EXPECT_EQ(dims_of(five, "y"), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
}

// Covers an input with an element type the front end cannot express, one with seven axes, and
// names the graph does not have, including the empty and the null name.
TEST_F(Instance, NamesAndTypesWithoutACounterpartAreRefused) {
  const std::vector<uint8_t> g = graph_file(
      R"({"inputs": [{"name": "m", "dtype": "BOOL", "dims": [2, 2]},
                     {"name": "w", "dtype": "FLOAT32", "dims": [1, 1, 1, 1, 1, 1, 2]}]})");
  void *net = create_from_buffer()(nullptr, g.data(), g.size(), kDefault);
  ASSERT_NE(net, nullptr);
  nets_.push_back(net);
  // Prepared first, so the refusals below cannot be put down to missing storage, which also makes
  // get_tensor fail.
  ASSERT_EQ(ops()->prepare(net), 0);
  pelora_tensor_shape_t s{};
  pelora_tensor_t *t = nullptr;
  for (const char *name : {"m", "w", "nothing", "", static_cast<const char *>(nullptr)}) {
    SCOPED_TRACE(name ? name : "(null)");
    EXPECT_EQ(ops()->tensor_info(net, name, &s), kInternal);
    EXPECT_EQ(ops()->get_tensor(net, name, &t), kInternal);
    // t is shared by all the rounds and must stay null: a refused call hands out no view that
    // would need freeing.
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(ops()->reshape(net, name, nullptr), kInternal);
  }
}

TEST_F(Instance, ReshapeRanksAndExtents) {
  struct Case {
    std::vector<uint64_t> to;
    int status;
    std::vector<uint64_t> dims;  // x after the call
    bool prepared;               // still prepared
  };
  // The graph's x has four axes. A fifth extent of 1 adds no elements and is dropped; a fifth of 2
  // would double them and is refused, as is a shape with only three. Refused and unchanged shapes
  // leave the network prepared, while a real change clears that state.
  const Case cases[] = {
      {{1, 3, 224, 224}, 0, {1, 3, 224, 224}, true},
      {{1, 3, 224, 224, 1}, 0, {1, 3, 224, 224}, true},
      {{1, 3, 224, 224, 2}, kInternal, {1, 3, 224, 224}, true},
      {{1, 3, 224}, kInternal, {1, 3, 224, 224}, true},
      // Every adapter of this build sets flag_b: every extent may change.
      {{8, 3, 112, 112}, 0, {8, 3, 112, 112}, false},
  };
  for (const Case &c : cases) {
    // A new network for each case keeps an accepted reshape from becoming the next case's starting
    // shape.
    void *net = make(tanh_graph("[1, 3, 224, 224]"));
    ASSERT_NE(net, nullptr);
    ASSERT_EQ(ops()->prepare(net), 0);
    const pelora_tensor_shape_t s = shape_of(c.to);
    EXPECT_EQ(ops()->reshape(net, "x", &s), c.status);
    EXPECT_EQ(dims_of(net, "x"), c.dims);
    pelora_nn_properties_t p{};
    EXPECT_EQ(ops()->get_properties(net, &p), 0);
    EXPECT_EQ(p.prepared, c.prepared ? 1 : 0);
    if (!c.prepared) {
      // The batch follows the first extent as soon as the reshape is accepted, here 8, without
      // waiting for a prepare.
      EXPECT_EQ(p.batch, static_cast<int32_t>(c.to[0]));
    }
  }
  // A rank past the record's six axes is refused before any extent is read.
  void *net = make(tanh_graph("[1, 3, 224, 224]"));
  ASSERT_NE(net, nullptr);
  // Only the rank is altered on an otherwise acceptable shape, so the rank alone can cause the
  // refusal.
  pelora_tensor_shape_t seven = shape_of({1, 3, 224, 224});
  seven.ndims = 7;
  EXPECT_EQ(ops()->reshape(net, "x", &seven), kInternal);
}

// Follows one network through its states: created, prepared, run, reshaped and prepared again. The
// order matters, since each group of checks relies on the state left by the one before.
TEST_F(Instance, PrepareForwardAndProperties) {
  void *net = make(tanh_graph("[2, 3]"));
  ASSERT_NE(net, nullptr);
  pelora_nn_properties_t p{};
  EXPECT_EQ(ops()->get_properties(net, &p), 0);
  EXPECT_EQ(p.flag_a, 1);
  EXPECT_EQ(p.always_one, 1);
  EXPECT_EQ(p.max_batch, -1);
  EXPECT_EQ(p.prepared, 0);
  EXPECT_EQ(ops()->forward(net), kInternal);
  EXPECT_EQ(ops()->forward_async(net, nullptr), kInternal);
  // Awaiting succeeds even though nothing was started, unlike the two forward calls above.
  EXPECT_EQ(ops()->forward_await(net, nullptr), 0);
  // No storage before the first prepare: no view.
  pelora_tensor_t *t = nullptr;
  EXPECT_EQ(ops()->get_tensor(net, "x", &t), kInternal);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(ops()->extend_output(net, "y"), 0);
  EXPECT_EQ(ops()->reserved(net, "y"), 0);
  EXPECT_EQ(ops()->preprocess(net, nullptr), kInternal);

  ASSERT_EQ(ops()->prepare(net), 0);
  ASSERT_EQ(ops()->get_tensor(net, "x", &t), 0);
  // Kept only for comparison: the same address after a second prepare shows that the storage was
  // not replaced.
  void *before = t->data;
  pelora_tensor_free(&t);
  EXPECT_EQ(ops()->prepare(net), 0);  // already prepared: nothing runs
  ASSERT_EQ(ops()->get_tensor(net, "x", &t), 0);
  EXPECT_EQ(t->data, before);
  EXPECT_EQ(pelora_tensor_mem_type(t), PELORA_MEM_HOST);
  float *x = static_cast<float *>(t->data);
  for (int i = 0; i < 6; ++i) x[i] = 0.25f * static_cast<float>(i);
  // Freeing the view does not discard the values: they were written into the network's own
  // storage, where forward reads them.
  pelora_tensor_free(&t);
  EXPECT_EQ(ops()->forward(net), 0);
  // Both calls run on the same x, so y must hold the same values after either; it is read without
  // a forward_await.
  EXPECT_EQ(ops()->forward_async(net, nullptr), 0);
  ASSERT_EQ(ops()->get_tensor(net, "y", &t), 0);
  for (int i = 0; i < 6; ++i)
    EXPECT_FLOAT_EQ(static_cast<float *>(t->data)[i], std::tanh(0.25f * static_cast<float>(i)));
  pelora_tensor_free(&t);
  EXPECT_EQ(ops()->get_properties(net, &p), 0);
  EXPECT_EQ(p.prepared, 1);
  EXPECT_EQ(p.max_batch, -1);

  // A reshape that grows x is backed only at the next prepare: no view of it before.
  const pelora_tensor_shape_t bigger = shape_of({4, 3});
  ASSERT_EQ(ops()->reshape(net, "x", &bigger), 0);
  EXPECT_EQ(ops()->forward(net), kInternal);
  // Both outcomes pass: a refusal, or a view whose first extent is already at least 4. Only the
  // second leaves a tensor to free.
  if (ops()->get_tensor(net, "x", &t) == 0) {
    EXPECT_GE(t->meta.dims[0], 4u);
    pelora_tensor_free(&t);
  }
  ASSERT_EQ(ops()->prepare(net), 0);
  // The output shape is inferred again from the new x, then padded to four axes.
  EXPECT_EQ(dims_of(net, "y"), (std::vector<uint64_t>{4, 3, 1, 1}));
  EXPECT_EQ(ops()->forward(net), 0);
}

TEST_F(Instance, FailedShapeInferenceRestoresTheLastValidShapes) {
  // The three constants line up with the last axis of x, so [2, 3] can be added and [2, 5] cannot.
  void *net = make(R"({"inputs": [{"name": "x", "dtype": "FLOAT32", "dims": [2, 3]}],
      "constants": [{"name": "c", "dtype": "FLOAT32", "dims": [3], "data": [1, 2, 3]}],
      "ops": [{"typecode": "0x11", "inputs": ["x", "c"], "outputs": ["t"]}],
      "outputs": [{"tensor": "t", "name": "y"}]})");
  ASSERT_NE(net, nullptr);
  ASSERT_EQ(ops()->prepare(net), 0);
  const pelora_tensor_shape_t wrong = shape_of({2, 5});
  // Accepted, because the clash with the constant only shows when prepare infers the shapes.
  ASSERT_EQ(ops()->reshape(net, "x", &wrong), 0);
  pelora::testing::LogCapture log;
  // The expected message is logged at trace level, so both the capture and this level must be in
  // place before prepare runs.
  pelora_log_set_level(PELORA_LOG_TRC);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ops()->prepare(net), kInternal);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.has(PELORA_LOG_TRC, "PeloraDorn reshape failed, reverting to last valid shapes\n"));
  // The failed prepare still reports an error, but x is back at [2, 3], padded to four axes, and
  // the caller's [2, 5] is gone.
  EXPECT_EQ(dims_of(net, "x"), (std::vector<uint64_t>{2, 3, 1, 1}));
  // Still prepared, and it runs with the restored shapes.
  EXPECT_EQ(ops()->forward(net), 0);
}

}  // namespace
}  // namespace dorn_test
