// Helpers of the engine tests: engines built from a keyword table, scorers, hit summaries.
#ifndef WORDGUARD_TESTS_ENGINE_FIXTURE_H
#define WORDGUARD_TESTS_ENGINE_FIXTURE_H

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "wide_text.h"
#include "wordguard_engine.h"

namespace wordguard::testing {

// Every engine of a test program fills the process-wide dictionary from this text.
inline const char *const kDict = "甲\t乙\nz\t钟\n";

struct keyword_row {
  std::string text;
  int type = 1;
  int subtype = 0;
};

class fixed_scorer : public text_scorer {
 public:
  fixed_scorer(int32_t status, float score) : status_(status), score_(score) {}
  int32_t process(const std::string &request, float *score) override {
    requests.push_back(request);
    *score = score_;
    return status_;
  }
  std::vector<std::string> requests;

 private:
  int32_t status_;
  float score_;
};

inline std::unique_ptr<wordguard_engine> make_engine(const std::vector<keyword_row> &rows) {
  auto engine = std::make_unique<wordguard_engine>(kDict);
  for (const keyword_row &r : rows)
    engine->add_keyword(r.text, std::to_string(r.type).c_str(), std::to_string(r.subtype).c_str());
  engine->build();
  engine->set_scorer(std::make_shared<fixed_scorer>(0, 0.5f));
  return engine;
}

// A merged hit as the tests spell it: covered text (UTF-8), group and positions.
struct hit_row {
  std::string text;
  int type, subtype, start, end;
  bool operator==(const hit_row &o) const {
    return text == o.text && type == o.type && subtype == o.subtype && start == o.start &&
           end == o.end;
  }
};
inline std::ostream &operator<<(std::ostream &os, const hit_row &h) {
  return os << "{" << h.text << " " << h.type << "_" << h.subtype << " " << h.start << ".."
            << h.end << "}";
}

inline std::vector<hit_row> rows_of(const std::vector<keyword_hit> &hits) {
  std::vector<hit_row> out;
  for (const keyword_hit &h : hits)
    out.push_back({wide_to_utf8(h.text), h.type, h.subtype, h.start, h.end});
  return out;
}

}  // namespace wordguard::testing

#endif
