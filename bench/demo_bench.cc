// The main job at real sizes: wordguard on the default package (its nested tansy scorer run by
// pelora_dorn on the default module), one request of 1 MB of 50-character CJK lines, one request
// of a single 1 MB CJK line, and one line of 4 million ASCII characters; each prints MB/s and
// the peak memory of the request (VmHWM, reset before it). Beside them, the tansy layout
// encoder alone on the windows those requests run, and the same float32 encoder run by torch
// (CPU, one thread, bench/tansy_torch_encoder.py) on as many windows in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pelora.h"

namespace {

constexpr size_t kMegabyte = size_t(1) << 20;
// The default package: window_size 16 (P = 14 ids), step 8, classifier_batch 128, 16 features.
constexpr uint64_t kWindowSize = 16, kStep = 8, kBatch = 128;

std::string cjk(size_t n, std::mt19937 &rng) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const char32_t u = 0x4E00 + rng() % (0x9FA5 - 0x4E00 + 1);
    s += static_cast<char>(0xE0 | (u >> 12));
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  }
  return s;
}

std::vector<std::string> cjk_lines(size_t bytes, size_t chars) {
  std::mt19937 rng(5);
  std::vector<std::string> lines;
  size_t total = 0;
  while (total < bytes) {
    lines.push_back(cjk(chars, rng));
    total += lines.back().size();
  }
  return lines;
}

std::string ascii_line(size_t n) {
  std::mt19937 rng(7);
  std::string s;
  while (s.size() < n) {
    for (int k = 2 + static_cast<int>(rng() % 7); k > 0; --k) s += static_cast<char>('a' + rng() % 26);
    s += ' ';
  }
  s.resize(n);
  return s;
}

// The layout windows the classifier rows of a line of n tokens read (as tansy cuts them).
uint64_t windows_read(uint64_t n) {
  const uint64_t P = kWindowSize - 2;
  uint64_t windows = 0, remaining = kBatch;
  bool last = false;
  for (uint64_t start = 0; start < n && !last && remaining > 0; start += kStep) {
    last = start + P >= n;
    const uint64_t keep_begin = start == 0 ? 0 : start + P / 2 - kStep / 2;
    const uint64_t keep_end = last ? n : start + P / 2 + kStep / 2;
    remaining -= std::min(remaining, keep_end - keep_begin);
    ++windows;
  }
  return windows;
}

// Peak memory from here on: VmHWM restarts at the current size.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}
double peak_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

pelon_t *request_of(const std::vector<std::string> &contents) {
  pelon_t *targets = pelon_create_array();
  for (size_t i = 0; i < contents.size(); ++i) {
    pelon_t *t = pelon_create_object();
    pelon_add_item_to_object(t, "content", pelon_create_string(contents[i].c_str()));
    pelon_add_item_to_object(t, "content_id", pelon_create_int(int64_t(i)));
    pelon_add_item_to_array(targets, t);
  }
  pelon_t *r = pelon_create_object();
  pelon_add_item_to_object(r, "id", pelon_create_int(0));
  pelon_add_item_to_object(r, "targets", targets);
  return r;
}

// limit_mb: the peak memory a request may reach (0: any); above it the benchmark fails.
void run_wordguard(benchmark::State &state, const std::vector<std::string> &contents,
                   double limit_mb = 0) {
  if (pelora_init("demobench") != 0) {
    state.SkipWithError("pelora_init failed");
    return;
  }
  const std::string config =
      std::string(R"({"model": ")") + WORDGUARD_BENCH_PACKAGE + R"(", "max_batch_size": 1})";
  pelora_annotator_t *handle = pelora_annotator_open("wordguard", config.c_str());
  pelon_t *request = request_of(contents);
  size_t bytes = 0;
  for (const std::string &c : contents) bytes += c.size();
  double peak = 0;
  if (!handle) {
    state.SkipWithError("wordguard did not open on the default package");
  } else {
    for (auto _ : state) {
      reset_peak();
      pelon_t *response = nullptr;
      const int status = pelora_annotator_process(handle, request, &response);
      pelon_deep_delete(&response);
      peak = std::max(peak, peak_mb());
      if (status != 0) {
        state.SkipWithError("process failed");
        break;
      }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / kMegabyte * state.iterations(),
                                                benchmark::Counter::kIsRate);
    state.counters["peak_MB"] = peak;
    if (limit_mb > 0 && peak > limit_mb)
      state.SkipWithError(("peak memory " + std::to_string(peak) + " MB is above " +
                           std::to_string(limit_mb) + " MB")
                              .c_str());
  }
  pelon_deep_delete(&request);
  pelora_annotator_close(&handle);
  pelora_deinit();
}

void BM_WordguardCjkLines(benchmark::State &state) {
  static const std::vector<std::string> lines = cjk_lines(kMegabyte, 50);
  state.SetLabel(std::to_string(lines.size()) + " lines of 50 CJK characters");
  run_wordguard(state, lines);
}
BENCHMARK(BM_WordguardCjkLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WordguardOneCjkLine(benchmark::State &state) {
  // Enough characters of three bytes to reach 1 MB: kMegabyte / 3 falls a byte short, and the
  // request would carry a second line.
  static const std::vector<std::string> line = cjk_lines(kMegabyte, (kMegabyte + 2) / 3);
  state.SetLabel("one line of 1 MB");
  run_wordguard(state, line);
}
BENCHMARK(BM_WordguardOneCjkLine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WordguardAsciiLine4M(benchmark::State &state) {
  static const std::vector<std::string> line = {ascii_line(4000000)};
  state.SetLabel("one line of 4,000,000 ASCII characters, at most 500 MB");
  run_wordguard(state, line, 500);
}
BENCHMARK(BM_WordguardAsciiLine4M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// --------------------------------------------------------------- the encoder beside torch

// Windows of the 1 MB-of-lines request: every line of 50 tokens gives all its windows.
uint64_t lines_windows() {
  static const uint64_t w = cjk_lines(kMegabyte, 50).size() * windows_read(50);
  return w;
}

// The layout network of the tansy package through the network front end, in runs of so many
// windows: 64 is tansy's default for this package, 6 one 50-character line (wordguard asks for
// each content on its own); inputs as tansy fills them.
void BM_LayoutEncoder(benchmark::State &state) {
  const uint64_t W = lines_windows(), per_run = uint64_t(state.range(0)), S = kWindowSize;
  if (pelora_init("demobench") != 0) {
    state.SkipWithError("pelora_init failed");
    return;
  }
  pelora_model_t *model = nullptr;
  pelora_nn_t *nn = nullptr;
  if (pelora_model_load(TANSY_BENCH_PACKAGE, &model) != 0 ||
      !(nn = pelora_nn_create("pelora_dorn", model, "layout", ""))) {
    state.SkipWithError("the layout network did not open");
    pelora_model_unload(&model);
    pelora_deinit();
    return;
  }
  std::mt19937 rng(3);
  auto run = [&](uint64_t count) {
    const uint64_t dims[4] = {count, S, 1, 1};
    pelora_tensor_shape_t shape;
    pelora_tensor_generate_contiguous_shape(&shape, PELORA_DATA_FLOAT32, 4, dims);
    for (const char *key : {"id", "mask", "position"}) pelora_nn_reshape(nn, key, &shape);
    if (pelora_nn_prepare(nn) != 0) return false;
    for (const char *key : {"id", "mask", "position"}) {
      pelora_tensor_t *t = nullptr;
      if (pelora_nn_get_tensor(nn, key, &t) != 0 || !t) return false;
      float *v = static_cast<float *>(t->data);
      for (uint64_t i = 0; i < count * S; ++i)
        v[i] = key[0] == 'i' ? float(5 + rng() % 20000) : key[0] == 'm' ? 1.0f : float(i % S);
      pelora_tensor_free(&t);
    }
    return pelora_nn_forward(nn) == 0;
  };
  for (auto _ : state) {
    for (uint64_t done = 0; done < W; done += per_run)
      if (!run(std::min(per_run, W - done))) {
        state.SkipWithError("the layout network failed");
        break;
      }
  }
  state.counters["windows"] = double(W);
  state.SetLabel("default module, windows of 1 MB of lines, in runs of " +
                 std::to_string(per_run));
  pelora_nn_destroy(&nn);
  pelora_model_unload(&model);
  pelora_deinit();
}
BENCHMARK(BM_LayoutEncoder)
    ->Arg(1024)
    ->Arg(256)
    ->Arg(64)
    ->Arg(16)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The yardstick: torch's median time of one forward over the same number of windows.
void BM_TorchEncoder(benchmark::State &state) {
  const uint64_t W = lines_windows();
  const std::string cmd = std::string(DEMO_BENCH_PYTHON) + " " + DEMO_BENCH_TORCH_TOOL +
                          " --windows " + std::to_string(W) + " --repeats 5";
  for (auto _ : state) {
    FILE *p = popen(cmd.c_str(), "r");
    double seconds = -1;
    unsigned long long windows = 0;
    if (!p || fscanf(p, "seconds %lf windows %llu", &seconds, &windows) != 2 || seconds <= 0) {
      if (p) pclose(p);
      state.SkipWithError("torch yardstick failed (is python3-torch installed?)");
      break;
    }
    pclose(p);
    state.SetIterationTime(seconds);
  }
  state.counters["windows"] = double(W);
  state.SetLabel("torch, CPU, one thread, float32");
}
BENCHMARK(BM_TorchEncoder)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
