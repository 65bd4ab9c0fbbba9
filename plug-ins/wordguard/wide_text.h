// UTF-16 text as the engine holds it.
#ifndef WORDGUARD_WIDE_TEXT_H
#define WORDGUARD_WIDE_TEXT_H

#include <string>
#include <vector>

namespace wordguard {

// UTF-8 to UTF-16; ill-formed input logs and gives the empty string.
std::u16string utf8_to_wide(const std::string &text);

// UTF-16 to UTF-8; an unpaired surrogate gives the empty string.
std::string wide_to_utf8(const std::u16string &text);

// The stretches between delimiters; a delimiter at the very end adds no empty field.
std::vector<std::u16string> split_wide(const std::u16string &text, char16_t delimiter);

}  // namespace wordguard

#endif
