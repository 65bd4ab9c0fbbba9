// wordguard detection speed: the fuzzy search over 1 MB of mixed Chinese and Latin text with
// 10,000 keywords, beside exact matchers of the same keywords on the same text in the same run (a
// compiled Aho-Corasick automaton here, and python3-ahocorasick from Debian's /usr/bin/python3),
// both less work than the fuzzy search; and the homophone worst case, whose
// growth from 1,000 to 2,000 characters shows the quadratic work per text.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pinyin_table.h"
#include "wide_text.h"
#include "wordguard_engine.h"

namespace {

class fixed_scorer : public wordguard::text_scorer {
 public:
  int32_t process(const std::string &, float *score) override {
    *score = 0.5f;
    return 0;
  }
};

struct corpus {
  std::vector<std::string> keywords;
  std::string text;
};

// Han characters with readings, keywords of 2 to 6 of them, and a text that mixes those
// characters with Latin words (some spelling readings) until it holds 1 MB.
const corpus &mixed_corpus() {
  static const corpus c = [] {
    std::vector<std::string> han;
    for (char16_t u = 0x4E00; u <= 0x9FA5; ++u)
      if (!wordguard::pinyin_readings(u).empty()) han.push_back(wordguard::wide_to_utf8({u}));
    std::mt19937 rng(11);
    corpus out;
    for (int i = 0; i < 10000; ++i) {
      std::string w;
      for (int n = 2 + static_cast<int>(rng() % 5); n > 0; --n) w += han[rng() % han.size()];
      out.keywords.push_back(w);
    }
    static const char *const kWords[] = {"the", "model", "annotator", "request", "frame",
                                         "zhong", "guo", "xin", "bank", "shanghai", "text",
                                         "score", "keyword", "open", "close", "tensor"};
    while (out.text.size() < (1u << 20)) {
      if (rng() % 2) {
        for (int n = 1 + static_cast<int>(rng() % 12); n > 0; --n) out.text += han[rng() % han.size()];
      } else {
        out.text += kWords[rng() % 16];
      }
      out.text += rng() % 4 ? " " : ", ";
    }
    return out;
  }();
  return c;
}

// All keywords of type 1, but those of other_group of type 2.
std::unique_ptr<wordguard::wordguard_engine> make_engine(
    const std::vector<std::string> &keywords, const std::vector<std::string> &other_group = {}) {
  auto engine = std::make_unique<wordguard::wordguard_engine>("");
  for (const std::string &w : keywords) engine->add_keyword(w, "1", "0");
  for (const std::string &w : other_group) engine->add_keyword(w, "2", "0");
  engine->build();
  engine->set_scorer(std::make_shared<fixed_scorer>());
  return engine;
}

void BM_FuzzyDetect_1MB_10kKeywords(benchmark::State &state) {
  const corpus &c = mixed_corpus();
  static auto engine = make_engine(c.keywords);
  size_t hits = 0;
  for (auto _ : state) {
    float confidence = 1.0f;
    hits = engine->detect(c.text, &confidence).size();
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.text.size()));
  state.counters["merged_hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_FuzzyDetect_1MB_10kKeywords)->Unit(benchmark::kMillisecond);

// The yardstick: exact Aho-Corasick in python3-ahocorasick; Python times its own search (best of
// five) and the run reports that time.
const char *const kPythonYardstick = R"(
import sys, time, ahocorasick
words = open(sys.argv[1], encoding='utf-8').read().split('\n')
text = open(sys.argv[2], encoding='utf-8').read()
a = ahocorasick.Automaton()
for i, w in enumerate(words):
    if w:
        a.add_word(w, i)
a.make_automaton()
best, found = None, 0
for _ in range(5):
    t = time.perf_counter()
    found = sum(1 for _ in a.iter(text))
    d = time.perf_counter() - t
    best = d if best is None or d < best else best
print(best, found)
)";

void BM_PythonAhoCorasickExact_1MB_10kKeywords(benchmark::State &state) {
  const corpus &c = mixed_corpus();
  char dir[] = "/tmp/wordguard_bench_XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string words = std::string(dir) + "/keywords.txt";
  const std::string text = std::string(dir) + "/text.txt";
  const std::string script = std::string(dir) + "/yardstick.py";
  {
    std::ofstream(script) << kPythonYardstick;
    std::ofstream w(words);
    for (const std::string &k : c.keywords) w << k << '\n';
    std::ofstream(text) << c.text;
  }
  const std::string command = "/usr/bin/python3 " + script + " " + words + " " + text;
  for (auto _ : state) {
    double seconds = 0;
    long found = 0;
    FILE *p = popen(command.c_str(), "r");
    const bool ok = p && std::fscanf(p, "%lf %ld", &seconds, &found) == 2;
    if (p) pclose(p);
    if (!ok) {
      state.SkipWithError("python3-ahocorasick did not run");
      break;
    }
    state.SetIterationTime(seconds);
    state.counters["exact_matches"] = static_cast<double>(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.text.size()));
  for (const std::string &f : {words, text, script}) std::remove(f.c_str());
  rmdir(dir);
}
BENCHMARK(BM_PythonAhoCorasickExact_1MB_10kKeywords)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A compiled exact matcher over the same keywords: Aho-Corasick over the bytes, as a full
// transition table on the classes of bytes the keywords use. Less work than the fuzzy search (no
// readings, no merging): the floor of what any search over these keywords costs.
class ExactMatcher {
 public:
  explicit ExactMatcher(const std::vector<std::string> &keywords) {
    for (int b = 0; b < 256; ++b) cls_[b] = 0;
    for (const std::string &w : keywords)
      for (unsigned char b : w)
        if (!cls_[b]) cls_[b] = ++classes_;
    ++classes_;  // class 0: bytes no keyword has
    // Trie with -1 for a missing edge, then the failure links breadth first fill every edge.
    next_.assign(classes_, -1);
    out_.push_back(0);
    for (const std::string &w : keywords) {
      int32_t s = 0;
      for (unsigned char b : w) {
        int32_t &e = next_[size_t(s) * classes_ + cls_[b]];
        if (e < 0) {
          e = static_cast<int32_t>(out_.size());
          out_.push_back(0);
          next_.resize(next_.size() + classes_, -1);
        }
        s = next_[size_t(s) * classes_ + cls_[b]];
      }
      ++out_[size_t(s)];
    }
    std::vector<int32_t> fail(out_.size(), 0), queue;
    for (int c = 0; c < classes_; ++c) {
      int32_t &e = next_[size_t(c)];
      if (e < 0) {
        e = 0;
      } else {
        queue.push_back(e);
      }
    }
    for (size_t head = 0; head < queue.size(); ++head) {
      const int32_t s = queue[head];
      out_[size_t(s)] += out_[size_t(fail[size_t(s)])];
      for (int c = 0; c < classes_; ++c) {
        int32_t &e = next_[size_t(s) * classes_ + c];
        const int32_t via = next_[size_t(fail[size_t(s)]) * classes_ + c];
        if (e < 0) {
          e = via;
        } else {
          fail[size_t(e)] = via;
          queue.push_back(e);
        }
      }
    }
  }
  // Every occurrence of every keyword (overlapping ones included).
  size_t count(const std::string &text) const {
    size_t found = 0;
    int32_t s = 0;
    for (unsigned char b : text) {
      s = next_[size_t(s) * classes_ + cls_[b]];
      found += out_[size_t(s)];
    }
    return found;
  }

 private:
  int classes_ = 0;
  int cls_[256];
  std::vector<int32_t> next_, out_;
};

void BM_CompiledExactMatcher_1MB_10kKeywords(benchmark::State &state) {
  const corpus &c = mixed_corpus();
  static const ExactMatcher matcher(c.keywords);
  size_t found = 0;
  for (auto _ : state) {
    found = matcher.count(c.text);
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.text.size()));
  state.counters["exact_matches"] = static_cast<double>(found);
  state.SetLabel("less work: exact byte matching only, no readings or merging");
}
BENCHMARK(BM_CompiledExactMatcher_1MB_10kKeywords)->Unit(benchmark::kMillisecond);

// Four homophone keywords over a run of one character: every start reaches the end unless its
// group is settled. The second engine adds a keyword of another group that is never found, so
// no start settles and each one searches to the end of the text.
void homophone_run(benchmark::State &state, const std::vector<std::string> &other_group) {
  auto engine = make_engine({"中中", "中钟", "钟中", "钟钟"}, other_group);
  std::string text;
  for (int64_t i = 0; i < state.range(0); ++i) text += "中";
  for (auto _ : state) {
    float confidence = 1.0f;
    benchmark::DoNotOptimize(engine->detect(text, &confidence));
  }
}
void BM_HomophoneWorstCase(benchmark::State &state) {
  homophone_run(state, {});
}
BENCHMARK(BM_HomophoneWorstCase)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_HomophoneWorstCaseUnsettled(benchmark::State &state) {
  homophone_run(state, {"中中x"});
}
BENCHMARK(BM_HomophoneWorstCaseUnsettled)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
