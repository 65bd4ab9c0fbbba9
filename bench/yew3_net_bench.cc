// A VGG-style network (1 x 3 x 224 x 224; convolution 3x3 pad 1 with bias, ReLU and 2x2 max
// pooling three times, 16, 32 and 64 channels; fc to 1000) as a compiled graph through the
// runtime on one thread, with each convolution class the runtime builds; and its three
// convolutions alone, each as a one-kernel graph, beside oneDNN's convolution_forward on one
// thread at AVX2 (its own weight layout, reordered before timing); and the network as the one
// yew3_net op of a loom graph in a folder package through pelora_nn_forward on pelora_dorn.
// ms per image. The models come from tools/yncr_model.py and tools/loom_graph.py (python3 with
// numpy) when the program starts.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "onednn_conv.h"
#include "onednn_one_thread.h"
#include "pelora.h"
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

void runGraph(benchmark::State &state, const std::string &program, const char *label) {
  std::unique_ptr<rt::Runtime> runtime = runtimeOf(writeModel(program));
  if (!runtime) return state.SkipWithError("the model did not load (python3, numpy?)");
  for (auto _ : state) {
    if (runtime->run() != 0) return state.SkipWithError("run failed");
    benchmark::ClobberMemory();
  }
  state.SetLabel(label);
}

void BM_Vgg224ImplicitGemm(benchmark::State &state) {
  runGraph(state, description("convolution.implict_gemm", 0, 2, true),
           "runtime run, no front end (implicit GEMM, ReLU fused)");
}
void BM_Vgg224Direct(benchmark::State &state) {
  runGraph(state, description("convolution.direct", 0, 2, true),
           "runtime run, no front end (direct, ReLU fused)");
}
BENCHMARK(BM_Vgg224ImplicitGemm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vgg224Direct)->Unit(benchmark::kMillisecond);

// Python that sets data, the caffe NetParameter of the network the description sets (its
// constants by name, so the same weights): convolution, in-place ReLU and max pooling per stage,
// then InnerProduct "y". The wire form is written by hand (no protobuf module needed).
constexpr char kCaffeNet[] = R"(
cs = {c['name']: base64.b64decode(c['raw']) for c in consts}
def vi(v):
    b = bytearray()
    while v >= 0x80:
        b.append(v & 0x7f | 0x80)
        v >>= 7
    b.append(v)
    return bytes(b)
def fb(f, b):
    if isinstance(b, str):
        b = b.encode()
    return vi(f << 3 | 2) + vi(len(b)) + b
def fn(f, v):
    return vi(f << 3) + vi(v)
def blob(shape, raw):
    return fb(7, fb(7, fb(1, b''.join(vi(d) for d in shape)))) + fb(5, raw)
def layer(name, kind, bottom, top, extra=b''):
    return fb(100, fb(1, name) + fb(2, kind) + fb(3, bottom) + fb(4, top) + extra)
parts = [fb(1, 'vgg'), fb(3, 'data')] + [fn(4, d) for d in (1, 3, 224, 224)]
bottom = 'data'
for s, (cin, cout) in enumerate(((3, 16), (16, 32), (32, 64))):
    conv = fb(106, fn(1, cout) + fn(3, 1) + fn(4, 3) + fn(6, 1))
    parts.append(layer('c%d' % s, 'Convolution', bottom, 'c%d' % s, conv +
                       fb(7, blob((cout, cin, 3, 3), cs['w%d' % s])) +
                       fb(7, blob((cout,), cs['b%d' % s]))))
    parts.append(layer('r%d' % s, 'ReLU', 'c%d' % s, 'c%d' % s))
    parts.append(layer('p%d' % s, 'Pooling', 'c%d' % s, 'p%d' % s,
                       fb(121, fn(1, 0) + fn(2, 2) + fn(3, 2))))
    bottom = 'p%d' % s
parts.append(layer('y', 'InnerProduct', bottom, 'y', fb(117, fn(1, 1000)) +
                   fb(7, blob((1000, 64 * 28 * 28), cs['fw'])) + fb(7, blob((1000,), cs['fb']))))
data = b''.join(parts)
)";

// The loom graph of one net op of typecode over input "x" returning the net's tensor "y", the
// model bytes being what the Python setter leaves in data. They go through the writer's Python
// API: as JSON text 200 MB of fc weights would be a list of numbers several times larger.
std::string loomGraphOf(const std::string &setter, const char *typecode) {
  const std::string out = "/tmp/yew3_net_bench_op.graph";
  const std::string script = "/tmp/yew3_net_bench_graph.py";
  std::ofstream(script)
      << "import sys\nsys.path.insert(0, '" << YNCR_MODEL_TOOLS << "')\nimport loom_graph\n"
      << setter << "\nloom_graph.write({'version': 2, 'inputs': [{'name': 'x', "
      << "'dtype': 'FLOAT32', 'dims': [1, 3, 224, 224]}], 'ops': [{'typecode': '" << typecode
      << "', 'inputs': ['x'], 'outputs': ['p'], 'settings': [{'item': 256, 'dtype': 'UINT8', "
         "'values': list(data)}, {'item': 257, 'dtype': 'STR', 'values': ['y']}]}], "
         "'outputs': [{'tensor': 'p', 'name': 'y'}]}, '" << out << "')\n";
  if (system(("/usr/bin/python3 " + script).c_str()) != 0) return "";
  std::ifstream in(out, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  remove(out.c_str());
  return bytes;
}

// The compiled model as a yew3_net graph.
std::string yew3Graph(const std::vector<uint8_t> &model) {
  if (model.empty()) return "";
  const std::string bin = "/tmp/yew3_net_bench_op.yncr";
  std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char *>(model.data()),
                                             static_cast<std::streamsize>(model.size()));
  std::string graph = loomGraphOf("data = open('" + bin + "', 'rb').read()", "0x0000001780000000");
  remove(bin.c_str());
  return graph;
}

// A folder package "net" of the graph and its workspace configuration, loaded as a model.
struct Package {
  Package(const char *config, const std::string &graph, const char *name) {
    // the library is set up once for both packages and left so until the process ends
    static const bool initialised = pelora_init("yew3netbench") == 0;
    if (graph.empty() || !initialised) return;
    folder = std::string("/tmp/yew3_net_bench_") + name;
    mkdir(folder.c_str(), 0755);
    std::ofstream(folder + "/meta.json")
        << R"({"version": {"major": 1, "minor": 0, "patch": 0}, "model_type": "net"})";
    std::ofstream(folder + "/net.json") << config;
    std::ofstream(folder + "/net", std::ios::binary) << graph;
    pelora_model_load(("folder://" + folder).c_str(), &model);
  }
  ~Package() {
    pelora_model_unload(&model);
    if (!folder.empty() && system(("rm -rf '" + folder + "'").c_str()) != 0)
      fprintf(stderr, "could not remove %s\n", folder.c_str());
  }
  std::string folder;
  pelora_model_t *model = nullptr;
};

void forwardPackage(benchmark::State &state, const Package &package, const char *label) {
  if (!package.model) return state.SkipWithError("the package did not load (python3, numpy?)");
  pelora_nn_t *nn = pelora_nn_create("pelora_dorn", package.model, "net", "");
  if (nn && pelora_nn_prepare(nn) != 0) pelora_nn_destroy(&nn);
  if (!nn) return state.SkipWithError("the network did not open");
  pelora_tensor_t *x = nullptr;
  if (pelora_nn_get_tensor(nn, "x", &x) != 0 || !x) {
    pelora_nn_destroy(&nn);
    return state.SkipWithError("no input tensor");
  }
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  float *in = static_cast<float *>(x->data);
  for (int i = 0; i < 3 * 224 * 224; ++i) in[i] = u(gen);
  pelora_tensor_free(&x);
  for (auto _ : state) {
    if (pelora_nn_forward(nn) != 0) {
      state.SkipWithError("the forward failed");
      break;
    }
  }
  state.SetLabel(label);
  pelora_nn_destroy(&nn);
}

void BM_Vgg224Yew3NetOp(benchmark::State &state) {
  static const Package package(
      R"({"workspaces": {"yew3": {}}})",
      yew3Graph(writeModel(description("convolution.implict_gemm", 0, 2, true))), "yew3");
  forwardPackage(state, package,
                 "pelora_nn_forward, one yew3_net op (implicit GEMM, ReLU fused), copies in/out");
}
BENCHMARK(BM_Vgg224Yew3NetOp)->Unit(benchmark::kMillisecond);

// The same network and weights as a caffe NetParameter through the layer library's yew_net op.
void BM_Vgg224YewNetOp(benchmark::State &state) {
  static const Package package(
      R"({"workspaces": {"yew": {}}})",
      loomGraphOf(description("convolution.implict_gemm", 0, 2, true) + kCaffeNet,
                  "0x0000000A80000000"),
      "yew");
  forwardPackage(state, package, "pelora_nn_forward, one yew_net op (layer library)");
}
BENCHMARK(BM_Vgg224YewNetOp)->Unit(benchmark::kMillisecond);

void BM_StageConv(benchmark::State &state, const char *type) {
  runGraph(state, description(type, static_cast<int>(state.range(0)),
                              static_cast<int>(state.range(0)), false),
           "one convolution with bias, no ReLU, runtime run");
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
  state.SetLabel("oneDNN convolution_forward with bias, no ReLU, AVX2");
}
BENCHMARK(BM_StageConvOneDnn)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
