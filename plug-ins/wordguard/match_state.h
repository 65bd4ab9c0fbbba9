// Compiled states of the keyword automaton and the fuzzy step from one of them.
#ifndef WORDGUARD_MATCH_STATE_H
#define WORDGUARD_MATCH_STATE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
  std::vector<uint32_t> unit_offsets;  // 0x10001 entries into unit_edges
  std::vector<uint32_t> unit_edges;    // edge positions, ascending per unit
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
  // Index the transitions for fast stepping; pays off only for states with many of them.
  void index_transitions();

  // The steps from this state for text unit c at position p, after n units consumed.
  std::vector<fuzzy_step> fuzzy_next(int32_t c, int32_t p, int32_t n,
                                     const std::u16string &text) const;
  // The same, appended to out (no allocation once out has grown).
  void fuzzy_next(int32_t c, int32_t p, int32_t n, const std::u16string &text,
                  std::vector<fuzzy_step> &out) const;

 private:
  void scan_next(int32_t c, int32_t p, int32_t n, const std::u16string &text,
                 std::vector<fuzzy_step> &out) const;
  void indexed_next(int32_t c, int32_t p, int32_t n, const std::u16string &text,
                    std::vector<fuzzy_step> &out) const;

  int32_t id_;
  bool terminal_ = false;
  std::vector<int32_t> outputs_;
  std::vector<edge> edges_;  // sorted by code
  int32_t min_code_ = 0xFFFF;
  int32_t max_code_ = 0;
  std::unique_ptr<wide_index> wide_;
};

}  // namespace wordguard

#endif
