// Shared by the tokens tests: a small vocabulary and short ways to build and show tokens.
#ifndef PELORA_TANSY_TESTS_TOKENS_TEST_SUPPORT_H
#define PELORA_TANSY_TESTS_TOKENS_TEST_SUPPORT_H

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "textline.h"
#include "tokenizer.h"

namespace tokens_test {

// Ids by line: [PAD] 0 ... [MASK] 4, un 5, ##aff 6, ##able 7, abc 8, ',' 9, 中 10, 文 11,
// 1 12, 2 13, 0 14, i 15, ##phone 16, then the letters a to h from 17.
inline const std::string kVocab =
    "[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK]\nun\n##aff\n##able\nabc\n,\n\xE4\xB8\xAD\n\xE6\x96\x87\n"
    "1\n2\n0\ni\n##phone\na\nb\nc\nd\ne\nf\ng\nh\n";
constexpr int32_t kLetterA = 17;

// "{index,pos,id}" per token, so that a mismatch shows every token.
inline std::string Show(const std::vector<Pelora::TANSY::Token> &tokens) {
  std::ostringstream os;
  for (const auto &t : tokens) os << "{" << t.textline_index << "," << t.pos << "," << t.id << "}";
  return os.str();
}

inline Pelora::TANSY::Textline Child(std::u16string content, float score = 1.0f,
                                     int32_t top = 0) {
  Pelora::TANSY::Textline t;
  t.content = std::move(content);
  t.score = score;
  t.roi = pelora_area2d_t{0, top, 100, 20};
  t.box = Pelora::TANSY::BoxFromRoi(t.roi);
  return t;
}

}  // namespace tokens_test

#endif
