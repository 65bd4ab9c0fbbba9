// Compiled states of the keyword automaton and the fuzzy step from one of them.
#ifndef WORDGUARD_MATCH_STATE_H
#define WORDGUARD_MATCH_STATE_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "char_equivalence.h"

namespace wordguard {

class match_state;
class unit_tokens;
struct state_link;

// What the search needs to enter a state, copied into every transition to it so that a step
// reaches the target's transitions without reading the state first.
struct state_ref {
  static constexpr uint32_t kByState = 0x80000000u;
  const match_state *state;
  const state_link *links;
  // The state's outputs after their count, or null when it reports nothing.
  const int32_t *outputs;
  // With kByState: stepped through the state itself (its pair index), not its links.
  uint32_t link_count;
  int32_t id;

  bool terminal() const { return outputs != nullptr; }
  bool by_state() const { return (link_count & kByState) != 0; }
};

// A step as the search takes it: the target's ref lives in the transition that was taken.
struct search_step {
  int32_t advance;
  const state_ref *next;
};

struct fuzzy_step {
  int32_t advance;  // text units consumed: 1, or the spelled length of a reading
  int32_t length;   // units consumed since the search's start, this step included
  const match_state *next;
};

// What every position of a searched text offers a transition, worked out once per text. A
// transition on keyword unit k can be taken at q exactly when one of q's tokens is a token of k
// (for_keyword_tokens): the text unit's own tokens (for_text_tokens) stand for k with one unit,
// the syllables that the letters from q on spell (0x10000 + id) through the spelled reading.
class text_tokens {
 public:
  void assign(const std::u16string &text);
  // The tokens of the single unit c standing at p of text (c need not be text[p]).
  void assign_unit(int32_t c, int32_t p, const std::u16string &text);

  int32_t size() const { return static_cast<int32_t>(sigs_.size()); }
  // Unit tokens of position q, then its spelled syllables as tokens, shortest first.
  const uint32_t *begin(int32_t q) const { return tokens_.data() + offsets_[q]; }
  const uint32_t *spelled(int32_t q) const { return begin(q) + parts_[q].units; }
  // The tokens from here on say everything about q for a lookup keyed by tokens: a unit with
  // readings is left out, since every code equal to it shares them.
  const uint32_t *lookup(int32_t q) const { return begin(q) + parts_[q].lookup; }
  const uint32_t *end(int32_t q) const { return tokens_.data() + offsets_[q + 1]; }
  // One bit per token (token_bit), so a transition whose signature misses it is no step.
  uint64_t sig(int32_t q) const { return sigs_[q]; }

 private:
  struct parts {
    uint8_t lookup, units;
  };
  // The tokens of unit c standing at p, into slot at; table is that of the units (c a unit).
  void add_position(const unit_tokens *table, int32_t c, int32_t p,
                    const std::u16string &text, size_t at);
  void put(uint32_t token);

  std::vector<uint32_t> offsets_;
  std::vector<parts> parts_;
  std::vector<uint32_t> tokens_;  // the first used_ hold the tokens
  size_t used_ = 0;
  std::vector<uint64_t> sigs_;

 public:
  // Scratch of the wide states' lookups; a text's tokens serve one search at a time.
  mutable std::vector<uint32_t> found;
};

uint64_t token_bit(uint32_t token);

// For a state with many transitions (the root above all): which of them are worth taking at a
// position is looked up by a pair of tokens, the first standing for the transition's code, the
// second for a code of its target's transitions at the position that the step reaches (or
// kReports, for targets that report). Scanning the transitions themselves is what makes the
// search slow.
struct pair_index {
  static constexpr uint32_t kReports = 0xFFFFFFFFu;
  // An edge under a key (a, b), with the signature of the states that the second step (on a
  // code sharing b) reaches, so the step after it can be judged as well; a target that
  // reports or a second state that does is always kept.
  struct entry {
    uint32_t edge;
    uint32_t keep;
    uint64_t next_sig;
  };
  struct keyed_entry {
    uint64_t key;
    entry value;
  };
  // Open addressing with the entries in the slots themselves, one slot per entry, so a probe
  // that finds its key has its entries on the lines it already read.
  struct table {
    struct slot {
      uint64_t key;
      entry value;
    };
    static constexpr uint64_t kEmpty = ~uint64_t{0};
    std::vector<uint64_t> filter;  // two bits of one word per hashed key, checked first
    std::vector<slot> slots;       // key kEmpty marks a free slot

    // From entries sorted by key.
    void fill(const std::vector<keyed_entry> &keyed);
    template <typename F>
    void for_each(uint64_t key, F f) const;
  };
  // Keys of two syllables (or a syllable and kReports), the lookups of Han text, by their ids:
  // one bit per pair says whether it is a key and the bits before it count its entries' place,
  // so a lookup hashes nothing and a missing pair costs one word.
  struct syllable_table {
    uint32_t columns = 0;            // syllables, and one for kReports
    std::vector<uint64_t> present;   // bit a * columns + b
    std::vector<uint32_t> rank;      // keys before each word of present
    std::vector<uint32_t> begin;     // per key in order, into entries; one past the last
    std::vector<entry> entries;      // ascending edges per key

    void fill(const std::vector<keyed_entry> &keyed, uint32_t syllables);
    template <typename F>
    void for_each(uint64_t key, F f) const;
  };
  // Calls f with every entry of key, in ascending order of edge.
  template <typename F>
  void for_each(uint64_t key, F f) const;
  syllable_table syllables;
  // The keys naming a unit, apart, so that the syllable table stays small enough to be cached.
  table units;
  // Per first token, two bits: some key (a, kReports), some other key (a, b).
  std::vector<uint64_t> firsts;
  // One bit per token that is the second of some key: spaces, punctuation and letters
  // before no code are not looked up.
  std::vector<uint64_t> seconds;
  // The target of every transition, by edge: a step found through a unit token needs nothing
  // else of its transition.
  std::vector<state_ref> targets;

  static bool syllable_key(uint32_t a, uint32_t b) { return a >= 0x10000 && b >= 0x10000; }
  bool is_second(uint32_t b) const {
    return static_cast<size_t>(b) / 64 < seconds.size() && (seconds[b / 64] >> (b % 64) & 1);
  }
  uint32_t firsts_of(uint32_t a) const {
    return static_cast<size_t>(a) / 32 < firsts.size() ? firsts[a / 32] >> (a % 32 * 2) & 3 : 0;
  }
};

// A transition with what the search asks of it and of its target, kept together on one line.
struct alignas(64) state_link {
  static constexpr int kInline = 5;  // readings a unit has at most
  uint64_t sig;       // token_bit of every token of the code
  uint64_t next_sig;  // the target's signature
  state_ref next;
  int32_t code;
  uint8_t readings;             // of the code, when they fit inline
  uint16_t syllables[kInline];  // their ids, in order
  // Whether the step reaching q enters a state that reports or may step on.
  bool worth_entering(int32_t q, const text_tokens &tokens) const {
    return next.terminal() || (q < tokens.size() && (next_sig & tokens.sig(q)) != 0);
  }
};
static_assert(sizeof(state_link) == 64, "a transition fills one cache line");

class match_state {
 public:
  using edge = std::pair<int32_t, const match_state *>;

  explicit match_state(int32_t id) : id_(id) {}
  // Units the step on l consumes at p, 0 when it cannot be taken there.
  static int32_t advance_on(const state_link &l, int32_t p, const text_tokens &tokens);
  // What a search needs to enter this state (valid once every state is summarised).
  state_ref ref() const;
  // The transitions scanned by a search that arrives through a state_ref (no pair index).
  static void scan_links(const state_ref &from, int32_t p, const text_tokens &tokens,
                         std::vector<search_step> &out);

  int32_t id() const { return id_; }
  bool terminal() const { return terminal_; }
  const std::vector<int32_t> &outputs() const { return outputs_; }
  // Transitions in ascending order of code unit, the order the search tries them in.
  const std::vector<edge> &transitions() const { return edges_; }
  int32_t min_code() const { return min_code_; }
  int32_t max_code() const { return max_code_; }
  // Whether the transitions are looked up by token pairs (states with many of them).
  bool indexed() const { return pairs_ != nullptr; }

  void add_output(int32_t keyword_index);
  bool has_transition(int32_t code) const;
  // The whole table at once: edges in ascending order of code, one per code.
  void set_transitions(const std::vector<edge> &edges);
  // The whole output list at once: no index twice; terminal when there is one.
  void set_outputs(const std::vector<int32_t> &outputs);
  // Once the transitions of every state are complete: first sign each state, then link its
  // transitions to their targets' signatures and index them when there are many.
  void summarise();
  void index_transitions();

  // The steps from this state for text unit c at position p, after n units consumed.
  std::vector<fuzzy_step> fuzzy_next(int32_t c, int32_t p, int32_t n,
                                     const std::u16string &text) const;
  // The same, appended to out.
  void fuzzy_next(int32_t c, int32_t p, int32_t n, const std::u16string &text,
                  std::vector<fuzzy_step> &out) const;
  // Among those steps (c being text[p]), at least every one into a state that reports or can
  // step on at the position reached, in the same order.
  void useful_next(int32_t p, int32_t n, const text_tokens &tokens,
                   std::vector<fuzzy_step> &out) const;
  // The steps the search takes, with the refs of their targets.
  void search_next(int32_t p, const text_tokens &tokens, std::vector<search_step> &out) const;
  // The same for a text that has no tokens worked out (the summaries are not needed).
  void useful_next(int32_t p, int32_t n, const std::u16string &text,
                   const std::vector<uint64_t> &summaries, std::vector<fuzzy_step> &out) const;

 private:
  using link = state_link;
  void pair_next(int32_t p, const text_tokens &tokens, std::vector<search_step> &out) const;

  int32_t id_;
  bool terminal_ = false;
  std::vector<int32_t> outputs_;
  std::vector<int32_t> counted_outputs_;  // the count, then outputs_
  std::vector<edge> edges_;  // sorted by code
  std::vector<link> links_;  // one per edge, once the targets are signed
  std::vector<uint64_t> link_sigs_;  // links_[i].sig, packed
  int32_t min_code_ = 0xFFFF;
  int32_t max_code_ = 0;
  uint64_t sig_ = 0;  // every edge signature
  std::unique_ptr<pair_index> pairs_;
};

}  // namespace wordguard

#endif
