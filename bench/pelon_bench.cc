// pelon parse and print beside RapidJSON on the same texts, in the same run, with pelora_init
// done (the kit's extension types registered, as every real caller has them). After the run a
// table gives pelon's speed as a share of RapidJSON's per document shape, measured both ways:
// each side alone, and both alternating within one loop (the same load for both, but each
// evicts the other's memory from the caches). A run of under a minute:
// --benchmark_min_time=0.05 --benchmark_repetitions=3.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "pelora/pelon.h"
#include "pelora/pelora_lib.h"
#include "testing/pelon_forest.h"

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

std::string print_and_delete(pelon_t *root) {
  char *t = pelon_print(root, 0);
  std::string text = t;
  pelon_free_string(&t);
  pelon_deep_delete(&root);
  return text;
}

std::string make_records(size_t target, bool request) {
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

std::string make_doubles(int n) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  pelon_t *root = pelon_create_array();
  for (int i = 0; i < n; ++i) {
    pelon_add_item_to_array(root, pelon_create_double(ldexp(mantissa(rng), exponent(rng))));
  }
  return print_and_delete(root);
}

std::string make_ints(int n) {
  std::mt19937_64 rng(13);
  pelon_t *root = pelon_create_array();
  for (int i = 0; i < n; ++i) {
    // Magnitudes from one digit to fifteen, both signs.
    int64_t scale = 1;
    for (int d = static_cast<int>(rng() % 15); d > 0; --d) scale *= 10;
    int64_t v = static_cast<int64_t>(rng() % static_cast<uint64_t>(scale * 9)) + 1;
    pelon_add_item_to_array(root, pelon_create_int(rng() % 2 ? v : -v));
  }
  return print_and_delete(root);
}

// Objects and arrays nested 999 deep side by side in one array: 1000 open containers at the
// deepest point, the parser's limit.
std::string make_nested() {
  std::string objects, arrays;
  for (int i = 0; i < 999; ++i) {
    objects += "{\"k\":";
    arrays += '[';
  }
  objects += "1";
  arrays += "1";
  for (int i = 0; i < 999; ++i) {
    objects += '}';
    arrays += ']';
  }
  return "[" + objects + "," + arrays + "]";
}

std::string make_escaped_strings(int n) {
  static const char *const kPieces[] = {"a", "\"", "\\", "\n", "\t", "b/c", "\x01", "\xC3\xA9",
                                        "word", "\r\n", " "};
  std::mt19937 rng(17);
  pelon_t *root = pelon_create_array();
  for (int i = 0; i < n; ++i) {
    std::string s;
    for (int k = static_cast<int>(rng() % 5) + 1; k > 0; --k) s += kPieces[rng() % 11];
    pelon_add_item_to_array(root, pelon_create_string(s.c_str()));
  }
  return print_and_delete(root);
}

// A configuration: sections of settings with names, paths, switches, numbers and short lists.
std::string make_config(size_t target) {
  std::mt19937 rng(19);
  pelon_t *root = pelon_create_object();
  pelon_add_item_to_object(root, "version", pelon_create_string("1.5.14"));
  std::string text;
  for (int section = 0; text.size() < target; ++section) {
    pelon_t *s = pelon_create_object();
    char name[64];
    snprintf(name, sizeof name, "module_%d", section);
    pelon_add_item_to_object(s, "name", pelon_create_string(name));
    snprintf(name, sizeof name, "/opt/models/module_%d/weights.bin", section);
    pelon_add_item_to_object(s, "path", pelon_create_string(name));
    pelon_add_item_to_object(s, "enabled", pelon_create_bool(rng() % 2));
    pelon_add_item_to_object(s, "threshold", pelon_create_double((rng() % 1000) / 1000.0));
    pelon_add_item_to_object(s, "batch", pelon_create_int(1 << (rng() % 6)));
    pelon_t *mean = pelon_create_array();
    for (int k = 0; k < 3; ++k) pelon_add_item_to_array(mean, pelon_create_double(100 + rng() % 50));
    pelon_add_item_to_object(s, "mean", mean);
    pelon_t *opts = pelon_create_object();
    pelon_add_item_to_object(opts, "device", pelon_create_string(rng() % 2 ? "host" : "cuda"));
    pelon_add_item_to_object(opts, "workers", pelon_create_int(rng() % 8));
    pelon_add_item_to_object(opts, "cache", pelon_create_null());
    pelon_add_item_to_object(s, "options", opts);
    snprintf(name, sizeof name, "section_%d", section);
    pelon_add_item_to_object(root, name, s);
    if (section % 16 == 15) {
      char *t = pelon_print(root, 1);
      text = t;
      pelon_free_string(&t);
    }
  }
  pelon_deep_delete(&root);
  return text;
}

// Integers as a record stream has them: every other one a byte value, the rest up to ten digits
// with either sign.
std::string make_mixed_ints(int n) {
  std::mt19937_64 rng(23);
  pelon_t *root = pelon_create_array();
  for (int i = 0; i < n; ++i) {
    int64_t v;
    if (i % 2 == 0) {
      v = static_cast<int64_t>(rng() % 256);
    } else {
      int64_t scale = 1;
      for (int d = static_cast<int>(rng() % 10) + 1; d > 0; --d) scale *= 10;
      v = static_cast<int64_t>(rng() % static_cast<uint64_t>(scale));
      if (rng() % 2) v = -v;
    }
    pelon_add_item_to_array(root, pelon_create_int(v));
  }
  return print_and_delete(root);
}

// Doubles written shortest (up to 17 digits): half in (-1, 1), a quarter with four decimals, a
// quarter scaled by 10^-20 .. 10^20.
std::string make_shortest_doubles(int n) {
  std::mt19937_64 rng(29);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::string text = "[";
  char buffer[32];
  for (int i = 0; i < n; ++i) {
    double v;
    switch (i % 4) {
      case 0:
      case 1:
        v = unit(rng);
        break;
      case 2:
        v = static_cast<double>(static_cast<int64_t>(rng() % 2000000) - 1000000) / 1e4;
        break;
      default:
        v = unit(rng) * pow(10.0, static_cast<int>(rng() % 41) - 20);
        break;
    }
    auto r = std::to_chars(buffer, buffer + sizeof buffer, v);  // shortest that reads back
    if (i) text += ',';
    text.append(buffer, r.ptr);
  }
  return text + "]";
}

struct Shape {
  const char *name;
  std::string text;
};

const std::vector<Shape> &shapes() {
  static const std::vector<Shape> all = [] {
    // Every real caller has the kit's types registered; the document passes then consult them.
    if (pelora_init("pelon_bench") != 0) fprintf(stderr, "pelora_init failed\n");
    return std::vector<Shape>{
        {"1MB mixed", make_records(1 << 20, false)},
        {"10KB request", make_records(10 << 10, true)},
        {"200k doubles", make_doubles(200000)},
        {"300k ints", make_ints(300000)},
        {"nested 999", make_nested()},
        {"100k escaped strings", make_escaped_strings(100000)},
        {"100KB config", make_config(100 << 10)},
        {"forest 1000x200", pelon_testing::forest(1000, 200)},
        {"300k mixed ints", make_mixed_ints(300000)},
        {"200k shortest doubles", make_shortest_doubles(200000)},
    };
  }();
  return all;
}

const int kShapes = 10;

// CPU time of the calling thread: the machine may be shared, and other work must not count.
double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Each iteration runs pelon, then RapidJSON, on the same input, so that both see the same load;
// the counters give each side's time per iteration and the ratio of their speeds.
template <typename Pelon, typename Rapid>
void run_pair(benchmark::State &state, size_t bytes, Pelon pelon, Rapid rapid) {
  // One untimed round each first: the memory both take is then warm, as in steady use.
  if (!pelon() || !rapid()) state.SkipWithError("warm-up failed");
  double pelon_time = 0, rapid_time = 0;
  for (auto _ : state) {
    double t0 = thread_seconds();
    if (!pelon()) {
      state.SkipWithError("pelon failed");
      break;
    }
    double t1 = thread_seconds();
    if (!rapid()) {
      state.SkipWithError("RapidJSON failed");
      break;
    }
    double t2 = thread_seconds();
    pelon_time += t1 - t0;
    rapid_time += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["pelon_us"] = pelon_time / n * 1e6;
  state.counters["rapidjson_us"] = rapid_time / n * 1e6;
  state.counters["pelon_MB/s"] = pelon_time > 0 ? static_cast<double>(bytes) * n / pelon_time / 1e6 : 0;
  state.counters["ratio"] = pelon_time > 0 ? rapid_time / pelon_time : 0;
}

// pelon_parse + pelon_deep_delete beside rapidjson::Document::Parse and the document's end.
void BM_Parse(benchmark::State &state) {
  const Shape &shape = shapes()[state.range(0)];
  const char *text = shape.text.c_str();
  run_pair(
      state, shape.text.size(),
      [&] {
        pelon_t *tree = pelon_parse(text);
        bool ok = tree != nullptr;
        pelon_deep_delete(&tree);
        return ok;
      },
      [&] {
        rapidjson::Document doc;
        doc.Parse(text);
        benchmark::DoNotOptimize(doc);
        return !doc.HasParseError();
      });
  state.SetLabel(shape.name);
}

// Minor page faults of the calling thread so far.
long thread_faults() {
  rusage u;
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

// The forest parsed and deleted in a loop, as an application's process does it: a fresh one,
// with the kit started, that has freed large buffers before (four of 48 MB, which the C library
// maps and unmaps on their own and which leave its heap free to give memory back to the
// kernel between documents). It runs in a process of its own (this program again, with
// kForestLoopChild), since this one's history would decide what the C library does; beside
// RapidJSON's parse and the document's end, alternating in one loop. The faults count every
// parse after the first.
const char kForestLoopChild[] = "--forest-loop-child";
const int kForestLoopRounds = 40;

int forest_loop_child() {
  if (pelora_init("pelon_bench") != 0) return 1;
  for (int i = 0; i < 4; ++i) {
    const size_t size = 48u << 20;
    char *p = static_cast<char *>(malloc(size));
    if (p) memset(p, 1, size);
    benchmark::DoNotOptimize(p);
    free(p);
  }
  const std::string text = pelon_testing::forest(1000, 200);
  double pelon_time = 0, rapid_time = 0;
  long pelon_faults = 0, pelon_worst = 0, rapid_faults = 0;
  bool ok = true;
  for (int round = 0; round <= kForestLoopRounds && ok; ++round) {
    const long f0 = thread_faults();
    const double t0 = thread_seconds();
    pelon_t *tree = pelon_parse(text.c_str());
    ok = tree != nullptr;
    pelon_deep_delete(&tree);
    const double t1 = thread_seconds();
    const long f1 = thread_faults();
    {
      rapidjson::Document doc;
      doc.Parse(text.c_str());
      benchmark::DoNotOptimize(doc);
      ok = ok && !doc.HasParseError();
    }
    const double t2 = thread_seconds();
    const long f2 = thread_faults();
    if (round == 0) continue;  // the first parse of each faults its memory in
    pelon_time += t1 - t0;
    rapid_time += t2 - t1;
    pelon_faults += f1 - f0;
    rapid_faults += f2 - f1;
    pelon_worst = std::max(pelon_worst, f1 - f0);
  }
  printf("%d %.9f %.9f %ld %ld %ld\n", ok ? 1 : 0, pelon_time, rapid_time, pelon_faults,
         pelon_worst, rapid_faults);
  pelora_deinit();
  return ok ? 0 : 1;
}

void BM_ParseDeleteLoopFreshProcess(benchmark::State &state) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    state.SkipWithError("no path to this program");
    return;
  }
  self[length] = '\0';
  const std::string command = std::string("'") + self + "' " + kForestLoopChild + " 2>/dev/null";
  for (auto _ : state) {
    int ok = 0;
    double pelon_time = 0, rapid_time = 0;
    long pelon_faults = 0, pelon_worst = 0, rapid_faults = 0;
    FILE *p = popen(command.c_str(), "r");
    char line[256];
    // The kit's start and end log to standard output too: the figures are the last line.
    while (p && fgets(line, sizeof line, p)) {
      sscanf(line, "%d %lf %lf %ld %ld %ld", &ok, &pelon_time, &rapid_time, &pelon_faults,
             &pelon_worst, &rapid_faults);
    }
    if (p) pclose(p);
    if (!ok || pelon_time <= 0) {
      state.SkipWithError("the loop's process failed");
      break;
    }
    const double n = kForestLoopRounds;
    state.SetIterationTime(pelon_time / n);
    state.counters["pelon_us"] = pelon_time / n * 1e6;
    state.counters["rapidjson_us"] = rapid_time / n * 1e6;
    state.counters["loop_ratio"] = rapid_time / pelon_time;
    state.counters["pelon_faults"] = static_cast<double>(pelon_faults) / n;
    state.counters["pelon_faults_max"] = static_cast<double>(pelon_worst);
    state.counters["rapidjson_faults"] = static_cast<double>(rapid_faults) / n;
  }
  state.SetLabel("forest 1000x200, goal loop_ratio >= 0.67 and 0 pelon_faults");
}

// pelon_print (formatted or compact) beside Writer / PrettyWriter with tab indents.
void BM_Print(benchmark::State &state) {
  const Shape &shape = shapes()[state.range(0)];
  const int formatted = static_cast<int>(state.range(1));
  pelon_t *tree = pelon_parse(shape.text.c_str());
  rapidjson::Document doc;
  doc.Parse(shape.text.c_str());
  char *sample = pelon_print(tree, formatted);
  const size_t bytes = sample ? strlen(sample) : 0;
  pelon_free_string(&sample);
  run_pair(
      state, bytes,
      [&] {
        char *out = pelon_print(tree, formatted);
        bool ok = out != nullptr;
        pelon_free_string(&out);
        return ok;
      },
      [&] {
        rapidjson::StringBuffer buffer;
        if (formatted) {
          rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
          writer.SetIndent('\t', 1);
          doc.Accept(writer);
        } else {
          rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
          doc.Accept(writer);
        }
        benchmark::DoNotOptimize(buffer.GetString());
        return buffer.GetSize() > 0;
      });
  pelon_deep_delete(&tree);
  state.SetLabel(shape.name);
}

// The same work, each side alone: every benchmark keeps its own memory warm, as in steady use.
void BM_PelonParse(benchmark::State &state) {
  const Shape &shape = shapes()[state.range(0)];
  for (auto _ : state) {
    pelon_t *tree = pelon_parse(shape.text.c_str());
    if (!tree) state.SkipWithError("parse failed");
    pelon_deep_delete(&tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * shape.text.size()));
  state.SetLabel(shape.name);
}

void BM_RapidJsonParse(benchmark::State &state) {
  const Shape &shape = shapes()[state.range(0)];
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(shape.text.c_str());
    if (doc.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * shape.text.size()));
  state.SetLabel(shape.name);
}

void BM_PelonPrint(benchmark::State &state) {
  const Shape &shape = shapes()[state.range(0)];
  const int formatted = static_cast<int>(state.range(1));
  pelon_t *tree = pelon_parse(shape.text.c_str());
  size_t bytes = 0;
  for (auto _ : state) {
    char *out = pelon_print(tree, formatted);
    if (!out) {
      state.SkipWithError("print failed");
      break;
    }
    bytes += strlen(out);
    pelon_free_string(&out);
  }
  pelon_deep_delete(&tree);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel(shape.name);
}

void BM_RapidJsonPrint(benchmark::State &state) {
  const Shape &shape = shapes()[state.range(0)];
  const bool formatted = state.range(1) != 0;
  rapidjson::Document doc;
  doc.Parse(shape.text.c_str());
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
  state.SetLabel(shape.name);
}

BENCHMARK(BM_PelonParse)->DenseRange(0, kShapes - 1);
BENCHMARK(BM_RapidJsonParse)->DenseRange(0, kShapes - 1);
BENCHMARK(BM_PelonPrint)->ArgsProduct({benchmark::CreateDenseRange(0, kShapes - 1, 1), {0, 1}});
BENCHMARK(BM_RapidJsonPrint)->ArgsProduct({benchmark::CreateDenseRange(0, kShapes - 1, 1), {0, 1}});
BENCHMARK(BM_Parse)->DenseRange(0, kShapes - 1);
BENCHMARK(BM_Print)->ArgsProduct({benchmark::CreateDenseRange(0, kShapes - 1, 1), {0, 1}});
BENCHMARK(BM_ParseDeleteLoopFreshProcess)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

// Collects, per shape and operation, the ratio of every alternating run and the CPU time of
// every run alone, for the tables at the end. Runs alone count by their fastest repetition (load
// only ever slows a run), alternating runs by their median.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      std::string name = run.benchmark_name();
      // Rows without a shape argument report their own figures.
      const size_t slash = name.find('/');
      if (slash == std::string::npos || !isdigit(static_cast<unsigned char>(name[slash + 1])))
        continue;
      std::string rest = name.substr(name.find('/') + 1);
      std::string op = name.find("Parse") != std::string::npos ? "parse" : "print";
      int shape = atoi(rest.c_str());
      if (op == "print") op += rest.substr(rest.find('/') + 1) == "1" ? " formatted" : " compact";
      const Key key{shape, op};
      auto ratio = run.counters.find("ratio");
      if (ratio != run.counters.end()) {
        paired_[key].push_back(ratio->second.value);
        continue;
      }
      auto &fastest = (name.rfind("BM_Pelon", 0) == 0 ? pelon_ : rapid_)[key];
      double t = run.GetAdjustedCPUTime();
      if (fastest == 0 || t < fastest) fastest = t;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    table("each alone, fastest repetition", [&](const Key &key, double *ratio) {
      auto p = pelon_.find(key);
      auto r = rapid_.find(key);
      if (p == pelon_.end() || r == rapid_.end() || p->second <= 0) return false;
      *ratio = r->second / p->second;
      return true;
    });
    table("alternating in one loop, median", [&](const Key &key, double *ratio) {
      auto found = paired_.find(key);
      if (found == paired_.end()) return false;
      std::vector<double> v = found->second;
      std::sort(v.begin(), v.end());
      *ratio = v[v.size() / 2];
      return true;
    });
  }

 private:
  using Key = std::pair<int, std::string>;

  template <typename Ratio>
  void table(const char *how, Ratio ratio) {
    printf("\npelon speed / RapidJSON speed, %s (goal: parse >= 0.67, print >= 0.80)\n", how);
    printf("%-22s %8s %16s %18s\n", "shape", "parse", "print compact", "print formatted");
    for (int s = 0; s < kShapes; ++s) {
      printf("%-22s", shapes()[s].name);
      const char *ops[] = {"parse", "print compact", "print formatted"};
      const int widths[] = {8, 16, 18};
      for (int k = 0; k < 3; ++k) {
        double r = 0;
        if (ratio(Key{s, ops[k]}, &r)) {
          printf(" %*.2f", widths[k], r);
        } else {
          printf(" %*s", widths[k], "-");
        }
      }
      printf("\n");
    }
  }

  std::map<Key, std::vector<double>> paired_;
  std::map<Key, double> pelon_, rapid_;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], kForestLoopChild) == 0) return forest_loop_child();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  shapes();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  pelora_deinit();
  return 0;
}
