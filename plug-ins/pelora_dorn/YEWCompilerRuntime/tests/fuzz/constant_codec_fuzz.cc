// Decodes arbitrary bytes as a stored constant: the first four bytes give the element count
// (at most 2^20), the rest are the stored words. Whatever they hold, the decoder must fail
// cleanly or fill exactly the element count.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "yew/common/constant_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  uint32_t head;
  memcpy(&head, data, 4);
  constexpr uint64_t kMaxElements = uint64_t{1} << 20;
  const uint64_t elements = head % (kMaxElements + 1);
  std::vector<uint32_t> words((size - 4) / 4);
  if (!words.empty()) memcpy(words.data(), data + 4, words.size() * 4);
  // One guard element past the end catches a write beyond the count; the buffer is reused so
  // that large counts cost no fresh 4 MB per input.
  static std::vector<float> out(kMaxElements + 1);
  const uint32_t guard = 0x7fc0dead;
  memcpy(&out[elements], &guard, 4);
  yew::common::decodeConstantData(words.data(), words.size(), elements, out.data());
  if (memcmp(&out[elements], &guard, 4) != 0) __builtin_trap();
  return 0;
}
