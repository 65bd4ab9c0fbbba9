// Networks created, run and destroyed on several threads at once: creation and destruction
// share the plug-in's pool under its lock, each network runs on its own.
#include <cmath>
#include <thread>

#include "dorn_fixture.h"
#include "graph_tool.h"

namespace dorn_test {
namespace {

class Threads : public DornTest {};

TEST_F(Threads, NetworksOnFourThreads) {
  pelora_model_t *model = folder_model(
      package_files("net", R"({"workspaces": {"default": {}, "yew": {}}})",
                    graph_file(chain_description())));
  ASSERT_NE(model, nullptr);
  const std::vector<uint8_t> graph = graph_file(chain_description());
  create_from_buffer_fn from_buffer = create_from_buffer();
  ASSERT_NE(from_buffer, nullptr);
  const pelora_nn_ops_t *ops = dorn_ops();
  // Each thread increments only its own slot, so the counts need no lock, and the main thread
  // reads them only after the joins.
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    // k is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference and stays alive until the joins below.
    threads.emplace_back([&, k] {
      for (int round = 0; round < 10; ++round) {
        // In the same round the four threads feed different values, from 0.0 (k 0, round 0) to
        // about 1.2 (k 3, round 9), so tensors mixed up between networks can show as a wrong y.
        const float value = 0.1f * static_cast<float>(k + round);
        auto check = [&](auto get_tensor, auto forward) {
          pelora_tensor_t *x = nullptr, *y = nullptr;
          if (get_tensor("x", &x) != 0) return false;
          for (int i = 0; i < 24; ++i) static_cast<float *>(x->data)[i] = value;
          // The handle goes back before the forward, so the values must already have reached the
          // network through x->data.
          pelora_tensor_free(&x);
          if (forward() != 0 || get_tensor("y", &y) != 0) return false;
          bool ok = true;
          for (int i = 0; i < 24; ++i) {
            const float want = std::tanh(value * kScale[i % 4] + kBias[i % 4]);
            // A NaN output fails too, since its comparison is false.
            ok = ok && std::fabs(static_cast<float *>(y->data)[i] - want) < 1e-6f;
          }
          pelora_tensor_free(&y);
          return ok;
        };
        pelora_nn_t *nn = pelora_nn_create("pelora_dorn", model, "net", nullptr);
        bool ok = nn && pelora_nn_prepare(nn) == 0 &&
                  check([&](const char *n, pelora_tensor_t **t) { return pelora_nn_get_tensor(nn, n, t); },
                        [&] { return pelora_nn_forward(nn); });
        pelora_nn_destroy(&nn);
        void *net = from_buffer(nullptr, graph.data(), graph.size(), R"({"workspaces": {"default": {}}})");
        // A failure of the first network skips preparing and running this one, but it is still
        // destroyed below.
        ok = ok && net && ops->prepare(net) == 0 &&
             check([&](const char *n, pelora_tensor_t **t) { return ops->get_tensor(net, n, t); },
                   [&] { return ops->forward(net); });
        if (net) ops->destroy(net);
        if (!ok) ++failures[k];
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace dorn_test
