/*
 * Builds the vocabularies, strings and random numbers the tokenizer tests feed in, and runs an
 * external model to get the ids to compare with. A Requests object gathers hex-coded lines;
 * RunModel writes them to a temporary file, starts the command with that file as input and parses
 * one id list per output line. ExpectSameIds then matches those lists by index with the ones from
 * Encode, so texts must be added to the batch in the order they are encoded.
 */
#include "fennel_test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

namespace fennel_test {

const std::vector<std::string> &SpecialTokens() {
  static const std::vector<std::string> tokens = {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"};
  return tokens;
}

std::string VocabText(const std::vector<std::string> &tokens) {
  std::string text;
  for (const std::string &t : SpecialTokens()) text += t + "\n";
  for (const std::string &t : tokens) text += t + "\n";
  return text;
}

std::vector<int32_t> IdsOf(const std::vector<std::string> &vocab,
                           const std::vector<std::string> &tokens) {
  // Special tokens take ids 0 to 4, so vocab[0] is id 5. A token listed twice ends with its last
  // index, and at() throws for a token in neither list.
  std::map<std::string, int32_t> ids;
  for (std::size_t i = 0; i < SpecialTokens().size(); ++i) {
    ids[SpecialTokens()[i]] = static_cast<int32_t>(i);
  }
  for (std::size_t i = 0; i < vocab.size(); ++i) {
    ids[vocab[i]] = static_cast<int32_t>(SpecialTokens().size() + i);
  }
  std::vector<int32_t> out;
  for (const std::string &t : tokens) out.push_back(ids.at(t));
  return out;
}

std::unique_ptr<fennel::BertTokenizer> LoadedTokenizer(const std::string &vocab_text) {
  auto tokenizer = std::make_unique<fennel::BertTokenizer>();
  // EXPECT, not ASSERT: ASSERT needs a void function. A failed load marks the test failed and
  // still returns the object.
  EXPECT_TRUE(tokenizer->LoadVocab(vocab_text));
  return tokenizer;
}

// The size of cp picks one to four bytes, with six payload bits in each continuation byte. U+0434
// gives 0xC0 | 0x10 = 0xD0, then 0x80 | 0x34 = 0xB4.
std::string Utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

std::string Repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::vector<uint32_t> Range(uint32_t first, uint32_t last) {
  std::vector<uint32_t> v;
  for (uint32_t c = first; c <= last; ++c) v.push_back(c);
  return v;
}

uint64_t Rng::Next() {  // splitmix64
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void Requests::Add(char kind, const std::string &payload) {
  lines_ += kind;
  lines_ += ' ';
  // Hex keeps newlines and NUL in the payload from ending the request line early.
  lines_ += Hex(payload);
  lines_ += '\n';
}

// A quote closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string &s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string Hex(const std::string &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // unsigned char keeps c >> 4 within 0 to 15 for bytes from 0x80 up.
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string IdsText(const std::vector<int32_t> &ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? " " : "") + std::to_string(ids[i]);
  return out + "]";
}

std::vector<std::vector<int32_t>> RunModel(const std::string &command, const Requests &requests) {
  std::vector<std::vector<int32_t>> answers;
  std::string path = ::testing::TempDir() + "fennel_requests_XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    ADD_FAILURE() << "cannot create a request file in " << ::testing::TempDir();
    return answers;
  }
  FILE *file = fdopen(fd, "wb");
  const std::string &lines = requests.lines();
  const bool written = file != nullptr &&
                       std::fwrite(lines.data(), 1, lines.size(), file) == lines.size();
  // fclose flushes the requests before the command opens the file, and closes fd with it.
  if (file != nullptr) std::fclose(file);
  if (!written) {
    unlink(path.c_str());
    ADD_FAILURE() << "cannot write " << path;
    return answers;
  }

  // popen gives a one-way pipe, so the input comes from a file, and the model cannot block on
  // unread answers while requests are still being sent.
  const std::string full = command + " < " + ShellQuote(path);
  FILE *pipe = popen(full.c_str(), "r");
  if (pipe == nullptr) {
    unlink(path.c_str());
    ADD_FAILURE() << "cannot start: " << full;
    return answers;
  }
  std::string output;
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  const int status = pclose(pipe);
  unlink(path.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "failed (status " << status << "): " << full;
    return answers;
  }

  std::istringstream in(output);
  std::string line;
  // A blank line is an empty id list, which keeps later answers at their text's index.
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<int32_t> ids;
    int64_t id;
    while (fields >> id) ids.push_back(static_cast<int32_t>(id));
    answers.push_back(std::move(ids));
  }
  EXPECT_EQ(answers.size(), requests.texts()) << "answers of " << command;
  return answers;
}

void ExpectSameIds(const std::vector<std::string> &texts,
                   const std::vector<std::vector<int32_t>> &encoded,
                   const std::vector<std::vector<int32_t>> &answers, const char *model) {
  ASSERT_EQ(encoded.size(), texts.size());
  ASSERT_EQ(answers.size(), texts.size());
  int mismatches = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The counter moves only for differing texts; past ten they are counted but not printed.
    if (encoded[i] != answers[i] && ++mismatches <= 10) {
      ADD_FAILURE() << "text " << Hex(texts[i]) << ": Encode " << IdsText(encoded[i]) << ", "
                    << model << " " << IdsText(answers[i]);
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << texts.size() << " texts";
}

}  // namespace fennel_test
