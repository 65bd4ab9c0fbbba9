// tansy on the main road: text lines per second through the annotator front end, tansy.plp and
// pelora_dorn.plp with the default module, over the generated hand-set package. 1,000 lines of
// 20 to 40 characters (Han characters with some Latin words and digits) go in one request;
// max_batch_size 1 runs the networks once per line, 32 once per 32 lines. There is no yardstick:
// the default module's operators are plain references, so the figure is the road's own cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pelora.h"

namespace {

std::string request_of_lines(size_t count) {
  static const char *const kWords[] = {"hello", "world", "price", "text", "page", "ok", "2026",
                                       "15"};
  std::mt19937 rng(3);
  std::string r = R"({"id": 0, "targets": [)";
  for (size_t i = 0; i < count; ++i) {
    const size_t length = 20 + rng() % 21;
    std::string line;
    size_t chars = 0;
    while (chars < length) {
      if (rng() % 6 == 0) {
        std::string w = kWords[rng() % 8];
        if (chars + w.size() + 1 > length) w = w.substr(0, length - chars);
        line += w;
        chars += w.size();
        if (chars < length) {
          line += ' ';
          ++chars;
        }
      } else {
        const char32_t u = 0x4E00 + rng() % (0x9FA5 - 0x4E00 + 1);
        line += static_cast<char>(0xE0 | (u >> 12));
        line += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        line += static_cast<char>(0x80 | (u & 0x3F));
        ++chars;
      }
    }
    r += std::string(i ? ", " : "") + R"({"textline": [{"content": ")" + line +
         R"(", "score": 1.0}]})";
  }
  return r + "]}";
}

void BM_TansyLines(benchmark::State &state) {
  const int max_batch = static_cast<int>(state.range(0));
  if (pelora_init("tansybench") != 0) {
    state.SkipWithError("pelora_init failed");
    return;
  }
  const std::string config = std::string(R"({"model": ")") + TANSY_BENCH_PACKAGE +
                             R"(", "max_batch_size": )" + std::to_string(max_batch) + "}";
  pelora_annotator_t *handle = pelora_annotator_open("tansy", config.c_str());
  constexpr size_t kLines = 1000;
  pelon_t *request = pelon_parse(request_of_lines(kLines).c_str());
  if (!handle || !request) {
    state.SkipWithError("tansy did not open on the package, or the request did not parse");
  } else {
    for (auto _ : state) {
      pelon_t *response = nullptr;
      if (pelora_annotator_process(handle, request, &response) != 0) {
        state.SkipWithError("process failed");
        break;
      }
      pelon_deep_delete(&response);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLines));
    state.SetLabel("lines");
  }
  pelon_deep_delete(&request);
  pelora_annotator_close(&handle);
  pelora_deinit();
}
BENCHMARK(BM_TansyLines)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace
