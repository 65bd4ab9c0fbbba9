#include "match_state.h"

#include <algorithm>

#include "char_equivalence.h"

namespace wordguard {

namespace {

// States with fewer transitions are stepped by trying each one.
constexpr size_t kIndexedFrom = 64;

uint64_t pair_key(uint32_t a, uint32_t b) { return uint64_t{a} << 32 | b; }

bool is_letter(char16_t c) { return c >= u'a' && c <= u'z'; }

int32_t syllable_length(uint32_t token) {
  return static_cast<int32_t>(reading_index::get().syllables()[token - 0x10000].size());
}

}  // namespace

uint64_t token_bit(uint32_t token) { return uint64_t{1} << ((token * UINT32_C(0x9E3779B1)) >> 26); }

// Per code unit, its text tokens (for_text_tokens) and their signature, looked up once: the
// readings and the dictionary sit in tables too large to visit at every position. Made on the
// first search, after the first engine has filled the dictionary, which never changes again.
class unit_tokens {
 public:
  struct info {
    uint64_t sig;
    uint32_t begin;
    uint8_t count;
    uint8_t readings;  // whether the unit has readings
  };
  static const unit_tokens &get() {
    static const unit_tokens table;
    return table;
  }
  const info &of(char16_t c) const { return infos_[c]; }
  const uint32_t *tokens(const info &i) const { return tokens_.data() + i.begin; }

 private:
  unit_tokens() : infos_(0x10000) {
    const reading_index &index = reading_index::get();
    for (int32_t c = 0; c <= 0xFFFF; ++c) {
      info &i = infos_[c];
      i.begin = static_cast<uint32_t>(tokens_.size());
      i.sig = 0;
      for_text_tokens(c, [&](uint32_t token) {
        tokens_.push_back(token);
        i.sig |= token_bit(token);
      });
      i.count = static_cast<uint8_t>(tokens_.size() - i.begin);
      i.readings = index.begin(c) != index.end(c);
    }
  }
  std::vector<info> infos_;
  std::vector<uint32_t> tokens_;
};

void text_tokens::put(uint32_t token) {
  if (used_ == tokens_.size()) tokens_.resize(tokens_.size() * 2 + 16);
  tokens_[used_++] = token;
}

__attribute__((always_inline)) inline void text_tokens::add_position(
    const unit_tokens *table, int32_t c, int32_t p, const std::u16string &text, size_t at) {
  const uint32_t begin = static_cast<uint32_t>(used_);
  uint64_t sig = 0;
  uint8_t units = 0, lookup = 0;
  if (c >= 0 && c <= 0xFFFF) {
    const unit_tokens::info &unit = table->of(static_cast<char16_t>(c));
    if (tokens_.size() - used_ < unit.count) tokens_.resize(tokens_.size() * 2 + unit.count);
    // A handful of tokens: a loop, where a copy would call memmove.
    const uint32_t *from = table->tokens(unit);
    uint32_t *to = tokens_.data() + used_;
    for (uint8_t i = 0; i < unit.count; ++i) to[i] = from[i];
    used_ += unit.count;
    sig = unit.sig;
    units = unit.count;
    lookup = unit.readings;
  } else {
    for_text_tokens(c, [&](uint32_t token) {
      put(token);
      sig |= token_bit(token);
      ++units;
    });
  }
  // Readings are spelled in lowercase letters only.
  if (p >= 0 && static_cast<size_t>(p) < text.size() && is_letter(text[p])) {
    reading_index::get().for_each_spelled(p, text, [&](int32_t id) {
      put(0x10000u + static_cast<uint32_t>(id));
      sig |= token_bit(0x10000u + static_cast<uint32_t>(id));
    });
  }
  offsets_[at] = begin;
  parts_[at] = {lookup, units};
  sigs_[at] = sig;
}

void text_tokens::assign(const std::u16string &text) {
  // Sized once per text and written in place: a position costs no growth checks but for its
  // tokens.
  offsets_.resize(text.size() + 1);
  parts_.resize(text.size());
  sigs_.resize(text.size());
  if (tokens_.size() < text.size() * 3) tokens_.resize(text.size() * 3);
  used_ = 0;
  // The per-unit tables are large and read in text order: ask for the entries of the units a
  // few positions ahead, then for their tokens, so that each position finds them in cache. (An
  // empty text leaves the tables unmade, as a search of it always did.)
  constexpr size_t kInfoAhead = 16, kTokensAhead = 8;
  const unit_tokens *table = text.empty() ? nullptr : &unit_tokens::get();
  // A short text's units are all asked for at once: between texts the tables go cold.
  for (size_t q = 0; q < text.size() && q < kInfoAhead; ++q)
    __builtin_prefetch(&table->of(text[q]));
  for (size_t q = 0; q < text.size(); ++q) {
    if (q + kInfoAhead < text.size()) __builtin_prefetch(&table->of(text[q + kInfoAhead]));
    if (q + kTokensAhead < text.size())
      __builtin_prefetch(table->tokens(table->of(text[q + kTokensAhead])));
    add_position(table, text[q], static_cast<int32_t>(q), text, q);
  }
  offsets_[text.size()] = static_cast<uint32_t>(used_);
}

void text_tokens::assign_unit(int32_t c, int32_t p, const std::u16string &text) {
  offsets_.resize(2);
  parts_.resize(1);
  sigs_.resize(1);
  used_ = 0;
  // Past the text nothing is spelled.
  add_position(c >= 0 && c <= 0xFFFF ? &unit_tokens::get() : nullptr, c, p, text, 0);
  offsets_[1] = static_cast<uint32_t>(used_);
}

namespace {

// Word and two bit positions of a key's filter bits.
struct filter_bits {
  size_t word;
  uint64_t mask;
};
filter_bits filter_bits_of(uint64_t h, size_t words) {
  return {static_cast<size_t>(h >> 44) & (words - 1),
          uint64_t{1} << (h >> 38 & 63) | uint64_t{1} << (h >> 32 & 63)};
}

// Bits set; plain x86-64 has no instruction for it, and a library call costs more than this.
uint32_t ones(uint64_t x) {
  x -= (x >> 1) & UINT64_C(0x5555555555555555);
  x = (x & UINT64_C(0x3333333333333333)) + ((x >> 2) & UINT64_C(0x3333333333333333));
  x = (x + (x >> 4)) & UINT64_C(0x0F0F0F0F0F0F0F0F);
  return static_cast<uint32_t>((x * UINT64_C(0x0101010101010101)) >> 56);
}

// Every bit of the result depends on every bit of the key (a plain product's low bits would
// depend on b alone).
uint64_t mix(uint64_t key) {
  key = (key ^ (key >> 30)) * UINT64_C(0xBF58476D1CE4E5B9);
  key = (key ^ (key >> 27)) * UINT64_C(0x94D049BB133111EB);
  return key ^ (key >> 31);
}

}  // namespace

void pair_index::table::fill(const std::vector<keyed_entry> &keyed) {
  size_t keys = 0;
  for (size_t i = 0; i < keyed.size(); ++i) keys += i == 0 || keyed[i].key != keyed[i - 1].key;
  size_t size = 16, words = 16;
  while (size < keyed.size() + keyed.size() / 2) size *= 2;
  while (words * 64 < keys * 16) words *= 2;
  slots.assign(size, {kEmpty, {0, 0, 0}});
  filter.assign(words, 0);
  for (const keyed_entry &x : keyed) {
    const uint64_t h = mix(x.key);
    const filter_bits f = filter_bits_of(h, words);
    filter[f.word] |= f.mask;
    size_t s = static_cast<size_t>(h) & (size - 1);
    while (slots[s].key != kEmpty) s = (s + 1) & (size - 1);
    slots[s] = {x.key, x.value};
  }
}

template <typename F>
__attribute__((always_inline)) inline void pair_index::table::for_each(uint64_t key, F f) const {
  const uint64_t h = mix(key);
  const filter_bits bits = filter_bits_of(h, filter.size());
  if ((filter[bits.word] & bits.mask) != bits.mask) return;
  const size_t mask = slots.size() - 1;
  for (size_t i = static_cast<size_t>(h) & mask; slots[i].key != kEmpty; i = (i + 1) & mask)
    if (slots[i].key == key) f(slots[i].value);
}

void pair_index::syllable_table::fill(const std::vector<keyed_entry> &keyed, uint32_t count) {
  columns = count + 1;
  const uint64_t cells = uint64_t{count} * columns;
  present.assign(static_cast<size_t>(cells / 64 + 1), 0);
  begin.clear();
  entries.clear();
  entries.reserve(keyed.size());
  // Keys ascend, and so do their cells: a key's entries start where the keys before it end.
  for (size_t i = 0; i < keyed.size(); ++i) {
    const uint32_t a = static_cast<uint32_t>(keyed[i].key >> 32) - 0x10000;
    const uint32_t b = static_cast<uint32_t>(keyed[i].key);
    const uint64_t cell = uint64_t{a} * columns + (b == kReports ? count : b - 0x10000);
    if (i == 0 || keyed[i].key != keyed[i - 1].key) {
      present[cell / 64] |= uint64_t{1} << (cell % 64);
      begin.push_back(static_cast<uint32_t>(entries.size()));
    }
    entries.push_back(keyed[i].value);
  }
  begin.push_back(static_cast<uint32_t>(entries.size()));
  rank.assign(present.size(), 0);
  uint32_t before = 0;
  for (size_t w = 0; w < present.size(); ++w) {
    rank[w] = before;
    before += ones(present[w]);
  }
}

template <typename F>
__attribute__((always_inline)) inline void pair_index::syllable_table::for_each(uint64_t key,
                                                                              F f) const {
  const uint32_t a = static_cast<uint32_t>(key >> 32) - 0x10000;
  const uint32_t b = static_cast<uint32_t>(key);
  const uint32_t count = columns - 1;
  if (a >= count || (b != kReports && b - 0x10000 >= count)) return;
  const uint64_t cell = uint64_t{a} * columns + (b == kReports ? count : b - 0x10000);
  const uint64_t word = present[cell / 64];
  if (!(word >> (cell % 64) & 1)) return;
  const uint32_t k = rank[cell / 64] + ones(word & ((uint64_t{1} << (cell % 64)) - 1));
  const entry *x = entries.data() + begin[k], *end = entries.data() + begin[k + 1];
  for (; x != end; ++x) f(*x);
}

template <typename F>
__attribute__((always_inline)) inline void pair_index::for_each(uint64_t key, F f) const {
  if (syllable_key(static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key))) {
    syllables.for_each(key, f);
  } else {
    units.for_each(key, f);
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

void match_state::set_transitions(const std::vector<edge> &edges) {
  edges_ = edges;
  min_code_ = edges_.empty() ? 0xFFFF : std::min(0xFFFF, edges_.front().first);
  max_code_ = edges_.empty() ? 0 : std::max(0, edges_.back().first);
}

void match_state::set_outputs(const std::vector<int32_t> &outputs) {
  outputs_ = outputs;
  terminal_ = !outputs_.empty();
}

void match_state::summarise() {
  sig_ = 0;
  for (const edge &e : edges_)
    for_keyword_tokens(e.first, [&](uint32_t token) { sig_ |= token_bit(token); });
  // Sized here, so that every ref to this state can point at the links before they are filled.
  links_.assign(edges_.size(), link{});
  link_sigs_.assign(edges_.size(), 0);
  counted_outputs_.assign(1, static_cast<int32_t>(outputs_.size()));
  counted_outputs_.insert(counted_outputs_.end(), outputs_.begin(), outputs_.end());
}

state_ref match_state::ref() const {
  const uint32_t by_state = edges_.size() >= kIndexedFrom ? state_ref::kByState : 0;
  return {this, links_.data(), terminal_ ? counted_outputs_.data() : nullptr,
          static_cast<uint32_t>(links_.size()) | by_state, id_};
}

void match_state::index_transitions() {
  for (size_t i = 0; i < edges_.size(); ++i) {
    const edge &e = edges_[i];
    uint64_t sig = 0;
    for_keyword_tokens(e.first, [&](uint32_t token) { sig |= token_bit(token); });
    link &l = links_[i];
    l = link{sig, e.second->sig_, e.second->ref(), e.first, 0, {}};
    link_sigs_[i] = sig;
    const reading_index &index = reading_index::get();
    if (index.end(e.first) - index.begin(e.first) <= link::kInline &&
        std::all_of(index.begin(e.first), index.end(e.first),
                    [](int32_t id) { return id <= 0xFFFF; })) {
      for (const int32_t *id = index.begin(e.first); id != index.end(e.first); ++id)
        l.syllables[l.readings++] = static_cast<uint16_t>(*id);
    } else {
      l.readings = link::kInline + 1;  // looked up in the index
    }
  }
  pairs_.reset();
  if (edges_.size() < kIndexedFrom) return;
  using keyed_entry = pair_index::keyed_entry;
  std::vector<keyed_entry> keyed;
  for (uint32_t e = 0; e < edges_.size(); ++e) {
    const match_state &next = *edges_[e].second;
    for_keyword_tokens(edges_[e].first, [&](uint32_t a) {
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
    return x.key != y.key ? x.key < y.key : x.value.edge < y.value.edge;
  });
  // One entry per key and edge, its second states folded together.
  size_t kept = 0;
  for (size_t i = 0; i < keyed.size(); ++i) {
    if (kept > 0 && keyed[kept - 1].key == keyed[i].key &&
        keyed[kept - 1].value.edge == keyed[i].value.edge) {
      keyed[kept - 1].value.keep |= keyed[i].value.keep;
      keyed[kept - 1].value.next_sig |= keyed[i].value.next_sig;
    } else {
      keyed[kept++] = keyed[i];
    }
  }
  keyed.resize(kept);

  auto pairs = std::make_unique<pair_index>();
  std::vector<keyed_entry> syllables, units;
  for (const keyed_entry &x : keyed) {
    const uint32_t a = static_cast<uint32_t>(x.key >> 32), b = static_cast<uint32_t>(x.key);
    (pair_index::syllable_key(a, b) ? syllables : units).push_back(x);
    if (pairs->firsts.size() <= a / 32) pairs->firsts.resize(a / 32 + 1, 0);
    pairs->firsts[a / 32] |= uint64_t{b == pair_index::kReports ? 1u : 2u} << (a % 32 * 2);
    if (b == pair_index::kReports) continue;
    if (pairs->seconds.size() <= b / 64) pairs->seconds.resize(b / 64 + 1, 0);
    pairs->seconds[b / 64] |= uint64_t{1} << (b % 64);
  }
  for (const edge &e : edges_) pairs->targets.push_back(e.second->ref());
  pairs->syllables.fill(syllables, static_cast<uint32_t>(reading_index::get().syllables().size()));
  pairs->units.fill(units);
  pairs_ = std::move(pairs);
}

int32_t match_state::advance_on(const link &l, int32_t p, const text_tokens &tokens) {
  if (!(l.sig & tokens.sig(p))) return 0;
  const uint32_t k = static_cast<uint32_t>(l.code);
  const uint32_t *t = tokens.begin(p), *spelled = tokens.spelled(p), *end = tokens.end(p);
  // The code's readings as tokens, in order: inline when they fit, else from the index.
  const int32_t *many = nullptr, *many_end = nullptr;
  if (l.readings > link::kInline) {
    const reading_index &index = reading_index::get();
    many = index.begin(l.code);
    many_end = index.end(l.code);
  }
  const int32_t count =
      many ? static_cast<int32_t>(many_end - many) : static_cast<int32_t>(l.readings);
  auto reading = [&](int32_t i) {
    return 0x10000u + static_cast<uint32_t>(many ? many[i] : l.syllables[i]);
  };
  // An equivalent unit is never also taken through its spelling.
  for (; t != spelled; ++t) {
    if (*t == k) return 1;
    if (*t >= 0x10000)
      for (int32_t i = 0; i < count; ++i)
        if (*t == reading(i)) return 1;
  }
  // The first of the code's readings that the text spells here sets the length.
  if (spelled == end) return 0;
  for (int32_t i = 0; i < count; ++i)
    for (const uint32_t *s = spelled; s != end; ++s)
      if (*s == reading(i)) return syllable_length(*s);
  return 0;
}

std::vector<fuzzy_step> match_state::fuzzy_next(int32_t c, int32_t p, int32_t n,
                                                const std::u16string &text) const {
  std::vector<fuzzy_step> out;
  fuzzy_next(c, p, n, text, out);
  return out;
}

void match_state::fuzzy_next(int32_t c, int32_t p, int32_t n, const std::u16string &text,
                             std::vector<fuzzy_step> &out) const {
  text_tokens unit;
  unit.assign_unit(c, p, text);
  for (const link &l : links_)
    if (const int32_t a = advance_on(l, 0, unit)) out.push_back({a, n + a, l.next.state});
}

void match_state::useful_next(int32_t p, int32_t n, const std::u16string &text,
                              const std::vector<uint64_t> &, std::vector<fuzzy_step> &out) const {
  text_tokens tokens;
  tokens.assign(text);
  useful_next(p, n, tokens, out);
}

void match_state::useful_next(int32_t p, int32_t n, const text_tokens &tokens,
                              std::vector<fuzzy_step> &out) const {
  std::vector<search_step> steps;
  search_next(p, tokens, steps);
  for (const search_step &s : steps) out.push_back({s.advance, n + s.advance, s.next->state});
}

// The step on l at p, when it can be taken and leads somewhere.
inline void step_on(const state_link &l, int32_t p, const text_tokens &tokens,
                    std::vector<search_step> &out) {
  const int32_t a = match_state::advance_on(l, p, tokens);
  if (a && l.worth_entering(p + a, tokens)) out.push_back({a, &l.next});
}

void match_state::search_next(int32_t p, const text_tokens &tokens,
                              std::vector<search_step> &out) const {
  const uint64_t sig = tokens.sig(p);
  if (!(sig_ & sig)) return;
  if (pairs_) {
    pair_next(p, tokens, out);
    return;
  }
  // A state stepped from every position (the root) scans its links' signatures, eight to a
  // line, before it reads a link.
  for (size_t i = 0; i < link_sigs_.size(); ++i)
    if (link_sigs_[i] & sig) step_on(links_[i], p, tokens, out);
}

void match_state::scan_links(const state_ref &from, int32_t p, const text_tokens &tokens,
                             std::vector<search_step> &out) {
  // Most links miss the position's signature: they are passed over here, without a call.
  const uint64_t sig = tokens.sig(p);
  const link *end = from.links + (from.link_count & ~state_ref::kByState);
  for (const link *l = from.links; l != end; ++l)
    if (l->sig & sig) step_on(*l, p, tokens, out);
}

// Every step worth taking has a token t of p in common with its code; its target either reports
// or has a transition sharing a token with the position the step reaches, which is p + 1 for
// the unit tokens and p + the syllable's length for a spelled one.
void match_state::pair_next(int32_t p, const text_tokens &tokens,
                            std::vector<search_step> &out) const {
  // Edge positions, doubled; bit 0 marks an edge found through a spelled syllable only.
  std::vector<uint32_t> &found = tokens.found;
  found.clear();
  const int32_t length = tokens.size();
  const pair_index &index = *pairs_;
  // after: where the second step ends, or -1 when its length is not known here.
  auto keep = [&](const pair_index::entry &x, int32_t after, uint32_t spelled) {
    if (x.keep || after < 0 || (after < length && (x.next_sig & tokens.sig(after))))
      found.push_back(x.edge << 1 | spelled);
  };
  // Inlined into both loops below: a call per token costs more than the lookups it makes.
  auto probe = [&](uint32_t a, int32_t q, uint32_t spelled) __attribute__((always_inline)) {
    const uint32_t firsts = index.firsts_of(a);
    if (!firsts) return;
    if (firsts & 1)
      index.for_each(pair_key(a, pair_index::kReports),
                     [&](const pair_index::entry &x) { keep(x, -1, spelled); });
    if (!(firsts & 2) || q >= length) return;
    // Through a unit token both steps consume one unit each.
    const uint32_t *b = tokens.lookup(q), *b_spelled = tokens.spelled(q), *b_end = tokens.end(q);
    const int32_t unit_after = spelled ? -1 : q + 1;
    for (; b != b_end; ++b) {
      if (!index.is_second(*b)) continue;
      const int32_t after = b < b_spelled ? unit_after : -1;
      index.for_each(pair_key(a, *b), [&](const pair_index::entry &x) { keep(x, after, spelled); });
    }
  };
  const uint32_t *spelled = tokens.spelled(p);
  for (const uint32_t *t = tokens.lookup(p); t != spelled; ++t) probe(*t, p + 1, 0);
  for (const uint32_t *t = spelled; t != tokens.end(p); ++t) probe(*t, p + syllable_length(*t), 1);
  if (found.empty()) return;
  if (found.size() > 1) std::sort(found.begin(), found.end());
  for (size_t i = 0; i < found.size(); ++i) {
    const uint32_t e = found[i] >> 1;
    if (i > 0 && found[i - 1] >> 1 == e) continue;
    // A unit token in common is a one-unit step into a target that reports or shares that
    // token's successor at p + 1 (the key says so); a spelled one gives the length of the first
    // reading spelled, unless the unit stands for the code after all.
    if (!(found[i] & 1)) {
      out.push_back({1, &pairs_->targets[e]});
      continue;
    }
    step_on(links_[e], p, tokens, out);
  }
}

}  // namespace wordguard
