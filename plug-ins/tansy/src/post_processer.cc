// Tag post-processing: labels, BIOES chunks, segments, and the segment text lines.
#include "post_processer.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <utility>

#include "kit_log.h"
#include "pelora/pelon.h"

namespace Pelora {
namespace TANSY {
namespace {

constexpr const char kSourcePath[] = "plug-ins/tansy/src/PostProcesser";

// Optional leading white space and sign, then decimal digits up to the first other character;
// 0 without digits. Ids past the int32 range stop at its ends.
int32_t ReadTagId(const char *name) {
  if (name == nullptr) return 0;
  const char *p = name;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = std::min<int64_t>(value * 10 + (*p - '0'), int64_t{INT32_MAX} + 1);
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

bool IsOutside(char tag) { return tag == 'O' || tag == '.'; }

// The type of a label: the piece after the last dash of all but the first character, "_" for
// labels of one character or none.
std::string LabelType(const std::string &label) {
  if (label.size() <= 1) return "_";
  const size_t dash = label.rfind('-');
  return dash == std::string::npos || dash == 0 ? label.substr(1) : label.substr(dash + 1);
}

bool StartsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// left + q * width + 0.5 with q and the product in single precision, truncated, saturated to
// int32 so that huge positions against few characters stay defined.
int32_t ScaledOffset(int32_t base, int64_t count, int32_t n, int32_t width) {
  const float q = static_cast<float>(count) / static_cast<float>(n);
  const float product = q * static_cast<float>(width);
  return pelon::detail::TruncateTo<int32_t>(static_cast<double>(product) + 0.5 + base);
}

// The segment's box from the first child its tokens name; zero when no child is named or the
// positions do not fit the child's characters.
pelora_area2d_t SegmentRoi(const std::vector<Token> &segment, const Textline *source) {
  pelora_area2d_t roi{};
  const size_t children = source ? source->childs.size() : 0;
  // child index -> smallest and largest pos
  std::map<int32_t, std::pair<int32_t, int32_t>> spans;
  for (const Token &t : segment) {
    if (t.textline_index < 0 || static_cast<size_t>(t.textline_index) >= children) continue;
    auto it = spans.emplace(t.textline_index, std::make_pair(t.pos, t.pos)).first;
    it->second.first = std::min(it->second.first, t.pos);
    it->second.second = std::max(it->second.second, t.pos);
  }
  if (spans.empty()) return roi;
  if (spans.size() > 1) {
    KIT_LOG(PELORA_LOG_WRN, "one segment spans two textlines, roi will use the first\n");
  }
  const Textline &child = source->childs[static_cast<size_t>(spans.begin()->first)];
  const int64_t start = spans.begin()->second.first, end = spans.begin()->second.second;
  const int64_t n = static_cast<int64_t>(child.char_scores.size());
  if (end < start || end - start >= n) {
    KIT_LOG(PELORA_LOG_ERR, "[%s][%d] end >= start && end - start < char_count\n", kSourcePath,
            __LINE__);
    return roi;
  }
  // n > end - start >= 0 here, and any larger count divides to the same float as INT32_MAX.
  const int32_t count = static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
  roi = child.roi;
  roi.left = ScaledOffset(child.roi.left, start, count, child.roi.width);
  roi.width = ScaledOffset(0, end - start + 1, count, child.roi.width);
  return roi;
}

}  // namespace

std::map<std::string, std::vector<Chunk>> DecodeChunks(std::vector<std::string> labels) {
  std::map<std::string, std::vector<Chunk>> chunks;
  labels.emplace_back("O");
  char previous_tag = 'O';
  std::string previous_type;
  int32_t chunk_start = 0;
  for (size_t i = 0; i < labels.size(); ++i) {
    // An empty label has no tag letter; it reads as the NUL character.
    const char tag = labels[i].empty() ? '\0' : labels[i][0];
    std::string type = LabelType(labels[i]);
    const bool ends = previous_tag == 'E' || previous_tag == 'S' ||
                      ((previous_tag == 'B' || previous_tag == 'I') &&
                       (tag == 'B' || tag == 'S' || tag == 'O')) ||
                      (!IsOutside(previous_tag) && type != previous_type);
    if (ends) {
      chunks[previous_type].push_back(Chunk{chunk_start, static_cast<int32_t>(i) - 1});
    }
    const bool starts =
        tag == 'B' || tag == 'S' ||
        ((previous_tag == 'E' || previous_tag == 'S' || previous_tag == 'O') &&
         (tag == 'E' || tag == 'I')) ||
        (!IsOutside(tag) && type != previous_type);
    if (starts) chunk_start = static_cast<int32_t>(i);
    previous_tag = tag;
    previous_type = std::move(type);
  }
  for (auto &entry : chunks) {
    std::stable_sort(entry.second.begin(), entry.second.end(),
                     [](const Chunk &a, const Chunk &b) { return a.first < b.first; });
  }
  return chunks;
}

PostProcesser::PostProcesser(const std::string &labels_json) {
  pelon_t *json = pelon_parse(labels_json.c_str());
  if (pelon_empty(json)) {
    KIT_LOG(PELORA_LOG_ERR, "[%s][%d] !json.Empty()\n", kSourcePath, __LINE__);
    pelon_deep_delete(&json);
    return;
  }
  std::vector<std::string> labels;
  for (pelon_t *member = pelon_child(json); member != nullptr; member = pelon_next(member)) {
    const char *text = pelon_get_string(member);
    std::string label = text ? text : "";
    labels.push_back(label);
    label_dict[ReadTagId(pelon_key(member))] = std::move(label);
  }
  KIT_LOG(PELORA_LOG_DBG, "label_dict size: %lu\n", static_cast<unsigned long>(label_dict.size()));
  for (const auto &entry : DecodeChunks(std::move(labels))) entity_types.insert(entry.first);
  pelon_deep_delete(&json);
}

bool PostProcesser::Process(const std::vector<int32_t> &tags, const std::vector<Token> &tokens,
                            Tokenizer *tokenizer, const Textline *source,
                            Textline *result) const {
  if (tokenizer == nullptr) {
    KIT_LOG(PELORA_LOG_ERR, "[%s][%d] tokenizer\n", kSourcePath, __LINE__);
    return false;
  }
  if (result == nullptr) {
    KIT_LOG(PELORA_LOG_ERR, "[%s][%d] results\n", kSourcePath, __LINE__);
    return false;
  }
  // Tags come from the network: never read a token that is not there.
  size_t count = tags.size();
  if (count > tokens.size()) {
    KIT_LOG(PELORA_LOG_WRN, "%lu tags for %lu tokens, the extra tags are left out\n",
            static_cast<unsigned long>(count), static_cast<unsigned long>(tokens.size()));
    count = tokens.size();
  }
  std::vector<std::string> labels;
  labels.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const auto it = label_dict.find(tags[i]);
    if (it == label_dict.end()) {
      KIT_LOG(PELORA_LOG_WRN, "no %d in dict: %s, %d\n", tags[i], kSourcePath, __LINE__);
      labels.emplace_back("O");
    } else {
      labels.push_back(it->second);
    }
  }

  std::set<std::string> with_segments;
  for (const auto &entry : DecodeChunks(labels)) {
    with_segments.insert(entry.first);
    // Chunks that do not end in an E- or S- label join the next chunk of their type.
    std::vector<std::vector<Token>> segments;
    std::vector<Token> pending;
    for (const Chunk &chunk : entry.second) {
      pending.insert(pending.end(), tokens.begin() + chunk.first, tokens.begin() + chunk.last + 1);
      const std::string &closing = labels[static_cast<size_t>(chunk.last)];
      if (StartsWith(closing, "E-") || StartsWith(closing, "S-")) {
        segments.push_back(std::move(pending));
        pending.clear();
      }
    }
    if (!pending.empty()) segments.push_back(std::move(pending));

    Textline type_line;
    type_line.name = entry.first;
    for (const std::vector<Token> &segment : segments) {
      Textline segment_line;
      try {
        segment_line.content = Utf8ToUtf16(tokenizer->Decode(segment));
      } catch (const std::range_error &) {
        // Vocabulary pieces are package data and may cut a character in two.
        KIT_LOG(PELORA_LOG_ERR, "segment text of %s is not UTF-8, left empty\n",
                entry.first.c_str());
      }
      segment_line.roi = SegmentRoi(segment, source);
      type_line.childs.push_back(std::move(segment_line));
    }
    result->childs.push_back(std::move(type_line));
  }
  for (const std::string &type : entity_types) {
    if (with_segments.count(type) != 0) continue;
    Textline empty_type;
    empty_type.name = type;
    result->childs.push_back(std::move(empty_type));
  }
  result->UpdateBoxFromRoi();
  return true;
}

}  // namespace TANSY
}  // namespace Pelora
