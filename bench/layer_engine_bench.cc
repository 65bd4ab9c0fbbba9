// Per-layer overhead of the network engine: Net::forward over a chain of 1000 copy layers of 16
// floats, beside a plain loop making the same 1000 copies between the same kind of buffers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "caffe_full.pb.h"
#include "layer_registry.h"
#include "layers/layer.h"
#include "net.h"
#include "netmodel.h"
#include "parameters/layer_param.h"

namespace {

using namespace hpc::yewwrapper;

constexpr int kLayers = 1000;
constexpr int kFloats = 16;

// Holds raw pointers that createExecutor fills in, so execute is a single memcpy with no lookup of
// blobs. Until then bytes is 0.
class CopyExecutor : public Executor {
 public:
  void execute() override { memcpy(dst, src, bytes); }
  const void *src = nullptr;
  void *dst = nullptr;
  size_t bytes = 0;
};

class CopyLayer : public Layer {
 public:
  // A passed-in executor is refilled rather than replaced. The downcast relies on it being one
  // this layer type made earlier. All three fields are set again on both paths, so no old pointer
  // or size survives. The size comes from the top, so the bottom must hold at least as many bytes.
  Executor *createExecutor(Executor *reuse) override {
    auto *e = reuse ? static_cast<CopyExecutor *>(reuse) : new CopyExecutor();
    e->src = bottoms[0]->getData();
    e->dst = tops[0]->getData();
    e->bytes = static_cast<size_t>(tops[0]->getStorageSize());
    return e;
  }
};

// Layers are linked by blob name alone: c0 copies b0 to b1, and c999 copies b999 to b1000. The
// single input b0 gets four dims, 1 x 1 x 1 x 16, added one at a time.
caffe::NetParameter chain() {
  caffe::NetParameter net;
  net.add_input("b0");
  for (int d : {1, 1, 1, kFloats}) net.add_input_dim(d);
  for (int i = 0; i < kLayers; ++i) {
    caffe::LayerParameter *l = net.add_layer();
    l->set_name("c" + std::to_string(i));
    l->set_type("BenchCopy");
    l->add_bottom("b" + std::to_string(i));
    l->add_top("b" + std::to_string(i + 1));
  }
  return net;
}

void BM_NetForwardCopyChain(benchmark::State &state) {
  // The type is registered before the model loads, as every layer of the chain names "BenchCopy".
  LayerRegistry::instanceX86ARM().add(
      "BenchCopy", [] { return static_cast<Layer *>(new CopyLayer()); },
      [] { return new LayerParameter(); }, 0);
  std::unique_ptr<NetModel> model(NetModel::create(NetModelOptions{}));
  const caffe::NetParameter net = chain();
  if (!model->load(net, net)) return state.SkipWithError("model did not load");
  auto engine = std::make_unique<Net>();
  if (!engine->init(model.get()) || !engine->reshape())
    return state.SkipWithError("network did not reshape");
  // The input pointer is fetched after reshape() has succeeded, and the values are written once,
  // outside the timed loop.
  float *in = static_cast<float *>(engine->getInputs()[0]->getData());
  for (int i = 0; i < kFloats; ++i) in[i] = static_cast<float>(i);
  for (auto _ : state) {
    engine->forward();
    benchmark::ClobberMemory();
  }
  // A rate inverted gives time per layer: 100 iterations in 1 ms are 100,000 copies, or 10 ns
  // each.
  state.counters["ns_per_layer"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kLayers,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // The engine was initialised with a raw pointer to the model, so it is destroyed while the model
  // is still alive.
  engine.reset();
}
BENCHMARK(BM_NetForwardCopyChain)->Unit(benchmark::kMicrosecond);

// The yardstick: the same copies, ping-ponging between two buffers as the planned chain does.
void BM_PlainCopyLoop(benchmark::State &state) {
  std::vector<float> a(kFloats), b(kFloats);
  for (int i = 0; i < kFloats; ++i) a[i] = static_cast<float>(i);
  float *bufs[2] = {a.data(), b.data()};
  for (auto _ : state) {
    for (int i = 0; i < kLayers; ++i) {
      // Even i copies a to b and odd i copies b to a. As kLayers is even, the last copy ends in a,
      // where the next round starts.
      memcpy(bufs[(i + 1) & 1], bufs[i & 1], sizeof(float) * kFloats);
      // The barrier sits inside the inner loop, after each copy rather than after each round of
      // 1000.
      benchmark::ClobberMemory();
    }
  }
  state.counters["ns_per_layer"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kLayers,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainCopyLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
