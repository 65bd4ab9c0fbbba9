// The path every model package takes: a package with a workspace configuration and a graph,
// a network made by name through the front end, inputs written into and outputs read from the
// graph's own storage, numpy as the reference, then a reshape to a larger batch.
#include <cmath>

#include "default_fixture.h"
#include "dorn_fixture.h"
#include "graph_tool.h"

namespace dorn_test {
namespace {

using loom_default_test::floats;

constexpr char kConfig[] = R"({"workspaces": {"default": {}}})";

floats reference(const floats &x) {
  const std::string program =
      "x = inputs[0].reshape(-1, 4); s = inputs[1]; b = inputs[2]\n"
      "outputs.append(np.tanh(x * s + b).reshape(-1))\n";
  return loom_default_test::numpy(program, {x, floats(kScale, kScale + 4), floats(kBias, kBias + 4)})
      .at(0);
}

floats inputs_for(uint32_t batch) {
  floats x(batch * 12);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 17) * 0.37f - 2.9f;
  return x;
}

// Writes x, runs, and compares y with numpy for the given batch. The views are fresh each time.
template <class Net>
void run_and_check(Net &&net, uint32_t batch) {
  pelora_tensor_t *x = nullptr;
  ASSERT_EQ(net.get_tensor("x", &x), 0);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->meta.elem_type, PELORA_DATA_FLOAT32);
  EXPECT_EQ(x->meta.ndims, 4u);
  EXPECT_EQ(x->meta.dims[0], batch);
  EXPECT_EQ(x->meta.dims[1], 3u);
  EXPECT_EQ(x->meta.dims[2], 4u);
  EXPECT_EQ(x->meta.dims[3], 1u);
  const floats in = inputs_for(batch);
  memcpy(x->data, in.data(), in.size() * sizeof(float));
  pelora_tensor_free(&x);
  ASSERT_EQ(net.forward(), 0);
  pelora_tensor_t *y = nullptr;
  ASSERT_EQ(net.get_tensor("y", &y), 0);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->meta.dims[0], batch);
  const floats want = reference(in);
  ASSERT_EQ(want.size(), in.size());
  const float *got = static_cast<const float *>(y->data);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << "element " << i;
  pelora_tensor_free(&y);
}

// The front end's calls.
struct front_end {
  pelora_nn_t *nn;
  int prepare() { return pelora_nn_prepare(nn); }
  int forward() { return pelora_nn_forward(nn); }
  int get_tensor(const char *name, pelora_tensor_t **t) { return pelora_nn_get_tensor(nn, name, t); }
  int reshape(const char *name, const pelora_tensor_shape_t *s) {
    return pelora_nn_reshape(nn, name, s);
  }
};

// The table's calls on a network from pelora_dorn_create_from_buffer.
struct table_calls {
  const pelora_nn_ops_t *ops;
  void *net;
  int prepare() { return ops->prepare(net); }
  int forward() { return ops->forward(net); }
  int get_tensor(const char *name, pelora_tensor_t **t) { return ops->get_tensor(net, name, t); }
  int reshape(const char *name, const pelora_tensor_shape_t *s) {
    return ops->reshape(net, name, s);
  }
};

template <class Net>
void whole_path(Net net) {
  ASSERT_EQ(net.prepare(), 0);
  run_and_check(net, 2);
  pelora_tensor_shape_t shape;
  const uint64_t dims[3] = {5, 3, 4};
  pelora_tensor_generate_contiguous_shape(&shape, PELORA_DATA_FLOAT32, 3, dims);
  ASSERT_EQ(net.reshape("x", &shape), 0);
  EXPECT_EQ(net.forward(), PELORA_E_PLUGIN_INTERNAL);  // not prepared since the reshape
  ASSERT_EQ(net.prepare(), 0);
  run_and_check(net, 5);
}

class EndToEnd : public DornTest {};

TEST_F(EndToEnd, FolderPackage) {
  pelora_model_t *model =
      folder_model(package_files("net", kConfig, graph_file(chain_description())));
  ASSERT_NE(model, nullptr);
  pelora_nn_t *nn = pelora_nn_create("pelora_dorn", model, "net", nullptr);
  ASSERT_NE(nn, nullptr);
  whole_path(front_end{nn});
  pelora_nn_destroy(&nn);
}

TEST_F(EndToEnd, TarPackage) {
  const std::string tar = tar_bytes(package_files("net", kConfig, graph_file(chain_description())));
  const std::string folder = write_folder("dorn_tar", {{"model.tar", tar}});
  folders_.push_back(folder);
  pelora_model_t *model = nullptr;
  ASSERT_EQ(pelora_model_load((folder + "/model.tar").c_str(), &model), 0);
  models_.push_back(model);
  pelora_nn_t *nn = pelora_nn_create("pelora_dorn", model, "net", "ignored");
  ASSERT_NE(nn, nullptr);
  whole_path(front_end{nn});
  pelora_nn_destroy(&nn);
}

TEST_F(EndToEnd, FromBuffer) {
  create_from_buffer_fn create = create_from_buffer();
  ASSERT_NE(create, nullptr);
  const std::vector<uint8_t> graph = graph_file(chain_description());
  void *net = create(nullptr, graph.data(), graph.size(), kConfig);
  ASSERT_NE(net, nullptr);
  whole_path(table_calls{dorn_ops(), net});
  dorn_ops()->destroy(net);
}

}  // namespace
}  // namespace dorn_test
