// UTF-16 text as the engine holds it.
#ifndef WORDGUARD_WIDE_TEXT_H
#define WORDGUARD_WIDE_TEXT_H

#include <string>
#include <vector>

namespace wordguard {

// UTF-8 to UTF-16; ill-formed input logs and gives the empty string.
std::u16string utf8_to_wide(const std::string &text);

// UTF-8 to UTF-16 that never fails: each ill-formed sequence becomes one U+FFFD. A sequence is
// a lead byte with the continuation bytes it announces, as far as they follow (truncated,
// overlong, surrogate and out-of-range forms included), or one byte that starts none (a stray
// continuation byte, 0xF8 and above). Sets *replaced to the count of U+FFFD put in.
std::u16string utf8_to_wide_lenient(const std::string &text, size_t *replaced);

// UTF-16 to UTF-8; an unpaired surrogate gives the empty string.
std::string wide_to_utf8(const std::u16string &text);

// The stretches between delimiters; a delimiter at the very end adds no empty field.
std::vector<std::u16string> split_wide(const std::u16string &text, char16_t delimiter);

}  // namespace wordguard

#endif
