// Token windows: windows start every step tokens; each supplies the middle of its span, the
// first from token 0 and the last up to the end.
#include "token_windowizer.h"

#include <algorithm>

#include "kit_log.h"

namespace Pelora {
namespace TANSY {

TokenWindowizer::TokenWindowizer(unsigned length, unsigned window_step)
    : window_length(length), step(window_step), pad_count(0) {
  if (step > window_length) {
    KIT_LOG(PELORA_LOG_ERR, "window step %d is bigger than window size %d\n",
            static_cast<int>(step), static_cast<int>(window_length));
  } else if (window_length == 0 || step == 0) {
    KIT_LOG(PELORA_LOG_ERR, "window size %u and step %u must both be above 0\n", window_length,
            step);
  }
}

void TokenWindowizer::Reset() {
  windows.clear();
  window_tokens.clear();
  ids.clear();
}

const std::vector<int32_t> &TokenWindowizer::Windowize(const std::vector<Token> &tokens,
                                                       int32_t pad_id) {
  const size_t n = tokens.size();
  KIT_LOG(PELORA_LOG_DBG, "before windowize, origin tokens size: %lu\n",
          static_cast<unsigned long>(n));
  windows.clear();
  window_tokens.clear();
  ids.clear();
  pad_count = 0;
  // Checked at every call, as the fields are public: a step of 0 would never get past the
  // first window, a step above the length would skip tokens.
  if (window_length == 0 || step == 0 || step > window_length) return ids;

  const size_t length = window_length, half_length = length / 2, half_step = step / 2;
  bool last = false;
  for (size_t start = 0; start < n && !last; start += step) {
    last = start + length >= n;
    const size_t end = std::min(start + length, n);
    const size_t keep_begin = start == 0 ? 0 : start + half_length - half_step;
    const size_t keep_end = last ? n : start + half_length + half_step;
    windows.push_back(WindowRecord{static_cast<int32_t>(start), static_cast<int32_t>(end),
                                   static_cast<int32_t>(keep_begin),
                                   static_cast<int32_t>(keep_end)});
    window_tokens.insert(window_tokens.end(), tokens.begin() + static_cast<std::ptrdiff_t>(start),
                         tokens.begin() + static_cast<std::ptrdiff_t>(end));
  }

  ids.reserve(windows.size() * length);
  for (const Token &t : window_tokens) ids.push_back(t.id);
  const size_t rest = window_tokens.size() % length;
  if (rest != 0) {
    pad_count = static_cast<unsigned>(length - rest);
    ids.insert(ids.end(), pad_count, pad_id);
  }
  return ids;
}

}  // namespace TANSY
}  // namespace Pelora
