// fennel: text tokenizers created by class name. Text crosses every interface as UTF-8 bytes.
// A tokenizer belongs to whoever created it and is deleted through the virtual destructor; after
// its vocabulary is loaded it is only read, by one thread at a time.
#ifndef PELORA_TANSY_FENNEL_TEXT_TOKENIZER_H_
#define PELORA_TANSY_FENNEL_TEXT_TOKENIZER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fennel {

class TextTokenizer {
 public:
  virtual ~TextTokenizer() = default;

  // Reads the whole file and loads it as with LoadVocab; false when it cannot be read.
  virtual bool LoadVocabFile(const std::wstring &path) = 0;
  // One token per line; true only when every special token is present and "[PAD]" is id 0.
  virtual bool LoadVocab(const std::string &text) = 0;
  // Vocabulary ids of the text; empty for text that is not valid UTF-8.
  virtual std::vector<int32_t> Encode(std::string text) = 0;
  // Appends to ids what Encode gives, where a tokenizer can without a vector of its own.
  virtual void EncodeAppend(std::string text, std::vector<int32_t> *ids) {
    const std::vector<int32_t> got = Encode(std::move(text));
    ids->insert(ids->end(), got.begin(), got.end());
  }
  virtual int32_t TokenToId(const std::string &token) const = 0;
  // The token of an id, without a leading "##"; "[UNK]" for an id outside the vocabulary.
  virtual std::string IdToToken(int32_t id) const = 0;
  // Ids of the special tokens; a missing one throws std::out_of_range.
  virtual int32_t GetPadId() const { return 0; }
  virtual int32_t GetMaskId() const = 0;
  virtual int32_t GetSepId() const = 0;
  virtual int32_t GetClsId() const = 0;
  virtual int32_t GetUnkId() const = 0;
  virtual std::size_t GetVocabSize() const = 0;
};

// Returns a new tokenizer that the caller owns.
using TextTokenizerFactory = TextTokenizer *(*)();

// False, and nothing changes, when the name is taken: the first registration wins.
bool RegisterTextTokenizer(const std::string &class_name, TextTokenizerFactory factory);
// A new tokenizer of the named class (the caller owns it), or NULL for an unknown name.
TextTokenizer *CreateTextTokenizer(const std::string &class_name);

// One static instance per tokenizer class T registers T under T::kClassName at load time.
template <typename T>
class TextTokenizerRegisteeStub {
 public:
  TextTokenizerRegisteeStub()
      : registered_(RegisterTextTokenizer(T::kClassName, &TextTokenizerRegisteeStub::Create)) {}
  bool registered() const { return registered_; }

 private:
  static TextTokenizer *Create() { return new T(); }
  bool registered_;
};

}  // namespace fennel

#endif  // PELORA_TANSY_FENNEL_TEXT_TOKENIZER_H_
