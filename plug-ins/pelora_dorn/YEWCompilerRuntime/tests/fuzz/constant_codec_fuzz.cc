// Decodes arbitrary bytes as a stored constant. The first four bytes give the element count
// (their low 31 bits, at most 2^20); with their top bit clear the rest are the stored words,
// with it set the rest are the bit stream itself, deflated here into a container, so that
// mutations reach the lists and value blocks instead of breaking the zlib stream. Whatever the
// bytes hold, the decoder must fail cleanly or fill exactly the element count.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "yew/common/constant_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  uint32_t head;
  memcpy(&head, data, 4);
  constexpr uint64_t kMaxElements = uint64_t{1} << 20;
  const uint64_t elements = (head & 0x7fffffffu) % (kMaxElements + 1);
  std::vector<uint32_t> words;
  if (head >> 31) {
    const size_t stream = (size - 4) & ~size_t{3};  // whole words
    uLongf z = compressBound(stream);
    words.assign(2 + (z + 3) / 4, 0);
    if (compress2(reinterpret_cast<Bytef *>(words.data() + 2), &z, data + 4, stream, 1) != Z_OK)
      return 0;
    words[0] = static_cast<uint32_t>(stream);
    words[1] = static_cast<uint32_t>(z);
    words.resize(2 + (z + 3) / 4);
  } else {
    words.resize((size - 4) / 4);
    if (!words.empty()) memcpy(words.data(), data + 4, words.size() * 4);
  }
  // One guard element past the end catches a write beyond the count; the buffer is reused so
  // that large counts cost no fresh 4 MB per input.
  static std::vector<float> out(kMaxElements + 1);
  const uint32_t guard = 0x7fc0dead;
  memcpy(&out[elements], &guard, 4);
  yew::common::decodeConstantData(words.data(), words.size(), elements, out.data());
  if (memcmp(&out[elements], &guard, 4) != 0) __builtin_trap();
  return 0;
}
