// Compiled states of the keyword automaton and the fuzzy step from one of them.
#ifndef WORDGUARD_MATCH_STATE_H
#define WORDGUARD_MATCH_STATE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "char_equivalence.h"

namespace wordguard {

class match_state;

struct fuzzy_step {
  int32_t advance;  // text units consumed: 1, or the spelled length of a reading
  int32_t length;   // units consumed since the search's start, this step included
  const match_state *next;
};

// For a state with many transitions (the root above all), which of them a text unit reaches,
// worked out once at build: scanning them all at every position is what makes the search slow.
struct wide_index {
  // An edge with what its target needs to be worth entering, kept inline: looking at the
  // targets themselves costs a cache miss for each of the many candidates of a unit.
  struct entry {
    uint32_t edge;
    uint32_t next_flags;  // the target's first letters; bit 31: it reports
    uint64_t next_summary;
  };
  std::vector<entry> edge_entries;     // the same per edge position
  std::vector<uint32_t> unit_offsets;  // 0x10001 entries into unit_entries
  std::vector<entry> unit_entries;     // ascending edge positions per unit
  // For a text unit pair (t1, t2), neither a letter: the edges that t1 stands for whose target
  // has a transition that t2 stands for, keyed by a token of each; and, per token of t1, the
  // edges whose target reports. The filter holds one bit per hashed pair key.
  std::unordered_map<uint64_t, std::vector<uint32_t>> pair_edges;
  std::vector<uint32_t> reporting_offsets;  // per token
  std::vector<uint32_t> reporting_edges;
  std::vector<uint64_t> pair_filter;
  std::vector<uint32_t> reading_offsets;  // per syllable id into reading_edges
  std::vector<uint32_t> reading_edges;    // edges whose code has that reading, ascending
};

class match_state {
 public:
  using edge = std::pair<int32_t, const match_state *>;

  explicit match_state(int32_t id) : id_(id) {}

  int32_t id() const { return id_; }
  bool terminal() const { return terminal_; }
  const std::vector<int32_t> &outputs() const { return outputs_; }
  // Transitions in ascending order of code unit, the order the search tries them in.
  const std::vector<edge> &transitions() const { return edges_; }
  int32_t min_code() const { return min_code_; }
  int32_t max_code() const { return max_code_; }
  // Whether the transitions are indexed by text unit (states with many of them).
  bool indexed() const { return wide_ != nullptr; }

  void add_output(int32_t keyword_index);
  bool has_transition(int32_t code) const;
  void add_transition(int32_t code, const match_state *next);
  // Once the transitions of every state are complete: first summarise each state for
  // may_step, then index the transitions of states with many of them.
  void summarise();
  void index_transitions();
  // False only when no transition can be taken on text unit c, whose text_summary is given.
  bool may_step(char16_t c, uint64_t summary) const {
    return passes(first_letters_, summary_, c, summary);
  }
  static bool passes(uint32_t letters, uint64_t state_summary, char16_t c, uint64_t summary) {
    if (c >= u'a' && c <= u'z' && (letters >> (c - u'a') & 1)) return true;
    return (summary & state_summary) != 0;
  }

  // The steps from this state for text unit c at position p, after n units consumed.
  std::vector<fuzzy_step> fuzzy_next(int32_t c, int32_t p, int32_t n,
                                     const std::u16string &text) const;
  // The same, appended to out (no allocation once out has grown).
  void fuzzy_next(int32_t c, int32_t p, int32_t n, const std::u16string &text,
                  std::vector<fuzzy_step> &out) const;
  // Only the steps into states that report or may step on at the position reached; summaries
  // holds text_summary of each unit of text.
  void useful_next(int32_t p, int32_t n, const std::u16string &text,
                   const std::vector<uint64_t> &summaries, std::vector<fuzzy_step> &out) const;

 private:
  void scan_next(int32_t c, int32_t p, int32_t n, const std::u16string &text,
                 std::vector<fuzzy_step> &out) const;
  bool pair_next(int32_t p, int32_t n, const std::u16string &text,
                 std::vector<fuzzy_step> &out) const;
  template <typename Keep>
  void indexed_next(int32_t c, int32_t p, int32_t n, const std::u16string &text, Keep keep,
                    std::vector<fuzzy_step> &out) const;
  bool worth_entering(int32_t q, const std::u16string &text,
                      const std::vector<uint64_t> &summaries) const {
    return terminal_ ||
           (static_cast<size_t>(q) < text.size() && may_step(text[q], summaries[q]));
  }

  int32_t id_;
  bool terminal_ = false;
  std::vector<int32_t> outputs_;
  std::vector<edge> edges_;  // sorted by code
  int32_t min_code_ = 0xFFFF;
  int32_t max_code_ = 0;
  uint64_t summary_ = 0;        // keyword_summary of every transition code
  uint32_t first_letters_ = 0;  // first letters of every transition code's readings
  std::unique_ptr<wide_index> wide_;
};

}  // namespace wordguard

#endif
