// The detection engine of one wordguard handle: a keyword automaton over UTF-16 code units,
// searched fuzzily (variants, homophones, spelled-out readings), hits merged per type and subtype.
#ifndef WORDGUARD_WORDGUARD_ENGINE_H
#define WORDGUARD_WORDGUARD_ENGINE_H

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "keyword_hit.h"
#include "match_state.h"
#include "text_scorer.h"

namespace wordguard {

class wordguard_engine {
 public:
  // Fills the process-wide variant dictionary from dict_text unless an engine already did.
  explicit wordguard_engine(const std::string &dict_text);
  wordguard_engine(const wordguard_engine &) = delete;
  wordguard_engine &operator=(const wordguard_engine &) = delete;

  // type_text and subtype_text are read as decimal integers; NULL reads as 0.
  void add_keyword(const std::string &keyword, const char *type_text, const char *subtype_text);
  void build();
  void set_scorer(std::shared_ptr<text_scorer> scorer) { scorer_ = std::move(scorer); }

  // Scores content, searches it and returns the merged hits; *confidence receives the score,
  // or keeps its value when the scoring call failed.
  std::vector<keyword_hit> detect(const std::string &content, float *confidence);
  // The search from position p in state (NULL: the root, then n is 0) after n units; reports
  // hits into the groups.
  void match(const std::u16string &text, int32_t p, const match_state *state, int32_t n);

  const match_state *root() const { return root_; }
  const std::vector<std::u16string> &keywords() const { return keywords_; }
  std::pair<int32_t, int32_t> type_of(const std::u16string &keyword) const;
  const std::vector<keyword_hit> &hits() const { return hits_; }
  // The groups of the latest detection or matches, by key, each by start.
  const std::map<std::string, std::map<int32_t, keyword_hit>> &groups() const;
  int32_t scorer_status() const { return scorer_status_; }
  int32_t state_count() const { return static_cast<int32_t>(states_.size()); }

 private:
  struct visit_set;
  // Fills the variant dictionary before any member that allocates is made.
  struct dictionary_guard {
    explicit dictionary_guard(const std::string &dict_text);
  };
  // outputs: a state's count of outputs, then the outputs.
  void report(const std::u16string &text, int32_t p, const int32_t *outputs, int32_t n);
  void merge(const std::u16string &text);
  void summarise(const std::u16string &text);
  void search(const std::u16string &text, int32_t p, const match_state *state, int32_t n);

  const match_state *root_ = nullptr;
  std::vector<std::unique_ptr<match_state>> states_;
  std::vector<std::u16string> keywords_;
  std::map<std::u16string, std::pair<int32_t, int32_t>> types_;
  std::vector<keyword_hit> hits_;
  mutable std::map<std::string, std::map<int32_t, keyword_hit>> groups_;  // hits by start per key
  dictionary_guard dictionary_guard_;
  std::shared_ptr<text_scorer> scorer_;
  int32_t scorer_status_ = 0;
  scoring_slot scoring_;

  // Per keyword index, its group (index into group_names_, as of the build) and, for a
  // one-unit keyword, that unit (else -1): what a report reads of every output before it keeps
  // a hit.
  struct keyword_place {
    int32_t group;
    int32_t lone_unit;
  };
  std::vector<keyword_place> places_;
  std::vector<std::pair<int32_t, int32_t>> type_of_index_;
  std::vector<std::string> group_names_;
  std::vector<int32_t> group_order_;  // group indices in ascending order of their keys
  // Per group, the start of its latest hit, so a search reports a group's first hit only.
  std::vector<int32_t> group_start_;
  // Per group, its hits in ascending order of start, one per start: a detection's starts only
  // grow, so a hit is appended to memory the previous detections left; groups_ is made from
  // them when asked for.
  std::vector<std::vector<keyword_hit>> group_hits_;
  mutable bool groups_current_ = true;
  // Groups that took a hit for current_start_ (never more than really hold one for it).
  size_t groups_at_start_ = 0;
  int32_t current_start_ = INT32_MIN;
  std::shared_ptr<visit_set> visited_;
  std::vector<search_step> steps_;
  text_tokens tokens_;  // of the text searched
  std::vector<std::pair<int32_t, const state_ref *>> stack_;
};

// Reads a decimal integer as strtol would, without errno: white space, sign, digits; clamped.
int32_t parse_decimal(const char *text);

}  // namespace wordguard

#endif
