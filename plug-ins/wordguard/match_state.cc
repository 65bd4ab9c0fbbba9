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

// Lists, per key, the edges that name it, ascending and each once: keys_of(e, add) calls add(key)
// for every key of edge e, in edge order, so a repeat is always the list's last entry.
template <typename KeysOf>
void lay_out(size_t edge_count, size_t keys, KeysOf keys_of, std::vector<uint32_t> &offsets,
             std::vector<uint32_t> &edges) {
  offsets.assign(keys + 1, 0);
  for (uint32_t e = 0; e < edge_count; ++e) keys_of(e, [&](uint32_t key) { ++offsets[key + 1]; });
  for (size_t k = 0; k < keys; ++k) offsets[k + 1] += offsets[k];
  edges.assign(offsets[keys], 0);
  std::vector<uint32_t> fill(offsets.begin(), offsets.end() - 1);
  for (uint32_t e = 0; e < edge_count; ++e) {
    keys_of(e, [&](uint32_t key) {
      if (fill[key] == offsets[key] || edges[fill[key] - 1] != e) edges[fill[key]++] = e;
    });
  }
  // Close the gaps that repeats left.
  uint32_t out = 0;
  for (size_t k = 0; k < keys; ++k) {
    const uint32_t begin = offsets[k], end = fill[k];
    offsets[k] = out;
    for (uint32_t i = begin; i < end; ++i) edges[out++] = edges[i];
  }
  offsets[keys] = out;
  edges.resize(out);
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

void match_state::index_transitions() {
  wide_.reset();
  if (edges_.size() < kIndexedFrom) return;
  const reading_index &index = reading_index::get();
  const variant_dict &dict = the_variant_dict();
  auto wide = std::make_unique<wide_index>();

  // Every text unit that stands for an edge's code: itself, its homophones, and the units the
  // dictionary pairs with it (one-unit pairs only).
  const bool paired = !dict.paired_offsets.empty();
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
      wide->unit_offsets, wide->unit_edges);
  lay_out(
      edges_.size(), index.syllables().size(),
      [&](uint32_t e, auto add) {
        const int32_t k = edges_[e].first;
        for (const int32_t *s = index.begin(k); s != index.end(k); ++s) add(*s);
      },
      wide->reading_offsets, wide->reading_edges);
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
    indexed_next(c, p, n, text, out);
  } else {
    scan_next(c, p, n, text, out);
  }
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

void match_state::indexed_next(int32_t c, int32_t p, int32_t n, const std::u16string &text,
                               std::vector<fuzzy_step> &out) const {
  const uint32_t *eq = wide_->unit_edges.data() + wide_->unit_offsets[c];
  const uint32_t *eq_end = wide_->unit_edges.data() + wide_->unit_offsets[c + 1];
  if (!is_letter(text, p)) {
    for (; eq != eq_end; ++eq) out.push_back({1, n + 1, edges_[*eq].second});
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
    if (sp == sp_end || (eq != eq_end && *eq <= *sp)) {
      if (sp != sp_end && *sp == *eq) ++sp;
      out.push_back({1, n + 1, edges_[*eq++].second});
    } else {
      const edge &e = edges_[*sp++];
      const int32_t s = index.spelled_length(e.first, p, text);
      if (s != -1) out.push_back({s, n + s, e.second});
    }
  }
}

}  // namespace wordguard
