// A VGG-style network (1 x 3 x 224 x 224; convolution 3x3 pad 1 with bias, ReLU and 2x2 max
// pooling three times, 16, 32 and 64 channels; fc to 1000) as a compiled graph through the
// runtime on one thread, with each convolution class the runtime builds; and its three
// convolutions alone, each as a one-kernel graph, beside oneDNN's convolution_forward on one
// thread at AVX2 (its own weight layout, reordered before timing). ms per image. The models
// come from tools/yncr_model.py (python3 with numpy) when the program starts.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "onednn_conv.h"
#include "onednn_one_thread.h"
#include "yew/neuron/runtime/runtime.h"
#include "yew/neuron/runtime/runtime_builder.h"

namespace {

namespace rt = yew::neuron::runtime;

struct Stage {
  int cin, cout, side;  // input side; the convolution keeps it, the pooling halves it
};
constexpr Stage kStages[] = {{3, 16, 224}, {16, 32, 112}, {32, 64, 56}};

// The model writer's bytes of a description the python program prints; empty on failure.
std::vector<uint8_t> writeModel(const std::string &program) {
  const std::string script = "/tmp/yew3_net_bench_model.py";
  const std::string out = "/tmp/yew3_net_bench_model.yncr";
  std::ofstream(script) << "import sys\nsys.path.insert(0, '" << YNCR_MODEL_TOOLS << "')\n"
                        << program << "\nimport yncr_model\nyncr_model.write(desc, '" << out
                        << "')\n";
  if (system(("/usr/bin/python3 " + script).c_str()) != 0) return {};
  std::ifstream in(out, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Python that sets desc: the stages given, each convolution of type conv, then fc when asked.
std::string description(const std::string &conv, int first, int last, bool fc) {
  std::ostringstream p;
  p << "import base64, numpy\nrng = numpy.random.default_rng(5)\n"
       "def raw(n, s):\n"
       "    return base64.b64encode(rng.uniform(-s, s, n).astype('<f4').tobytes()).decode()\n"
       "consts, tensors, kernels = [], [], []\n"
       "post = {'post_op_%d' % i: 0 for i in range(32)}\n";
  p << "tensors.append({'name': 't0', 'dims': [1, " << kStages[first].cin << ", "
    << kStages[first].side << ", " << kStages[first].side << "]})\n";
  for (int s = first; s <= last; ++s) {
    const Stage &g = kStages[s];
    p << "consts += [{'name': 'w" << s << "', 'raw': raw(" << g.cout * g.cin * 9 << ", 0.2)}, "
      << "{'name': 'b" << s << "', 'raw': raw(" << g.cout << ", 0.1)}]\n";
    p << "tensors += [{'name': 'c" << s << "', 'dims': [1, " << g.cout << ", " << g.side << ", "
      << g.side << "]}]\n";
    p << "kernels.append({'type': 'YEW3.x86.fp32." << conv << "', 'inputs': ['t" << s - first
      << "'], 'outputs': ['c" << s << "'], 'isa_mask': '0x141', 'params': dict(post, kernel_h=3,"
      << " kernel_w=3, stride_h=1, stride_w=1, pad_h=1, pad_w=1, dilation_h=1, dilation_w=1,"
      << " group=1, num_output=" << g.cout << ", aux_flag=0, filter_index='w" << s
      << "', bias_index='b" << s << "', fuse_data_index=-1, fuse_flags="
      << (last > first || fc ? 1 : 0)
      << ", fuse_word=0, output_offset=0, output_image_stride=0, use_original_filter=1)})\n";
    if (last > first || fc) {
      const int half = g.side / 2;
      p << "tensors += [{'name': 't" << s - first + 1 << "', 'dims': [1, " << g.cout << ", "
        << half << ", " << half << "]}]\n";
      p << "kernels.append({'type': 'YEW3.x86.fp32.pooling.max.normal', 'inputs': ['c" << s
        << "'], 'outputs': ['t" << s - first + 1 << "'], 'isa_mask': '0x141', 'params': "
        << "{'kernel_h': 2, 'kernel_w': 2, 'stride_h': 2, 'stride_w': 2, 'pad_h': 0, "
        << "'pad_w': 0, 'global_pooling': 0, 'ceil_mode': 0}})\n";
    }
  }
  const std::string lastTensor =
      last > first || fc ? "t" + std::to_string(last - first + 1) : "c" + std::to_string(last);
  std::string output = lastTensor;
  if (fc) {
    p << "consts += [{'name': 'fw', 'raw': raw(1000 * 64 * 28 * 28, 0.01)}, "
         "{'name': 'fb', 'raw': raw(1000, 0.1)}]\n"
         "tensors.append({'name': 'y', 'dims': [1, 1000, 1, 1]})\n"
         "kernels.append({'type': 'YEW3.x86.fp32.fc', 'inputs': ['"
      << lastTensor
      << "'], 'outputs': ['y'], 'isa_mask': '0x141', 'params': {'aux_flag': 0, 'axis': 1, "
         "'num_output': 1000, 'filter_index': 'fw', 'bias_index': 'fb'}})\n";
    output = "y";
  }
  p << "desc = {'constants': consts, 'graphs': [{'name': 'net', 'tensors': tensors, "
       "'inputs': ['t0'], 'outputs': ['" << output << "'], 'kernels': kernels}]}\n";
  return p.str();
}

// A prepared runtime of the model with its input filled; null on failure.
std::unique_ptr<rt::Runtime> runtimeOf(const std::vector<uint8_t> &bytes) {
  if (bytes.empty()) return nullptr;
  void *copy = aligned_alloc(64, (bytes.size() + 63) / 64 * 64);
  memcpy(copy, bytes.data(), bytes.size());
  std::unique_ptr<rt::RuntimeBuilder> builder(
      rt::createRuntimeBuilderFromBuffer(nullptr, copy, bytes.size()));
  std::unique_ptr<rt::Runtime> runtime;
  if (builder) {
    rt::RuntimeOptions options{};
    options.netName = "net";
    runtime.reset(builder->createRuntime(&options));
  }
  builder.reset();
  free(copy);
  if (!runtime || runtime->prepare() != 0) return nullptr;
  rt::Tensor *in = runtime->getInput(0);
  const int64_t n = in->shape.dims[0] * in->shape.dims[1] * in->shape.dims[2] * in->shape.dims[3];
  std::vector<float> x(static_cast<size_t>(n));
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (float &v : x) v = u(gen);
  in->importNchw(x.data());
  return runtime;
}

void runGraph(benchmark::State &state, const std::string &program) {
  std::unique_ptr<rt::Runtime> runtime = runtimeOf(writeModel(program));
  if (!runtime) return state.SkipWithError("the model did not load (python3, numpy?)");
  for (auto _ : state) {
    if (runtime->run() != 0) return state.SkipWithError("run failed");
    benchmark::ClobberMemory();
  }
}

void BM_Vgg224ImplicitGemm(benchmark::State &state) {
  runGraph(state, description("convolution.implict_gemm", 0, 2, true));
}
void BM_Vgg224Direct(benchmark::State &state) {
  runGraph(state, description("convolution.direct", 0, 2, true));
}
BENCHMARK(BM_Vgg224ImplicitGemm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vgg224Direct)->Unit(benchmark::kMillisecond);

void BM_StageConv(benchmark::State &state, const char *type) {
  runGraph(state, description(type, static_cast<int>(state.range(0)),
                              static_cast<int>(state.range(0)), false));
}
BENCHMARK_CAPTURE(BM_StageConv, implict_gemm, "convolution.implict_gemm")
    ->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StageConv, direct, "convolution.direct")
    ->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The yardstick: oneDNN's convolution of the same stage, bias added, no ReLU.
void BM_StageConvOneDnn(benchmark::State &state) {
  (void)onednn_bench::kOneThreadAvx2;
  const Stage &g = kStages[state.range(0)];
  onednn_bench::Conv conv({1, g.cin, g.side, g.side, g.cout, 3, 1, 1});
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int64_t i = 0; i < int64_t{g.cin} * g.side * g.side; ++i) conv.src()[i] = u(gen);
  for (int64_t i = 0; i < int64_t{g.cout} * g.cin * 9; ++i) conv.weights()[i] = 0.2f * u(gen);
  for (int i = 0; i < g.cout; ++i) conv.bias()[i] = 0.1f * u(gen);
  conv.prepare();
  for (auto _ : state) {
    conv.execute();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StageConvOneDnn)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
