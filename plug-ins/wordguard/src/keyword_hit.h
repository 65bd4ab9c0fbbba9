// One keyword found in a text; positions are UTF-16 code units, the end inclusive.
#ifndef WORDGUARD_KEYWORD_HIT_H
#define WORDGUARD_KEYWORD_HIT_H

#include <cstdint>
#include <string>

namespace wordguard {

struct keyword_hit {
  std::u16string text;  // after merging: the covered stretch of the searched text
  int32_t type = 0;
  int32_t subtype = 0;
  int32_t start = 0;
  int32_t end = 0;
  std::u16string keyword;
  int32_t keyword_index = -1;
  float score = 1.0f;
};

inline bool operator==(const keyword_hit &a, const keyword_hit &b) {
  return a.text == b.text && a.type == b.type && a.subtype == b.subtype && a.start == b.start &&
         a.end == b.end && a.keyword == b.keyword && a.keyword_index == b.keyword_index &&
         a.score == b.score;
}

// "type_subtype": hits of one key merge with each other only.
std::string group_key(int32_t type, int32_t subtype);

}  // namespace wordguard

#endif
