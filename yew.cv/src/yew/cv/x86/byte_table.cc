// Byte tables over rows: one lookup a byte, or two through a table of every byte pair.
#include "byte_table.h"

#include <stdlib.h>
#include <string.h>

namespace yew::cv::x86::impl {
namespace {

// out[x] = table[in[x]] for n bytes, four at a time (each group read before it is written, so
// in and out may be the same row; so for the pairs' groups of eight).
void mapRow(const uint8_t *in, uint8_t *out, int32_t n, const uint8_t table[256]) {
  int32_t x = 0;
  for (; x + 4 <= n; x += 4) {
    const uint8_t a = in[x], b = in[x + 1], c = in[x + 2], d = in[x + 3];
    out[x] = table[a], out[x + 1] = table[b], out[x + 2] = table[c], out[x + 3] = table[d];
  }
  for (; x < n; ++x) out[x] = table[in[x]];
}

// Two bytes a lookup through a table of every byte pair (little-endian, as x86 loads them).
void mapRowPairs(const uint8_t *in, uint8_t *out, int32_t n, const uint16_t *pairs,
                 const uint8_t table[256]) {
  int32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    uint64_t v;
    memcpy(&v, in + x, sizeof v);
    const uint64_t o = uint64_t{pairs[v & 0xffff]} | uint64_t{pairs[(v >> 16) & 0xffff]} << 16 |
                       uint64_t{pairs[(v >> 32) & 0xffff]} << 32 | uint64_t{pairs[v >> 48]} << 48;
    memcpy(out + x, &o, sizeof o);
  }
  for (; x < n; ++x) out[x] = table[in[x]];
}

// Images from this many bytes on repay building the 128 KiB pair table.
constexpr int64_t kPairTableFrom = int64_t{1} << 19;

}  // namespace

void mapBytes(int32_t height, int32_t n, int64_t inStride, const uint8_t *in, int64_t outStride,
              uint8_t *out, const uint8_t table[256]) {
  if (height < 1 || n < 1) return;
  uint16_t *pairs = int64_t{n} * height >= kPairTableFrom
                        ? static_cast<uint16_t *>(malloc(65536 * sizeof(uint16_t)))
                        : nullptr;
  if (pairs) {
    for (int hi = 0; hi < 256; ++hi) {
      for (int lo = 0; lo < 256; ++lo) pairs[hi << 8 | lo] = static_cast<uint16_t>(table[lo] | table[hi] << 8);
    }
  }
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t *from = in + r * inStride;
    uint8_t *to = out + r * outStride;
    if (pairs) {
      mapRowPairs(from, to, n, pairs, table);
    } else {
      mapRow(from, to, n, table);
    }
  }
  free(pairs);
}

}  // namespace yew::cv::x86::impl
