#include "wordguard_engine.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <deque>

#include "log.h"
#include "pelora/pelora_log.h"
#include "variant_dict.h"
#include "wide_text.h"

namespace wordguard {

std::string group_key(int32_t type, int32_t subtype) {
  return std::to_string(type) + "_" + std::to_string(subtype);
}

int32_t parse_decimal(const char *text) {
  if (!text) return 0;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  while (std::isspace(*s)) ++s;
  const bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  int64_t value = 0;
  for (; *s >= '0' && *s <= '9'; ++s)
    if (value <= INT64_C(1) << 32) value = value * 10 + (*s - '0');
  value = negative ? -value : value;
  return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value)));
}

namespace {

// The keyword trie; it lives only while the engine builds. Its nodes sit in one pool, so freeing
// them takes no recursion as deep as the longest keyword.
struct trie_node {
  int32_t id = 0;
  int32_t depth = 0;
  int32_t code = 0;
  std::vector<int32_t> outputs;  // the keywords ending here (suffixes are merged into the states)
  std::map<int32_t, trie_node *> children;
  trie_node *fail = nullptr;
  trie_node *parent = nullptr;

  // Keyword indices arrive in ascending order, so a repeat can only be the latest one.
  void add_output(int32_t keyword_index) {
    if (outputs.empty() || outputs.back() != keyword_index) outputs.push_back(keyword_index);
  }
  trie_node *find(int32_t unit) const {
    auto it = children.find(unit);
    return it == children.end() ? nullptr : it->second;
  }
};

class trie_pool {
 public:
  trie_node *root() { return &root_; }
  trie_node *child(trie_node *node, int32_t unit) {
    trie_node *&slot = node->children[unit];
    if (!slot) {
      nodes_.emplace_back();
      slot = &nodes_.back();
      slot->parent = node;
      slot->code = unit;
    }
    return slot;
  }

 private:
  trie_node root_;
  std::deque<trie_node> nodes_;
};

}  // namespace

// (position, state) pairs seen by the search from one start: a second visit could only report
// hits of groups that already hold one for this start. Cleared per start by a new stamp.
struct wordguard_engine::visit_set {
  std::vector<uint64_t> keys = std::vector<uint64_t>(1024);
  std::vector<uint32_t> stamps = std::vector<uint32_t>(1024, 0);
  uint32_t stamp = 1;
  size_t used = 0;

  void clear() {
    used = 0;
    if (++stamp == 0) {
      std::fill(stamps.begin(), stamps.end(), 0);
      stamp = 1;
    }
  }
  static size_t slot_of(uint64_t key, size_t mask) {
    return static_cast<size_t>((key * UINT64_C(0x9E3779B97F4A7C15)) >> 32) & mask;
  }
  bool insert(uint64_t key) {
    if ((used + 1) * 2 > keys.size()) grow();
    const size_t mask = keys.size() - 1;
    size_t h = slot_of(key, mask);
    while (stamps[h] == stamp) {
      if (keys[h] == key) return false;
      h = (h + 1) & mask;
    }
    stamps[h] = stamp;
    keys[h] = key;
    ++used;
    return true;
  }
  void grow() {
    std::vector<uint64_t> old_keys(keys.size() * 2);
    std::vector<uint32_t> old_stamps(keys.size() * 2, 0);
    old_keys.swap(keys);
    old_stamps.swap(stamps);
    const size_t mask = keys.size() - 1;
    for (size_t i = 0; i < old_keys.size(); ++i) {
      if (old_stamps[i] != stamp) continue;
      size_t h = slot_of(old_keys[i], mask);
      while (stamps[h] == stamp) h = (h + 1) & mask;
      stamps[h] = stamp;
      keys[h] = old_keys[i];
    }
  }
};

wordguard_engine::dictionary_guard::dictionary_guard(const std::string &dict_text) {
  ensure_variant_dict(dict_text);
}

wordguard_engine::wordguard_engine(const std::string &dict_text)
    : dictionary_guard_(dict_text), visited_(std::make_shared<visit_set>()) {}

void wordguard_engine::add_keyword(const std::string &keyword, const char *type_text,
                                   const char *subtype_text) {
  std::u16string wide = utf8_to_wide(keyword);
  types_[wide] = {parse_decimal(type_text), parse_decimal(subtype_text)};
  keywords_.push_back(std::move(wide));
}

std::pair<int32_t, int32_t> wordguard_engine::type_of(const std::u16string &keyword) const {
  auto it = types_.find(keyword);
  return it == types_.end() ? std::pair<int32_t, int32_t>{0, 0} : it->second;
}

void wordguard_engine::build() {
  trie_pool trie;
  trie_node &root = *trie.root();
  std::vector<std::vector<trie_node *>> by_depth;
  for (size_t i = 0; i < keywords_.size(); ++i) {
    trie_node *node = &root;
    const std::u16string &w = keywords_[i];
    for (size_t j = 0; j < w.size(); ++j) {
      node = trie.child(node, w[j]);
      if (node->depth == 0) {
        node->depth = static_cast<int32_t>(j + 1);
        if (by_depth.size() <= j) by_depth.resize(j + 1);
        by_depth[j].push_back(node);
      }
    }
    node->add_output(static_cast<int32_t>(i));
  }

  // Along one keyword a failure link gets at most one unit deeper than its parent's, and each
  // step of the walk makes it shallower: the walks take as many steps as the trie has nodes.
  std::vector<trie_node *> order{&root};
  for (const auto &level : by_depth) order.insert(order.end(), level.begin(), level.end());
  for (size_t p = 1; p < order.size(); ++p) {
    trie_node *nd = order[p];
    if (!nd) {
      std::printf("nd is nullptr\n");
      continue;
    }
    if (!nd->parent) {
      std::printf("parent is nullptr\n");
      continue;
    }
    nd->id = static_cast<int32_t>(p);
    nd->fail = &root;
    for (trie_node *f = nd->parent->fail; f; f = f->fail) {
      if (trie_node *next = f->find(nd->code)) {
        nd->fail = next;
        break;
      }
    }
  }
  root.fail = &root;

  // A failure target is shallower, so its state is complete before the node's. Its outputs
  // already hold every suffix keyword, and its transitions every one inherited along the rest
  // of the chain (nearest first): one merge per state gives what walking the whole chain gives.
  states_.clear();
  for (size_t p = 0; p < order.size(); ++p)
    states_.push_back(std::make_unique<match_state>(static_cast<int32_t>(p)));
  std::vector<match_state::edge> edges;
  std::vector<int32_t> outputs;
  for (trie_node *nd : order) {
    match_state &state = *states_[nd->id];
    const match_state *inherited = nd->fail != &root ? states_[nd->fail->id].get() : nullptr;
    edges.clear();
    auto own = nd->children.begin();
    auto add_own = [&] {
      edges.emplace_back(own->first, states_[own->second->id].get());
      ++own;
    };
    if (inherited) {
      for (const match_state::edge &e : inherited->transitions()) {
        while (own != nd->children.end() && own->first < e.first) add_own();
        if (own != nd->children.end() && own->first == e.first) continue;
        edges.push_back(e);
      }
    }
    while (own != nd->children.end()) add_own();
    state.set_transitions(edges);
    outputs = nd->outputs;
    if (inherited) outputs.insert(outputs.end(), inherited->outputs().begin(), inherited->outputs().end());
    state.set_outputs(outputs);
  }
  for (auto &state : states_) state->summarise();
  for (auto &state : states_) state->index_transitions();
  root_ = states_.front().get();

  std::map<std::string, int32_t> group_ids;
  places_.clear();
  group_names_.clear();
  type_of_index_.clear();
  for (const std::u16string &w : keywords_) {
    const auto [type, subtype] = type_of(w);
    type_of_index_.emplace_back(type, subtype);
    auto it = group_ids.emplace(group_key(type, subtype), static_cast<int32_t>(group_names_.size()));
    if (it.second) group_names_.push_back(it.first->first);
    places_.push_back({it.first->second, w.size() == 1 ? static_cast<int32_t>(w[0]) : -1});
  }
  group_start_.assign(group_names_.size(), INT32_MIN);
  group_order_.clear();
  for (const auto &entry : group_ids) group_order_.push_back(entry.second);
  groups_.clear();
  group_hits_.assign(group_names_.size(), {});
  groups_current_ = true;
  groups_at_start_ = 0;
  current_start_ = INT32_MIN;
}

void wordguard_engine::report(const std::u16string &text, int32_t p, const int32_t *outputs,
                              int32_t n) {
  const int32_t start = p - n;
  for (const int32_t *o = outputs + 1; o != outputs + 1 + outputs[0]; ++o) {
    const int32_t k = *o;
    const keyword_place place = places_[k];
    // A one-unit keyword stands only for itself.
    if (place.lone_unit >= 0 && place.lone_unit != text[p - 1]) continue;
    const int32_t g = place.group;
    if (group_start_[g] == start) continue;
    const std::u16string &w = keywords_[k];
    std::vector<keyword_hit> &hits = group_hits_[g];
    // A start already held keeps its hit; starts out of order come only from match calls.
    auto at = hits.end();
    if (!hits.empty() && hits.back().start >= start)
      at = std::lower_bound(hits.begin(), hits.end(), start,
                            [](const keyword_hit &h, int32_t s) { return h.start < s; });
    if (at == hits.end() || at->start != start) {
      const auto [type, subtype] = type_of_index_[k];
      hits.insert(at, keyword_hit{w, type, subtype, start, p - 1, w, k, 1.0f});
      groups_current_ = false;
    }
    group_start_[g] = start;
    ++groups_at_start_;
  }
}

void wordguard_engine::summarise(const std::u16string &text) {
  tokens_.assign(text);
}

void wordguard_engine::match(const std::u16string &text, int32_t p, const match_state *state,
                             int32_t n) {
  summarise(text);
  search(text, p, state, n);
}

void wordguard_engine::search(const std::u16string &text, int32_t p, const match_state *state,
                              int32_t n) {
  const int32_t length = static_cast<int32_t>(text.size());
  // A given state has consumed at least one unit; without a state nothing has been consumed.
  if (!root_ || p < 0 || p > length || n < 0 || n > p || (state ? n == 0 : n != 0)) return;
  const int32_t start = p - n;
  stack_.clear();
  // Depth first as a recursion would go: a state's steps are pushed last first. A state that
  // neither reports nor can step on would end there without effect, so no such step is taken.
  auto push_steps = [&](int32_t q) {
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
      // Ask for the targets' transitions now: the steps below the first one popped have
      // their whole subtrees' time to arrive.
      __builtin_prefetch(it->next->links);
      stack_.emplace_back(q + it->advance, it->next);
    }
  };
  // The ref of a given state, kept for as long as the search reads it.
  const state_ref given = state ? state->ref() : state_ref{};
  if (state) {
    stack_.emplace_back(p, &given);
  } else if (p < length) {
    steps_.clear();
    root_->search_next(p, tokens_, steps_);
    push_steps(p);
  }
  // Once every group holds a hit for this start, nothing more can be kept from it.
  if (start != current_start_) {
    current_start_ = start;
    groups_at_start_ = 0;
  }
  // Most starts take no step at all.
  if (stack_.empty()) return;
  visited_->clear();
  while (!stack_.empty() && groups_at_start_ < group_start_.size()) {
    const auto [q, s] = stack_.back();
    stack_.pop_back();
    if (!visited_->insert(static_cast<uint64_t>(q) << 32 | static_cast<uint32_t>(s->id))) continue;
    if (s->terminal()) report(text, q, s->outputs, q - start);
    if (q >= length) continue;
    steps_.clear();
    if (s->by_state()) {
      s->state->search_next(q, tokens_, steps_);
    } else {
      match_state::scan_links(*s, q, tokens_, steps_);
    }
    push_steps(q);
  }
}

const std::map<std::string, std::map<int32_t, keyword_hit>> &wordguard_engine::groups() const {
  if (!groups_current_) {
    groups_.clear();
    for (size_t g = 0; g < group_hits_.size(); ++g) {
      if (group_hits_[g].empty()) continue;
      std::map<int32_t, keyword_hit> &group = groups_[group_names_[g]];
      for (const keyword_hit &h : group_hits_[g]) group.emplace_hint(group.end(), h.start, h);
    }
    groups_current_ = true;
  }
  return groups_;
}

void wordguard_engine::merge(const std::u16string &text) {
  for (const int32_t g : group_order_) {
    const std::vector<keyword_hit> &group = group_hits_[g];
    if (group.empty()) continue;
    const keyword_hit &first = group.front();
    int32_t s = first.start, e = first.end;
    auto close = [&] {
      keyword_hit run;
      run.text = text.substr(s, e - s + 1);
      run.type = first.type;
      run.subtype = first.subtype;
      run.start = s;
      run.end = e;
      hits_.push_back(std::move(run));
    };
    for (auto it = std::next(group.begin()); it != group.end(); ++it) {
      const keyword_hit &h = *it;
      if (h.start > e) {
        close();
        s = h.start;
        e = h.end;
      } else {
        e = std::max(e, h.end);
      }
    }
    close();
  }
}

std::vector<keyword_hit> wordguard_engine::detect(const std::string &content, float *confidence) {
  groups_.clear();
  for (std::vector<keyword_hit> &group : group_hits_) group.clear();
  groups_current_ = true;
  hits_.clear();
  std::fill(group_start_.begin(), group_start_.end(), INT32_MIN);
  groups_at_start_ = 0;
  current_start_ = INT32_MIN;
  // Text that is not UTF-8 is still searched, every ill-formed sequence read as U+FFFD, so that
  // one bad byte cannot hide the keywords around it; the scorer reads that same text, so the
  // search and the score agree. Valid UTF-8 is scored as received, with no copy.
  size_t replaced = 0;
  const std::u16string text = utf8_to_wide_lenient(content, &replaced);
  const std::string repaired = replaced > 0 ? wide_to_utf8(text) : std::string();
  const std::string &scored = replaced > 0 ? repaired : content;
  float score = 0.0f;
  scorer_status_ = no_scorer_status;
  if (scorer_) {
    // As a document: its text would only be parsed back.
    if (const pelon_t *request = scoring_.with_content(scored)) {
      scorer_status_ = scorer_->process_document(request, &score);
    } else {
      pelon_t *own = scoring_document(scored);
      scorer_status_ = scorer_->process_document(own, &score);
      pelon_deep_delete(&own);
    }
  }

  if (replaced > 0)
    log_line(PELORA_LOG_WRN, __LINE__,
             "content is not valid UTF-8: %zu ill-formed sequences read as U+FFFD\n", replaced);
  summarise(text);
  for (int32_t i = 0; i < static_cast<int32_t>(text.size()); ++i) search(text, i, nullptr, 0);
  merge(text);

  if (scorer_status_ != 0) {
    log_line(PELORA_LOG_ERR, __LINE__, "tansy process error: %d\n", scorer_status_);
  } else if (confidence) {
    *confidence = score;
  }
  return hits_;
}

}  // namespace wordguard
