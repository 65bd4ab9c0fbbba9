/*
 * Steps a keyword graph over text whose characters may stand for the keyword's through a variant,
 * a shared reading or a reading spelled in letters. Both sides are turned into tokens, a unit's
 * number or 0x10000 plus a syllable id, and a step needs a token in common. States are built with
 * add_transition and add_output; summarise must then run on all of them before index_transitions,
 * which copies signatures and terminal flags from the next two levels. While matching, useful_next
 * drops hopeless positions by signature, then tries each link or, for states with many
 * transitions, looks up token pairs.
 */
#include "match_state.h"

#include <algorithm>

#include "char_equivalence.h"

namespace wordguard {

namespace {

// States with fewer transitions are stepped by trying each one.
constexpr size_t kIndexedFrom = 64;

// find and index_transitions both take the filter bit from bit 40 of the product upwards and the
// slot from bit 20 upwards. Change one without the other and stored keys are no longer found.
constexpr uint64_t kMix = UINT64_C(0x9E3779B97F4A7C15);

// The first token fills the high half, so sorting by key also groups entries by first token; (5,
// 7) becomes 0x500000007.
uint64_t pair_key(uint32_t a, uint32_t b) { return uint64_t{a} << 32 | b; }

bool is_letter(char16_t c) { return c >= u'a' && c <= u'z'; }

int32_t syllable_length(uint32_t token) {
  return static_cast<int32_t>(reading_index::get().syllables()[token - 0x10000].size());
}

}  // namespace

// Keeps the top six bits of a 32-bit product, so the shift is 0 to 63: token 1 gives 39, token 2
// gives 15. Different tokens can share a bit, so signatures without a common bit prove that no
// token is shared, while a common bit proves nothing.
uint64_t token_bit(uint32_t token) { return uint64_t{1} << ((token * UINT32_C(0x9E3779B1)) >> 26); }

// Lays a position out as unit tokens followed by spelled syllables, with spelled_ marking the
// border. Its end is the next entry of offsets_, which is why the callers push one more offset
// after the last position.
void text_tokens::add_position(int32_t c, int32_t p, const std::u16string &text) {
  const reading_index &index = reading_index::get();
  offsets_.push_back(static_cast<uint32_t>(tokens_.size()));
  // For a unit with readings, pair_next starts its lookups one token later; advance_on still scans
  // from the first.
  lookup_.push_back(offsets_.back() + (index.begin(c) != index.end(c) ? 1 : 0));
  for_text_tokens(c, [&](uint32_t token) { tokens_.push_back(token); });
  spelled_.push_back(static_cast<uint32_t>(tokens_.size()));
  // Readings are spelled in lowercase letters only.
  if (is_letter(text[p])) {
    ids_.clear();
    index.spelled_at(p, text, ids_);
    for (int32_t id : ids_) tokens_.push_back(0x10000u + static_cast<uint32_t>(id));
  }
  uint64_t sig = 0;
  for (size_t i = offsets_.back(); i < tokens_.size(); ++i) sig |= token_bit(tokens_[i]);
  sigs_.push_back(sig);
}

void text_tokens::assign(const std::u16string &text) {
  // Only the address is kept, so the text must outlive its use through this object.
  text_ = &text;
  offsets_.clear();
  spelled_.clear();
  lookup_.clear();
  tokens_.clear();
  sigs_.clear();
  for (size_t q = 0; q < text.size(); ++q) add_position(text[q], static_cast<int32_t>(q), text);
  offsets_.push_back(static_cast<uint32_t>(tokens_.size()));
}

// Stores c as position 0 whatever p is, while spellings are still read from text at p.
void text_tokens::assign_unit(int32_t c, int32_t p, const std::u16string &text) {
  text_ = &text;
  offsets_.clear();
  spelled_.clear();
  lookup_.clear();
  tokens_.clear();
  sigs_.clear();
  if (p >= 0 && static_cast<size_t>(p) < text.size()) {
    add_position(c, p, text);
  } else {
    // Past the text nothing is spelled.
    offsets_.push_back(0);
    lookup_.push_back(0);
    for_text_tokens(c, [&](uint32_t token) { tokens_.push_back(token); });
    spelled_.push_back(static_cast<uint32_t>(tokens_.size()));
    uint64_t sig = 0;
    for (uint32_t token : tokens_) sig |= token_bit(token);
    sigs_.push_back(sig);
  }
  offsets_.push_back(static_cast<uint32_t>(tokens_.size()));
}

const pair_index::slot *pair_index::find(uint64_t key) const {
  const uint64_t h = key * kMix;
  const size_t bit = static_cast<size_t>(h >> 40) & (filter.size() * 64 - 1);
  // A clear bit proves the key absent without touching the slots; a set bit may belong to another
  // key.
  if (!(filter[bit / 64] >> (bit % 64) & 1)) return nullptr;
  const size_t mask = slots.size() - 1;
  // Linear probing ends because the table is built with more slots than keys, so an empty one is
  // always reached.
  for (size_t i = static_cast<size_t>(h >> 20) & mask;; i = (i + 1) & mask) {
    if (slots[i].key == key) return &slots[i];
    if (slots[i].key == kEmpty) return nullptr;
  }
}

void match_state::add_output(int32_t keyword_index) {
  if (std::find(outputs_.begin(), outputs_.end(), keyword_index) == outputs_.end())
    outputs_.push_back(keyword_index);
  terminal_ = true;
}

bool match_state::has_transition(int32_t code) const {
  if (code < min_code_ || code > max_code_) return false;
  auto it = std::lower_bound(edges_.begin(), edges_.end(), code,
                             [](const edge &e, int32_t c) { return e.first < c; });
  return it != edges_.end() && it->first == code;
}

// Keeps edges_ sorted by code for the binary searches, and a second call with the same code
// replaces the target. Signatures, links and pairs are not updated here, so summarise and
// index_transitions must run afterwards.
void match_state::add_transition(int32_t code, const match_state *next) {
  auto it = std::lower_bound(edges_.begin(), edges_.end(), code,
                             [](const edge &e, int32_t c) { return e.first < c; });
  if (it != edges_.end() && it->first == code) {
    it->second = next;
  } else {
    edges_.insert(it, edge{code, next});
  }
  min_code_ = std::min(min_code_, code);
  max_code_ = std::max(max_code_, code);
}

void match_state::summarise() {
  sig_ = 0;
  for (const edge &e : edges_)
    for_keyword_tokens(e.first, [&](uint32_t token) { sig_ |= token_bit(token); });
}

void match_state::index_transitions() {
  links_.clear();
  for (const edge &e : edges_) {
    uint64_t sig = 0;
    for_keyword_tokens(e.first, [&](uint32_t token) { sig |= token_bit(token); });
    // Links stay in the order of edges_, because pair entries name an edge by its number and
    // pair_next uses that number on links_.
    links_.push_back({sig, e.second->sig_, e.second, e.first, e.second->terminal_});
  }
  pairs_.reset();
  if (edges_.size() < kIndexedFrom) return;
  struct keyed_entry {
    uint64_t key;
    pair_index::entry entry;
  };
  std::vector<keyed_entry> keyed;
  for (uint32_t e = 0; e < edges_.size(); ++e) {
    const match_state &next = *edges_[e].second;
    for_keyword_tokens(edges_[e].first, [&](uint32_t a) {
      // A target that ends a keyword is worth reaching whatever follows, so it gets a key that
      // needs no second token.
      if (next.terminal_) keyed.push_back({pair_key(a, pair_index::kReports), {e, 1, 0}});
      for (const edge &second : next.edges_) {
        const match_state &after = *second.second;
        for_keyword_tokens(second.first, [&](uint32_t b) {
          keyed.push_back({pair_key(a, b), {e, after.terminal_ ? 1u : 0u, after.sig_}});
        });
      }
    });
  }
  std::sort(keyed.begin(), keyed.end(), [](const keyed_entry &x, const keyed_entry &y) {
    return x.key != y.key ? x.key < y.key : x.entry.edge < y.entry.edge;
  });
  // One entry per key and edge, its second states folded together.
  size_t kept = 0;
  for (size_t i = 0; i < keyed.size(); ++i) {
    if (kept > 0 && keyed[kept - 1].key == keyed[i].key &&
        keyed[kept - 1].entry.edge == keyed[i].entry.edge) {
      // Folding with OR can only widen an entry: signatures 01 and 10 under one key and edge
      // become 11. That may let a useless edge through, never lose a useful one.
      keyed[kept - 1].entry.keep |= keyed[i].entry.keep;
      keyed[kept - 1].entry.next_sig |= keyed[i].entry.next_sig;
    } else {
      keyed[kept++] = keyed[i];
    }
  }
  keyed.resize(kept);

  auto pairs = std::make_unique<pair_index>();
  size_t keys = 0;
  for (size_t i = 0; i < keyed.size(); ++i) keys += i == 0 || keyed[i].key != keyed[i - 1].key;
  // Both sizes are powers of two, as the masks require. 1000 keys give 2048 slots, the first
  // doubling to reach 1500, and 16384 filter bits.
  size_t slots = 16, bits = 1024;
  while (slots < keys + keys / 2) slots *= 2;
  while (bits < keys * 16) bits *= 2;
  pairs->slots.assign(slots, {pair_index::kEmpty, 0, 0});
  pairs->filter.assign(bits / 64, 0);
  pairs->entries.reserve(keyed.size());
  for (size_t i = 0; i < keyed.size();) {
    const uint64_t key = keyed[i].key;
    const uint32_t a = static_cast<uint32_t>(key >> 32);
    // Each first token has two bits, 32 tokens to a word: the low one says that a target reports,
    // the high one that some second token exists. Token 33 uses bits 2 and 3 of word 1.
    if (pairs->firsts.size() <= a / 32) pairs->firsts.resize(a / 32 + 1, 0);
    pairs->firsts[a / 32] |= uint64_t{static_cast<uint32_t>(key) == pair_index::kReports ? 1u : 2u}
                             << (a % 32 * 2);
    const uint32_t begin = static_cast<uint32_t>(pairs->entries.size());
    for (; i < keyed.size() && keyed[i].key == key; ++i) pairs->entries.push_back(keyed[i].entry);
    const uint64_t h = key * kMix;
    const size_t bit = static_cast<size_t>(h >> 40) & (bits - 1);
    pairs->filter[bit / 64] |= uint64_t{1} << (bit % 64);
    size_t s = static_cast<size_t>(h >> 20) & (slots - 1);
    while (pairs->slots[s].key != pair_index::kEmpty) s = (s + 1) & (slots - 1);
    pairs->slots[s] = {key, begin, static_cast<uint32_t>(pairs->entries.size())};
  }
  pairs_ = std::move(pairs);
}

// Returns how many text units the link consumes at p, or 0 when it can't be taken. The order of
// the code's readings decides, not the longest spelling: with readings xi, then xian, the text
// "xian" gives 2.
int32_t match_state::advance_on(const link &l, int32_t p, const text_tokens &tokens) {
  if (!(l.sig & tokens.sig(p))) return 0;
  const reading_index &index = reading_index::get();
  const int32_t k = l.code;
  const uint32_t *t = tokens.begin(p), *spelled = tokens.spelled(p), *end = tokens.end(p);
  // An equivalent unit is never also taken through its spelling.
  for (; t != spelled; ++t) {
    if (*t == static_cast<uint32_t>(k)) return 1;
    if (*t >= 0x10000)
      for (const int32_t *id = index.begin(k); id != index.end(k); ++id)
        if (*t == 0x10000u + static_cast<uint32_t>(*id)) return 1;
  }
  // The first of the code's readings that the text spells here sets the length.
  if (spelled != end)
    for (const int32_t *id = index.begin(k); id != index.end(k); ++id)
      for (const uint32_t *s = spelled; s != end; ++s)
        if (*s == 0x10000u + static_cast<uint32_t>(*id)) return syllable_length(*s);
  return 0;
}

std::vector<fuzzy_step> match_state::fuzzy_next(int32_t c, int32_t p, int32_t n,
                                                const std::u16string &text) const {
  std::vector<fuzzy_step> out;
  fuzzy_next(c, p, n, text, out);
  return out;
}

// Gives every possible step without looking at what follows. The unit was stored as position 0,
// hence the 0 passed to advance_on.
void match_state::fuzzy_next(int32_t c, int32_t p, int32_t n, const std::u16string &text,
                             std::vector<fuzzy_step> &out) const {
  text_tokens unit;
  unit.assign_unit(c, p, text);
  for (const link &l : links_)
    if (const int32_t a = advance_on(l, 0, unit)) out.push_back({a, n + a, l.next});
}

void match_state::useful_next(int32_t p, int32_t n, const std::u16string &text,
                              const std::vector<uint64_t> &, std::vector<fuzzy_step> &out) const {
  // Tokenizes the whole text on each call; to step through many positions, build text_tokens once
  // and use the other overload.
  text_tokens tokens;
  tokens.assign(text);
  useful_next(p, n, tokens, out);
}

void match_state::useful_next(int32_t p, int32_t n, const text_tokens &tokens,
                              std::vector<fuzzy_step> &out) const {
  if (!(sig_ & tokens.sig(p))) return;
  if (pairs_) {
    pair_next(p, n, tokens, out);
    return;
  }
  for (const link &l : links_) {
    const int32_t a = advance_on(l, p, tokens);
    if (a && l.worth_entering(p + a, tokens)) out.push_back({a, n + a, l.next});
  }
}

// Every step worth taking has a token t of p in common with its code; its target either reports
// or has a transition sharing a token with the position the step reaches, which is p + 1 for
// the unit tokens and p + the syllable's length for a spelled one.
void match_state::pair_next(int32_t p, int32_t n, const text_tokens &tokens,
                            std::vector<fuzzy_step> &out) const {
  // Edge positions, doubled; bit 0 marks an edge found through a spelled syllable only.
  thread_local std::vector<uint32_t> found;
  found.clear();
  const int32_t length = tokens.size();
  auto probe = [&](uint32_t a, int32_t q, uint32_t spelled) {
    const uint32_t firsts = pairs_->firsts_of(a);
    // after: where the second step ends, or -1 when its length is not known here.
    auto look = [&](uint64_t key, int32_t after) {
      const pair_index::slot *s = pairs_->find(key);
      if (!s) return;
      // At the end of the text no third token exists, so the signature is 0 and only entries whose
      // second step completes a keyword pass.
      const uint64_t sig = after >= 0 && after < length ? tokens.sig(after) : 0;
      for (uint32_t i = s->begin; i < s->end; ++i) {
        const pair_index::entry &x = pairs_->entries[i];
        if (x.keep || after < 0 || (x.next_sig & sig)) found.push_back(x.edge << 1 | spelled);
      }
    };
    if (firsts & 1) look(pair_key(a, pair_index::kReports), -1);
    if (!(firsts & 2) || q >= length) return;
    // Through a unit token both steps consume one unit each.
    const uint32_t *b = tokens.lookup(q), *b_spelled = tokens.spelled(q);
    for (; b != b_spelled; ++b) look(pair_key(a, *b), spelled ? -1 : q + 1);
    for (; b != tokens.end(q); ++b) look(pair_key(a, *b), -1);
  };
  const uint32_t *spelled = tokens.spelled(p);
  for (const uint32_t *t = tokens.lookup(p); t != spelled; ++t) probe(*t, p + 1, 0);
  for (const uint32_t *t = spelled; t != tokens.end(p); ++t) probe(*t, p + syllable_length(*t), 1);
  if (found.empty()) return;
  // Sorting brings the hits of one edge together, unit hit first. Edge 5 found both ways gives 10
  // and 11; 10 is used as a one-unit step and 11 is skipped.
  if (found.size() > 1) std::sort(found.begin(), found.end());
  for (size_t i = 0; i < found.size(); ++i) {
    const uint32_t e = found[i] >> 1;
    if (i > 0 && found[i - 1] >> 1 == e) continue;
    // A unit token in common is a one-unit step; a spelled one gives the length of the first
    // reading spelled, unless the unit stands for the code after all.
    const link &l = links_[e];
    const int32_t a = found[i] & 1 ? advance_on(l, p, tokens) : 1;
    // Index hits are only candidates, since signatures can collide, so the link is checked again
    // at the position really reached.
    if (a && l.worth_entering(p + a, tokens)) out.push_back({a, n + a, l.next});
  }
}

}  // namespace wordguard
