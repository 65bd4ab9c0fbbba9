// A chain of 1000 ReLU on 1 x 64 x 56 x 56 floats, one thread: the compiled-graph runtime
// (createRuntime + prepare of the chain, and its run) beside the same chain as a loom graph of
// 1000 default-module ReLU ops through pelora_dorn (network creation + prepare, and its
// forward), in the same run; and the compiled chain as the one yew3_net op of a loom graph
// through pelora_dorn, which adds the op's copies in and out; and the load of one kernel with
// 150,000 outputs. The runtime's plan keeps four tensors' bytes; the loom graph gives every op
// its own output. Models and graphs are written by tools/yncr_model.py and tools/loom_graph.py
// when the program starts.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pelora.h"
#include "yew/neuron/runtime/runtime_builder.h"

namespace {

namespace rt = yew::neuron::runtime;

// Each contender chains this many ReLUs, and the bytes reported per iteration scale with it.
constexpr int kChain = 1000;
// kCount is 1 * 64 * 56 * 56 = 200704 floats, so one tensor takes 802816 bytes. The constants are
// 64-bit, which keeps the byte products below from overflowing an int.
constexpr uint64_t kN = 1, kC = 64, kH = 56, kW = 56, kCount = kN * kC * kH * kW;

// A folder for the written files, removed when the program ends.
struct TempFolder {
  // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array. If it fails,
  // path stays empty, which run_tool() takes as a reason not to start the tool.
  TempFolder() {
    char dir[] = "/tmp/yncr_runtime_bench.XXXXXX";
    if (mkdtemp(dir)) path = dir;
  }
  // An empty path means no folder was made, so there is nothing to remove.
  ~TempFolder() {
    if (!path.empty() && std::system(("rm -rf '" + path + "'").c_str()) != 0)
      std::fprintf(stderr, "could not remove %s\n", path.c_str());
  }
  std::string path;
};

// The folder is made on the first call and shared by the whole process. Being a function static,
// it is removed at normal program exit, after the benchmarks have run.
std::string temp_folder() {
  static const TempFolder folder;
  return folder.path;
}

// Binary mode keeps the bytes exactly as written. A file that cannot be opened reads as an empty
// string, which callers treat like a failed tool.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The tool's output for a description; empty when it refused or did not run.
std::string run_tool(const char *tool, const std::string &description, const char *name) {
  // The name is the stem of both the .json and the .bin file, so each description needs its own
  // name or it would overwrite another's files.
  const std::string base = temp_folder() + "/" + name;
  // The stream is a temporary that closes at the end of this statement, so the description is
  // fully on disk before the command below reads it.
  std::ofstream(base + ".json") << description;
  const std::string command = std::string("/usr/bin/python3 '") + tool + "' '" + base +
                              ".json' '" + base + ".bin'";
  // A nonzero exit status gives the empty string, so a partly written .bin is not read.
  if (temp_folder().empty() || std::system(command.c_str()) != 0) return "";
  return slurp(base + ".bin");
}

// Gives "[1, 64, 56, 56]". The model and both graphs take their dims from here, so the contenders
// work on the same shape.
std::string dims_text() {
  return "[" + std::to_string(kN) + ", " + std::to_string(kC) + ", " + std::to_string(kH) + ", " +
         std::to_string(kW) + "]";
}

// Built once, on first use, and kept. A failure is kept too, as an empty string, so later callers
// skip without running the tool again.
const std::string &chain_model() {
  static const std::string bytes = [] {
    std::string tensors, kernels;
    // The bound is inclusive because a chain of 1000 kernels needs 1001 tensors, t0 to t1000.
    for (int i = 0; i <= kChain; ++i)
      tensors += std::string(i ? ", " : "") + R"({"name": "t)" + std::to_string(i) +
                 R"(", "dims": )" + dims_text() + "}";
    // Kernel i reads t(i) and writes t(i+1), so kernel 0 takes the graph input t0 and kernel 999
    // writes the graph output t1000.
    for (int i = 0; i < kChain; ++i)
      kernels += std::string(i ? ", " : "") + R"({"type": "YEW3.x86.fp32.relu", "inputs": ["t)" +
                 std::to_string(i) + R"("], "outputs": ["t)" + std::to_string(i + 1) + R"("]})";
    return run_tool(YNCR_BENCH_MODEL_TOOL,
                    R"({"graphs": [{"tensors": [)" + tensors + R"(], "inputs": ["t0"], "outputs": ["t)" +
                        std::to_string(kChain) + R"("], "kernels": [)" + kernels + "]}]}",
                    "chain_model");
  }();
  return bytes;
}

// The same chain as chain_model(), with the same tensor names, but dims are given for the input t0
// alone.
const std::string &chain_graph() {
  static const std::string bytes = [] {
    std::string ops;
    for (int i = 0; i < kChain; ++i)
      ops += std::string(i ? ", " : "") + R"({"typecode": "0x101", "inputs": ["t)" +
             std::to_string(i) + R"("], "outputs": ["t)" + std::to_string(i + 1) + R"("]})";
    return run_tool(YNCR_BENCH_GRAPH_TOOL,
                    R"({"version": 2, "inputs": [{"name": "t0", "dtype": "FLOAT32", "dims": )" +
                        dims_text() + R"(}], "ops": [)" + ops + R"(], "outputs": [{"tensor": "t)" +
                        std::to_string(kChain) + R"(", "name": "y"}]})",
                    "chain_graph");
  }();
  return bytes;
}

// The fixed seed gives each run benchmark identical values. The range spans zero, so ReLU sees
// both signs.
std::vector<float> input() {
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(kCount);
  for (float &x : v) x = u(gen);
  return v;
}

// The model at a 64-byte boundary, as the yew3 op hands it over.
struct AlignedModel {
  // aligned_alloc wants a size that is a multiple of the alignment. Adding 64 before the division
  // rounds up past the end: 100 bytes take 128, 64 also take 128, and an empty model still takes
  // 64.
  explicit AlignedModel(const std::string &bytes)
      : data(static_cast<uint8_t *>(aligned_alloc(64, (bytes.size() + 64) / 64 * 64))),
        size(bytes.size()) {
    memcpy(data, bytes.data(), size);
  }
  ~AlignedModel() { free(data); }
  uint8_t *data;
  uint64_t size;
};

// A prepared runtime of the chain, or null.
std::unique_ptr<rt::Runtime> prepared_runtime(const AlignedModel &model) {
  // The builder is released when this function returns, so the runtime is used without it. The
  // model buffer stays with the caller, which declares it before the runtime and so frees it
  // afterwards.
  std::unique_ptr<rt::RuntimeBuilder> builder(
      rt::createRuntimeBuilderFromBuffer(nullptr, model.data, model.size));
  if (!builder) return nullptr;
  rt::RuntimeOptions options{};
  std::unique_ptr<rt::Runtime> runtime(builder->createRuntime(&options));
  if (!runtime || runtime->prepare() != 0) return nullptr;
  return runtime;
}

// The model is written and copied to aligned memory before the loop. Each iteration also times the
// runtime's destruction, since the pointer goes out of scope inside the loop body.
void BM_YncrChainCreatePrepare(benchmark::State &state) {
  if (chain_model().empty()) return state.SkipWithError("the model writer failed");
  const AlignedModel model(chain_model());
  for (auto _ : state) {
    std::unique_ptr<rt::Runtime> runtime = prepared_runtime(model);
    if (!runtime) return state.SkipWithError("the chain did not load or prepare");
    benchmark::DoNotOptimize(runtime.get());
  }
  state.SetLabel("createRuntime + prepare, 1000 relu kernels");
}
BENCHMARK(BM_YncrChainCreatePrepare)->Unit(benchmark::kMillisecond);

// One ReLU kernel with 150,000 outputs: loading is linear in the model (the kernel's output list
// skips repeats without a scan per insertion).
constexpr int kWide = 150000;

// Tensors are referred to by index here, not by name: 0 is the kernel's input and 1 to 150000 its
// outputs, 150001 tensors in all.
const std::string &wide_model() {
  static const std::string bytes = [] {
    std::string tensors = R"({"dims": [1]})", outputs;
    for (int i = 1; i <= kWide; ++i) {
      tensors += R"(, {"dims": [1]})";
      outputs += (i > 1 ? ", " : "") + std::to_string(i);
    }
    return run_tool(YNCR_BENCH_MODEL_TOOL,
                    R"({"graphs": [{"tensors": [)" + tensors +
                        R"(], "kernels": [{"type": "YEW3.x86.fp32.relu", "inputs": [0], "outputs": [)" +
                        outputs + "]}]}]}",
                    "wide_model");
  }();
  return bytes;
}

void BM_YncrWideKernelCreate(benchmark::State &state) {
  if (wide_model().empty()) return state.SkipWithError("the model writer failed");
  const AlignedModel model(wide_model());
  for (auto _ : state) {
    std::unique_ptr<rt::RuntimeBuilder> builder(
        rt::createRuntimeBuilderFromBuffer(nullptr, model.data, model.size));
    rt::RuntimeOptions options{};
    // A missing builder becomes a null runtime, so the one check below covers both failures.
    std::unique_ptr<rt::Runtime> runtime(builder ? builder->createRuntime(&options) : nullptr);
    if (!runtime) return state.SkipWithError("the model did not load");
    benchmark::DoNotOptimize(runtime.get());
  }
  state.SetLabel("createRuntime, one relu kernel of 150,000 outputs (no prepare)");
}
BENCHMARK(BM_YncrWideKernelCreate)->Unit(benchmark::kMillisecond);

// Loading, preparing and importing the input happen before the loop, so the time is that of run()
// alone.
void BM_YncrChainRun(benchmark::State &state) {
  if (chain_model().empty()) return state.SkipWithError("the model writer failed");
  const AlignedModel model(chain_model());
  std::unique_ptr<rt::Runtime> runtime = prepared_runtime(model);
  if (!runtime) return state.SkipWithError("the chain did not load or prepare");
  const std::vector<float> x = input();
  runtime->getInput(0)->importNchw(x.data());
  for (auto _ : state) {
    if (runtime->run() != 0) return state.SkipWithError("the run failed");
    benchmark::ClobberMemory();
  }
  // Each element counts 4 bytes read and 4 written per kernel: 1000 * 200704 * 8 = 1605632000
  // bytes per iteration.
  state.SetBytesProcessed(int64_t(state.iterations()) * kChain * kCount * 8);
  state.SetLabel("run, 1000 relu kernels on 1x64x56x56");
}
BENCHMARK(BM_YncrChainRun)->Unit(benchmark::kMillisecond);

// The compiled chain as the one op of a loom graph.
const std::string &yew3_graph() {
  static const std::string bytes = [] {
    std::string values;
    // The model is embedded as decimal text. The loop variable is unsigned so that a byte such as
    // 0xFF prints as 255 and not as -1, which would not fit the UINT8 list.
    for (unsigned char b : chain_model()) values += (values.empty() ? "" : ",") + std::to_string(b);
    return run_tool(YNCR_BENCH_GRAPH_TOOL,
                    R"({"version": 2, "inputs": [{"name": "t0", "dtype": "FLOAT32", "dims": )" +
                        dims_text() + R"(}], "ops": [{"typecode": "0x0000001780000000",
                        "inputs": ["t0"], "outputs": ["p"], "settings": [
                        {"item": 256, "dtype": "UINT8", "values": [)" + values + R"(]},
                        {"item": 257, "dtype": "STR", "values": ["t)" + std::to_string(kChain) +
                        R"("]}]}], "outputs": [{"tensor": "p", "name": "y"}]})",
                    "yew3_graph");
  }();
  return bytes;
}

// A graph in a folder package of its own, made into networks through the network front end.
class DornChain {
 public:
  // On an empty graph or a failed init the constructor stops early and model_ stays null, which
  // create() reports as a null network. The three package files are closed at the end of their
  // statements, before the load reads them.
  DornChain(const char *config, const std::string &graph) {
    if (graph.empty() || pelora_init("yncrbench") != 0) return;
    initialised_ = true;
    // The library may call a benchmark function several times to settle its iteration count, and
    // each call builds a new DornChain. The counter gives each one a fresh folder: package0,
    // package1 and so on.
    static int packages = 0;
    folder_ = temp_folder() + "/package" + std::to_string(packages++);
    mkdir(folder_.c_str(), 0755);
    std::ofstream(folder_ + "/meta.json")
        << R"({"version": {"major": 1, "minor": 0, "patch": 0}, "model_type": "net"})";
    std::ofstream(folder_ + "/net.json") << config;
    std::ofstream(folder_ + "/net", std::ios::binary) << graph;
    pelora_model_load(("folder://" + folder_).c_str(), &model_);
  }
  // The destructor unloads the model and ends the session, so a copy would do both twice.
  // Returning and passing a DornChain by value still works because C++17 builds it directly in its
  // destination.
  DornChain(const DornChain &) = delete;
  DornChain &operator=(const DornChain &) = delete;
  // The model is unloaded before the deinit, and the deinit runs only if this object's own init
  // succeeded.
  ~DornChain() {
    pelora_model_unload(&model_);
    if (initialised_) pelora_deinit();
  }
  // A created and prepared network, or null.
  pelora_nn_t *create() {
    if (!model_) return nullptr;
    pelora_nn_t *nn = pelora_nn_create("pelora_dorn", model_, "net", "");
    // After a failed prepare the return below hands back nn as pelora_nn_destroy left it, so this
    // relies on that call setting the pointer to null.
    if (nn && pelora_nn_prepare(nn) != 0) pelora_nn_destroy(&nn);
    return nn;
  }

 private:
  bool initialised_ = false;
  std::string folder_;
  pelora_model_t *model_ = nullptr;
};

// The two chains differ in their graph and in the workspace named by the config.
DornChain loom_chain() { return DornChain(R"({"workspaces": {"default": {}}})", chain_graph()); }
DornChain yew3_chain() { return DornChain(R"({"workspaces": {"yew3": {}}})", yew3_graph()); }

// The package is written and loaded while the argument is built, before timing starts. An
// iteration covers creation, prepare and destruction of the network.
void create_prepare(benchmark::State &state, DornChain chain, const char *label) {
  for (auto _ : state) {
    pelora_nn_t *nn = chain.create();
    if (!nn) return state.SkipWithError("the loom graph did not open");
    pelora_nn_destroy(&nn);
  }
  state.SetLabel(label);
}

// The network is destroyed by hand on each path after its creation, and before chain, whose
// destructor unloads the model it came from.
void forward(benchmark::State &state, DornChain chain, const char *label) {
  pelora_nn_t *nn = chain.create();
  if (!nn) return state.SkipWithError("the loom graph did not open");
  pelora_tensor_t *x = nullptr;
  if (pelora_nn_get_tensor(nn, "t0", &x) != 0 || !x) {
    pelora_nn_destroy(&nn);
    return state.SkipWithError("no input tensor");
  }
  const std::vector<float> in = input();
  // The input is filled once, outside the timed loop, and the tensor handle is released before the
  // first forward.
  memcpy(x->data, in.data(), in.size() * sizeof(float));
  pelora_tensor_free(&x);
  for (auto _ : state) {
    if (pelora_nn_forward(nn) != 0) {
      state.SkipWithError("the forward failed");
      // Leaving by break and not by return lets the code after the loop destroy the network.
      break;
    }
  }
  // The same count as in BM_YncrChainRun, so the rates compare directly. Copies in and out of a
  // yew3_net op cost time but are not added to the bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * kChain * kCount * 8);
  state.SetLabel(label);
  pelora_nn_destroy(&nn);
}

void BM_LoomDefaultChainCreatePrepare(benchmark::State &state) {
  create_prepare(state, loom_chain(),
                 "pelora_nn_create + prepare, 1000 default-module ReLU ops (reads the package)");
}
BENCHMARK(BM_LoomDefaultChainCreatePrepare)->Unit(benchmark::kMillisecond);

void BM_LoomDefaultChainRun(benchmark::State &state) {
  forward(state, loom_chain(), "pelora_nn_forward, 1000 default-module ReLU ops on 1x64x56x56");
}
BENCHMARK(BM_LoomDefaultChainRun)->Unit(benchmark::kMillisecond);

void BM_Yew3ChainCreatePrepare(benchmark::State &state) {
  create_prepare(state, yew3_chain(),
                 "pelora_nn_create + prepare, the compiled chain as one yew3_net op");
}
BENCHMARK(BM_Yew3ChainCreatePrepare)->Unit(benchmark::kMillisecond);

void BM_Yew3ChainRun(benchmark::State &state) {
  forward(state, yew3_chain(), "pelora_nn_forward, the compiled chain as one yew3_net op");
}
BENCHMARK(BM_Yew3ChainRun)->Unit(benchmark::kMillisecond);

}  // namespace
