// Fuzz target: a labels.json text, then window parameters and UTF-16 text lines, run through
// the whole token path: the word split, windows, random tags and the post-processor, and the
// result written in both document forms. Windows must keep their layout for any parameters.
//   input: labels.json bytes, a NUL, window length, window step, characters per line, then
//   UTF-16LE units of the lines separated by U+000A.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pelora/pelora_lib.h"
#include "pelora/pelora_log.h"
#include "post_processer.h"
#include "token_windowizer.h"
#include "tokenizer.h"
#include "tokens_test_support.h"

using Pelora::TANSY::Textline;
using Pelora::TANSY::Token;

namespace {

constexpr size_t kMaxLines = 8;

void CheckWindows(const Pelora::TANSY::TokenWindowizer &w, const std::vector<int32_t> &ids,
                  size_t n) {
  const unsigned length = w.window_length, step = w.step;
  if (length == 0 || step == 0 || step > length) {
    if (!ids.empty() || !w.windows.empty()) std::abort();
    return;
  }
  if (ids.size() != w.windows.size() * length || w.pad_count >= length) std::abort();
  if (step % 2 != 0) return;
  int32_t covered = 0;
  for (const auto &r : w.windows) {
    if (r.keep_begin != covered || r.keep_end < r.keep_begin) std::abort();
    covered = r.keep_end;
  }
  if (covered != static_cast<int32_t>(n)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Pelora::TANSY::Tokenizer *tokenizer = [] {
    pelora_log_set_callback(nullptr, nullptr);  // every unknown tag warns
    if (pelora_init("tokens_fuzz") != 0) std::abort();
    return new Pelora::TANSY::Tokenizer(tokens_test::kVocab, 0.5f);
  }();
  const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
  const size_t json_size = nul ? static_cast<size_t>(nul - data) : size;
  const Pelora::TANSY::PostProcesser post(
      std::string(reinterpret_cast<const char *>(data), json_size));
  const uint8_t *rest = nul ? nul + 1 : data + size;
  size_t left = static_cast<size_t>(data + size - rest);
  if (left < 3) return 0;
  const unsigned length = rest[0] % 40, step = rest[1] % 42, chars = rest[2] % 16;
  rest += 3;
  left -= 3;

  Textline source;
  source.childs.emplace_back();
  for (size_t k = 0; k + 1 < left; k += 2) {
    const char16_t unit = static_cast<char16_t>(rest[k] | (rest[k + 1] << 8));
    if (unit == u'\n' && source.childs.size() < kMaxLines) {
      source.childs.emplace_back();
      continue;
    }
    source.childs.back().content.push_back(unit);
  }
  for (size_t k = 0; k < source.childs.size(); ++k) {
    Textline &child = source.childs[k];
    child.score = 1.0f;
    child.roi = pelora_area2d_t{static_cast<int32_t>(k) * 7, static_cast<int32_t>(k) * 30 - 40,
                                100 - static_cast<int32_t>(k) * 30, 20};
    child.char_scores.assign(chars, 0.5f);
  }

  const std::vector<Token> tokens = tokenizer->EncodeTotalTextline(source);
  Pelora::TANSY::TokenWindowizer windows(length, step);
  CheckWindows(windows, windows.Windowize(tokens, tokenizer->GetPadId()), tokens.size());

  // Tags from the input, one past the tokens now and then, ids outside the dictionary too.
  std::vector<int32_t> tags;
  const size_t count = tokens.size() + (left % 3 == 0 ? 1 : 0);
  for (size_t i = 0; i < count; ++i) {
    tags.push_back(left == 0 ? 0 : static_cast<int32_t>(rest[(i * 7) % left] % 11) - 1);
  }
  Textline result;
  if (!post.Process(tags, tokens, tokenizer, &source, &result)) std::abort();
  result.ToPelon(0);
  result.ToPelon(1);
  return 0;
}
