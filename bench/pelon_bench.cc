// pelon parse and print throughput beside RapidJSON on the same texts, in the same run:
// a 1 MB mixed document and a 10 KB request document.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <random>
#include <string>

#include "pelora/pelon.h"

namespace {

// Deterministic documents, built as pelon trees and printed once.
void add_record(pelon_t *list, std::mt19937 &rng, int i) {
  static const char *const kWords[] = {"alpha", "beta", "gamma", "delta \"quoted\"",
                                       "tab\there", "caf\xC3\xA9", "line\nbreak", "plain"};
  pelon_t *o = pelon_create_object();
  pelon_add_item_to_object(o, "id", pelon_create_int(i));
  pelon_add_item_to_object(o, "name", pelon_create_string(kWords[rng() % 8]));
  pelon_add_item_to_object(o, "score", pelon_create_double((rng() % 100000) / 977.0));
  pelon_add_item_to_object(o, "ok", pelon_create_bool(rng() % 2));
  pelon_add_item_to_object(o, "none", pelon_create_null());
  pelon_t *box = pelon_create_array();
  for (int k = 0; k < 4; ++k) pelon_add_item_to_array(box, pelon_create_int(rng() % 2000));
  pelon_add_item_to_object(o, "box", box);
  pelon_t *tags = pelon_create_array();
  for (int k = 0; k < 3; ++k) pelon_add_item_to_array(tags, pelon_create_string(kWords[rng() % 8]));
  pelon_add_item_to_object(o, "tags", tags);
  if (i % 16 == 0) {
    unsigned char bytes[48];
    for (auto &b : bytes) b = static_cast<unsigned char>(rng());
    pelon_add_item_to_object(o, "blob", pelon_create_binary(0, bytes, sizeof bytes));
  }
  pelon_add_item_to_array(list, o);
}

std::string make_text(size_t target, bool request) {
  std::mt19937 rng(7);
  pelon_t *root = pelon_create_object();
  pelon_t *list = pelon_create_array();
  if (request) {
    pelon_add_item_to_object(root, "jsonrpc", pelon_create_string("2.0"));
    pelon_add_item_to_object(root, "id", pelon_create_int(12345));
    pelon_add_item_to_object(root, "method", pelon_create_string("process"));
  }
  pelon_add_item_to_object(root, request ? "params" : "records", list);
  // Grow in batches, printing only when the estimate says the target may be reached.
  std::string text;
  int count = 0;
  size_t per_record = 4096;  // a small first batch measures the real size
  while (text.size() < target) {
    size_t missing = target - text.size();
    int batch = static_cast<int>(missing / per_record) + 1;  // stays at or just past target
    for (int k = 0; k < batch; ++k) add_record(list, rng, count++);
    char *t = pelon_print(root, 0);
    text = t;
    pelon_free_string(&t);
    per_record = text.size() / static_cast<size_t>(count) + 1;
  }
  pelon_deep_delete(&root);
  return text;
}

const std::string &input(int which) {
  static const std::string mixed = make_text(1 << 20, false);
  static const std::string request = make_text(10 << 10, true);
  return which == 0 ? mixed : request;
}

void label(benchmark::State &state) { state.SetLabel(state.range(0) == 0 ? "1MB mixed" : "10KB request"); }

void BM_PelonParse(benchmark::State &state) {
  const std::string &text = input(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    pelon_t *tree = pelon_parse(text.c_str());
    if (!tree) state.SkipWithError("parse failed");
    pelon_deep_delete(&tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  label(state);
}

void BM_RapidJsonParse(benchmark::State &state) {
  const std::string &text = input(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    if (doc.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  label(state);
}

void BM_PelonPrint(benchmark::State &state) {
  const std::string &text = input(static_cast<int>(state.range(0)));
  const int formatted = static_cast<int>(state.range(1));
  pelon_t *tree = pelon_parse(text.c_str());
  size_t bytes = 0;
  for (auto _ : state) {
    char *out = pelon_print(tree, formatted);
    if (!out) state.SkipWithError("print failed");
    bytes += strlen(out);
    pelon_free_string(&out);
  }
  pelon_deep_delete(&tree);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  label(state);
}

void BM_RapidJsonPrint(benchmark::State &state) {
  const std::string &text = input(static_cast<int>(state.range(0)));
  const bool formatted = state.range(1) != 0;
  rapidjson::Document doc;
  doc.Parse(text.c_str());
  size_t bytes = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    if (formatted) {
      rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
      writer.SetIndent('\t', 1);
      doc.Accept(writer);
    } else {
      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
      doc.Accept(writer);
    }
    bytes += buffer.GetSize();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  label(state);
}

BENCHMARK(BM_PelonParse)->Arg(0)->Arg(1);
BENCHMARK(BM_RapidJsonParse)->Arg(0)->Arg(1);
BENCHMARK(BM_PelonPrint)->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(BM_RapidJsonPrint)->ArgsProduct({{0, 1}, {0, 1}});

}  // namespace
