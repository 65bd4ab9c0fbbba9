#include "match_state.h"

#include <algorithm>

#include "char_equivalence.h"
#include "variant_dict.h"

namespace wordguard {

namespace {

// States with fewer transitions are stepped by trying each one.
constexpr size_t kIndexedFrom = 64;

bool is_letter(const std::u16string &text, int32_t p) {
  return p >= 0 && static_cast<size_t>(p) < text.size() && text[p] >= u'a' && text[p] <= u'z';
}

constexpr size_t kPairFilterBits = size_t{1} << 20;

uint64_t pair_key(uint32_t a, uint32_t b) { return uint64_t{a} << 32 | b; }
size_t pair_bit(uint64_t key) {
  return static_cast<size_t>((key * UINT64_C(0x9E3779B97F4A7C15)) >> 44) & (kPairFilterBits - 1);
}

void add_edge(std::vector<uint32_t> &list, uint32_t e) {
  if (list.empty() || list.back() != e) list.push_back(e);
}

// Lists, per key, the edges that name it, ascending and each once; keys_of(e, add) calls add(key)
// for every key of edge e. Sized exactly by a counting pass, so no dense scratch is needed.
template <typename KeysOf>
void lay_out(size_t edge_count, size_t keys, KeysOf keys_of, std::vector<uint32_t> &offsets,
             std::vector<uint32_t> &edges) {
  std::vector<uint32_t> mine;
  auto collect = [&](uint32_t e) {
    mine.clear();
    keys_of(e, [&](uint32_t key) { mine.push_back(key); });
    std::sort(mine.begin(), mine.end());
    mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
  };
  offsets.assign(keys + 1, 0);
  for (uint32_t e = 0; e < edge_count; ++e) {
    collect(e);
    for (uint32_t key : mine) ++offsets[key + 1];
  }
  for (size_t k = 0; k < keys; ++k) offsets[k + 1] += offsets[k];
  edges.resize(offsets[keys]);
  for (uint32_t e = 0; e < edge_count; ++e) {
    collect(e);
    for (uint32_t key : mine) edges[offsets[key]++] = e;
  }
  // Each offset now holds where its list ends, which is where the next one begins.
  for (size_t k = keys; k-- > 1;) offsets[k] = offsets[k - 1];
  offsets[0] = 0;
}

}  // namespace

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
  const reading_index &index = reading_index::get();
  summary_ = 0;
  first_letters_ = 0;
  for (const edge &e : edges_) {
    summary_ |= keyword_summary(e.first);
    for (const int32_t *s = index.begin(e.first); s != index.end(e.first); ++s) {
      const char16_t first = index.syllables()[*s][0];
      if (first >= u'a' && first <= u'z') first_letters_ |= uint32_t{1} << (first - u'a');
    }
  }
}

void match_state::index_transitions() {
  const reading_index &index = reading_index::get();
  wide_.reset();
  if (edges_.size() < kIndexedFrom) return;
  const variant_dict &dict = the_variant_dict();
  auto wide = std::make_unique<wide_index>();

  // Every text unit that stands for an edge's code: itself, its homophones, and the units the
  // dictionary pairs with it (one-unit pairs only).
  const bool paired = !dict.paired_offsets.empty();
  std::vector<uint32_t> unit_edges;
  lay_out(
      edges_.size(), 0x10000,
      [&](uint32_t e, auto add) {
        const int32_t k = edges_[e].first;
        add(k);
        for (const int32_t *s = index.begin(k); s != index.end(k); ++s)
          for (const uint16_t *u = index.units_begin(*s); u != index.units_end(*s); ++u) add(*u);
        if (paired)
          for (uint32_t i = dict.paired_offsets[k]; i < dict.paired_offsets[k + 1]; ++i)
            add(dict.paired_units[i]);
      },
      wide->unit_offsets, unit_edges);
  for (uint32_t e = 0; e < edges_.size(); ++e) {
    const match_state &next = *edges_[e].second;
    wide->edge_entries.push_back(
        {e, next.first_letters_ | (next.terminal_ ? 1u << 31 : 0u), next.summary_});
  }
  wide->unit_entries.reserve(unit_edges.size());
  for (uint32_t e : unit_edges) wide->unit_entries.push_back(wide->edge_entries[e]);
  lay_out(
      edges_.size(), index.syllables().size(),
      [&](uint32_t e, auto add) {
        const int32_t k = edges_[e].first;
        for (const int32_t *s = index.begin(k); s != index.end(k); ++s) add(*s);
      },
      wide->reading_offsets, wide->reading_edges);
  lay_out(
      edges_.size(), 0x10000 + index.syllables().size(),
      [&](uint32_t e, auto add) {
        if (edges_[e].second->terminal_) for_keyword_tokens(edges_[e].first, add);
      },
      wide->reporting_offsets, wide->reporting_edges);
  wide->pair_filter.assign(kPairFilterBits / 64, 0);
  for (uint32_t e = 0; e < edges_.size(); ++e) {
    const match_state &next = *edges_[e].second;
    for_keyword_tokens(edges_[e].first, [&](uint32_t a) {
      for (const edge &second : next.edges_) {
        for_keyword_tokens(second.first, [&](uint32_t b) {
          const uint64_t key = pair_key(a, b);
          add_edge(wide->pair_edges[key], e);
          wide->pair_filter[pair_bit(key) / 64] |= uint64_t{1} << (pair_bit(key) % 64);
        });
      }
    });
  }
  wide_ = std::move(wide);
}

std::vector<fuzzy_step> match_state::fuzzy_next(int32_t c, int32_t p, int32_t n,
                                                const std::u16string &text) const {
  std::vector<fuzzy_step> out;
  fuzzy_next(c, p, n, text, out);
  return out;
}

void match_state::fuzzy_next(int32_t c, int32_t p, int32_t n, const std::u16string &text,
                             std::vector<fuzzy_step> &out) const {
  if (wide_ && c >= 0 && c <= 0xFFFF) {
    indexed_next(c, p, n, text, [](const wide_index::entry &, int32_t) { return true; }, out);
  } else {
    scan_next(c, p, n, text, out);
  }
}

void match_state::useful_next(int32_t p, int32_t n, const std::u16string &text,
                              const std::vector<uint64_t> &summaries,
                              std::vector<fuzzy_step> &out) const {
  const size_t first = out.size();
  if (wide_ && pair_next(p, n, text, out)) return;
  if (wide_) {
    // Unit steps land on p + 1; judge them by the inline copy of their target's summary.
    const bool inside = static_cast<size_t>(p) + 1 < text.size();
    const char16_t c = inside ? text[p + 1] : 0;
    const uint64_t summary = inside ? summaries[p + 1] : 0;
    indexed_next(text[p], p, n, text,
                 [&](const wide_index::entry &x, int32_t q) {
                   if (x.next_flags >> 31) return true;
                   if (static_cast<size_t>(q) >= text.size()) return false;
                   return q == p + 1 ? inside && passes(x.next_flags & ~(1u << 31), x.next_summary, c, summary)
                                     : passes(x.next_flags & ~(1u << 31), x.next_summary, text[q], summaries[q]);
                 },
                 out);
    return;
  }
  scan_next(text[p], p, n, text, out);
  size_t kept = first;
  for (size_t i = first; i < out.size(); ++i)
    if (out[i].next->worth_entering(p + out[i].advance, text, summaries)) out[kept++] = out[i];
  out.resize(kept);
}

// Exact for two units that are not letters (no spelled step can start on either), so the steps
// need no further look.
bool match_state::pair_next(int32_t p, int32_t n, const std::u16string &text,
                            std::vector<fuzzy_step> &out) const {
  const char16_t t1 = text[p];
  if (t1 >= u'a' && t1 <= u'z') return false;
  const bool last = static_cast<size_t>(p) + 1 == text.size();
  const char16_t t2 = last ? 0 : text[p + 1];
  if (!last && t2 >= u'a' && t2 <= u'z') return false;
  thread_local std::vector<uint32_t> found;
  found.clear();
  for_text_tokens(t1, [&](uint32_t a) {
    found.insert(found.end(), wide_->reporting_edges.data() + wide_->reporting_offsets[a],
                 wide_->reporting_edges.data() + wide_->reporting_offsets[a + 1]);
    if (last) return;
    for_text_tokens(t2, [&](uint32_t b) {
      const uint64_t key = pair_key(a, b);
      const size_t bit = pair_bit(key);
      if (!(wide_->pair_filter[bit / 64] >> (bit % 64) & 1)) return;
      auto pair = wide_->pair_edges.find(key);
      if (pair != wide_->pair_edges.end())
        found.insert(found.end(), pair->second.begin(), pair->second.end());
    });
  });
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  for (uint32_t e : found) out.push_back({1, n + 1, edges_[e].second});
  return true;
}

void match_state::scan_next(int32_t c, int32_t p, int32_t n, const std::u16string &text,
                            std::vector<fuzzy_step> &out) const {
  const reading_index &index = reading_index::get();
  const bool letter = is_letter(text, p);  // readings are spelled in lowercase letters only
  for (const edge &e : edges_) {
    if (units_equivalent(c, e.first)) {
      out.push_back({1, n + 1, e.second});
    } else if (letter) {
      const int32_t s = index.spelled_length(e.first, p, text);
      if (s != -1) out.push_back({s, n + s, e.second});
    }
  }
}

template <typename Keep>
void match_state::indexed_next(int32_t c, int32_t p, int32_t n, const std::u16string &text,
                               Keep keep, std::vector<fuzzy_step> &out) const {
  const wide_index::entry *eq = wide_->unit_entries.data() + wide_->unit_offsets[c];
  const wide_index::entry *eq_end = wide_->unit_entries.data() + wide_->unit_offsets[c + 1];
  if (!is_letter(text, p)) {
    for (; eq != eq_end; ++eq)
      if (keep(*eq, p + 1)) out.push_back({1, n + 1, edges_[eq->edge].second});
    return;
  }
  // Edges whose code has a reading that the text spells here, in edge order.
  const reading_index &index = reading_index::get();
  thread_local std::vector<int32_t> syllables;
  thread_local std::vector<uint32_t> spelled;
  syllables.clear();
  spelled.clear();
  index.spelled_at(p, text, syllables);
  for (int32_t s : syllables)
    spelled.insert(spelled.end(), wide_->reading_edges.data() + wide_->reading_offsets[s],
                   wide_->reading_edges.data() + wide_->reading_offsets[s + 1]);
  if (syllables.size() > 1) {
    std::sort(spelled.begin(), spelled.end());
    spelled.erase(std::unique(spelled.begin(), spelled.end()), spelled.end());
  }
  // An equivalent edge is never also taken through its spelling.
  const uint32_t *sp = spelled.data(), *sp_end = spelled.data() + spelled.size();
  while (eq != eq_end || sp != sp_end) {
    if (sp == sp_end || (eq != eq_end && eq->edge <= *sp)) {
      if (sp != sp_end && *sp == eq->edge) ++sp;
      if (keep(*eq, p + 1)) out.push_back({1, n + 1, edges_[eq->edge].second});
      ++eq;
    } else {
      // The first of the code's readings that the text spells here sets the length.
      const uint32_t e = *sp++;
      const int32_t code = edges_[e].first;
      for (const int32_t *id = index.begin(code); id != index.end(code); ++id) {
        if (std::find(syllables.begin(), syllables.end(), *id) == syllables.end()) continue;
        const int32_t s = static_cast<int32_t>(index.syllables()[*id].size());
        if (keep(wide_->edge_entries[e], p + s)) out.push_back({s, n + s, edges_[e].second});
        break;
      }
    }
  }
}

}  // namespace wordguard
