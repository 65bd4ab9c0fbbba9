// PostProcesser: turns the classifier's tag per token into text lines. Tag ids become labels
// of the package's "public/labels.json" (B-PER and the like), the BIOES chunk rules find the
// labelled chunks, chunks of one type join into segments, and each segment becomes a text line
// with its text and a box cut out of the source child it came from.
#ifndef PELORA_TANSY_POST_PROCESSER_H
#define PELORA_TANSY_POST_PROCESSER_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "textline.h"
#include "tokenizer.h"

namespace Pelora {
namespace TANSY {

// (first, last) label indices of one chunk, both inclusive.
struct Chunk {
  int32_t first;
  int32_t last;
};

// The BIOES chunk rules over labels such as "B-PER": each type's chunks in order of first index.
std::map<std::string, std::vector<Chunk>> DecodeChunks(std::vector<std::string> labels);

class PostProcesser {
 public:
  // Text of "public/labels.json": an object from decimal tag ids to labels. Text that is empty,
  // does not parse or has no members is logged and gives an empty dictionary.
  explicit PostProcesser(const std::string &labels_json);

  // Fills result with one child per entity type, and below it one child per segment. Tag i
  // belongs to tokens[i]; tags past the last token are logged and left out. False only for a
  // NULL tokenizer or result.
  bool Process(const std::vector<int32_t> &tags, const std::vector<Token> &tokens,
               Tokenizer *tokenizer, const Textline *source, Textline *result) const;

  std::map<int32_t, std::string> label_dict;
  std::set<std::string> entity_types;
};

}  // namespace TANSY
}  // namespace Pelora

#endif
