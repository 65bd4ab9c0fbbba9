// How a fuzz input is read, shared by the fuzz target and the reference test that replays its
// corpus: two little-endian bytes give the length of a vocabulary text, whose lines follow the
// special tokens and a few word pieces; the remaining bytes are the text to encode.
#ifndef PELORA_TANSY_TESTS_FENNEL_FUZZ_INPUT_H_
#define PELORA_TANSY_TESTS_FENNEL_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace fennel_fuzz {

struct Input {
  std::string vocab_bytes;  // the vocabulary part as it stands in the input
  std::string vocab;        // what the encoding tokenizer loads
  std::string text;
};

inline Input Split(const uint8_t *data, std::size_t size) {
  Input in;
  std::size_t offset = size < 2 ? size : 2;
  std::size_t length = size < 2 ? 0 : (static_cast<std::size_t>(data[0]) | data[1] << 8);
  if (length > size - offset) length = size - offset;
  in.vocab_bytes.assign(reinterpret_cast<const char *>(data + offset), length);
  in.vocab = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK]\na\n##a\nb\n##b\nab\n" + in.vocab_bytes;
  offset += length;
  in.text.assign(reinterpret_cast<const char *>(data + offset), size - offset);
  return in;
}

}  // namespace fennel_fuzz

#endif  // PELORA_TANSY_TESTS_FENNEL_FUZZ_INPUT_H_
