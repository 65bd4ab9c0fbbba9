// TokenWindowizer: cuts one text line's tokens into overlapping windows of a fixed length for
// the layout network, with the flat padded id list it is fed and, per window, the token range
// whose outputs that window supplies.
#ifndef PELORA_TANSY_TOKEN_WINDOWIZER_H
#define PELORA_TANSY_TOKEN_WINDOWIZER_H

#include <cstdint>
#include <vector>

#include "tokenizer.h"

namespace Pelora {
namespace TANSY {

// Half-open token ranges into the line's token list: the tokens the window holds, and those
// whose network outputs it supplies.
struct WindowRecord {
  int32_t start;
  int32_t end;
  int32_t keep_begin;
  int32_t keep_end;
};

class TokenWindowizer {
 public:
  // A length or step of 0, or a step above the length, is logged here; Windowize then gives
  // no windows.
  TokenWindowizer(unsigned window_length, unsigned step);

  // The ids of all windows one after another, padded with pad_id to a multiple of the window
  // length; valid until the next call. Sets windows, window_tokens and pad_count as well.
  const std::vector<int32_t> &Windowize(const std::vector<Token> &tokens, int32_t pad_id);
  void Reset();
  const std::vector<WindowRecord> &GetWindows() const { return windows; }
  unsigned GetPadCount() const { return pad_count; }

  std::vector<WindowRecord> windows;
  // The tokens of every window in turn: an overlap appears once per window.
  std::vector<Token> window_tokens;
  std::vector<int32_t> ids;
  unsigned window_length;
  unsigned step;
  unsigned pad_count;
};

}  // namespace TANSY
}  // namespace Pelora

#endif
