// What the record of printed objects costs: a buffer's alloc and last free while no object or
// a thousand objects stand printed (the free then looks itself up under the record's lock), and
// a document with a frame item printed and parsed back.
#include <benchmark/benchmark.h>

#include <vector>

#include "pelora.h"

namespace {

bool library() {
  static const bool up = pelora_init("kit_types_bench") == 0;
  return up;
}

void BM_BufferAllocFreeWithPrinted(benchmark::State &state) {
  if (!library()) {
    state.SkipWithError("no library");
    return;
  }
  std::vector<pelora_buffer_t *> printed;
  pelon_t *doc = pelon_create_array();
  for (int64_t i = 0; i < state.range(0); ++i) {
    printed.push_back(pelora_buffer_alloc(16, PELORA_MEM_HOST));
    pelon_add_item_to_array(doc, pelon_create_ext_object(PELON_BUFFER, printed.back()));
  }
  char *text = pelon_print(doc, 0);
  pelon_free_string(&text);
  for (auto _ : state) {
    pelora_buffer_t *b = pelora_buffer_alloc(64, PELORA_MEM_HOST);
    benchmark::DoNotOptimize(b);
    pelora_buffer_free(&b);
  }
  pelon_deep_delete(&doc);
  for (pelora_buffer_t *b : printed) pelora_buffer_free(&b);
}
BENCHMARK(BM_BufferAllocFreeWithPrinted)->Arg(0)->Arg(1000);

void BM_FrameItemPrintParse(benchmark::State &state) {
  if (!library()) {
    state.SkipWithError("no library");
    return;
  }
  pelora_frame_t *frame =
      pelora_frame_alloc(PELORA_MEM_HOST, PELORA_PIXFMT_GRAY, 64, 64, nullptr, 0);
  pelon_t *doc = pelon_create_object();
  pelon_add_item_to_object(doc, "image", pelon_create_ext_object(PELON_FRAME, frame));
  for (auto _ : state) {
    char *text = pelon_print(doc, 0);
    pelon_t *parsed = pelon_parse(text);
    benchmark::DoNotOptimize(parsed);
    pelon_deep_delete(&parsed);
    pelon_free_string(&text);
  }
  pelon_deep_delete(&doc);
  pelora_frame_free(&frame);
}
BENCHMARK(BM_FrameItemPrintParse);

}  // namespace
