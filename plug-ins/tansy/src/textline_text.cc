// Text conversions of Textline records, over the kit's UTF helpers.
#include <cstddef>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "pelora/pelora_utf.h"
#include "textline.h"

namespace Pelora {
namespace TANSY {

std::u16string Utf8ToUtf16(const std::string &text) {
  // n bytes never give more than n units, so the helper writes into our buffer only; a line's
  // worth fits on the stack.
  uint16_t local[256];
  std::vector<uint16_t> heap;
  size_t count = text.size() + 1;
  uint16_t *units = local;
  if (count > sizeof(local) / sizeof(local[0])) {
    heap.resize(count);
    units = heap.data();
  }
  const uint16_t *got = pelora_u8_to_wstring(text.data(), text.size(), units, &count);
  if (got != units) {
    std::free(const_cast<uint16_t *>(got));
    throw std::range_error("bad conversion");
  }
  return std::u16string(units, units + count);
}

std::string Utf16ToUtf8(const std::u16string &text) {
  // At most three bytes per unit (a pair of units gives four).
  std::string bytes(3 * text.size() + 1, '\0');
  std::vector<uint16_t> units(text.begin(), text.end());
  size_t length = bytes.size();
  const char *got = pelora_wsting_to_u8(units.data(), units.size(), &bytes[0], &length);
  if (got != bytes.data()) {
    std::free(const_cast<char *>(got));
    throw std::range_error("bad conversion");
  }
  bytes.resize(length);
  return bytes;
}

std::string Utf8ToAnsi(const std::string &text) { return text; }

std::string IntToString(int32_t value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

}  // namespace TANSY
}  // namespace Pelora
