// Encodings of the loom graph file, shared by the reader and the writer (and mirrored by
// tools/loom_graph.py).
//
// The masks and the mixing pass obscure the file; they do not protect it. Anyone holding this
// header can read and write graph files, so nothing secret may rely on them.
//
// All values little-endian:
//   masked int32   value ^ LOOM_MASK32
//   masked int64   value ^ LOOM_MASK64
//   string         masked int32 length n (0: no text), then n bytes after loom_mix_bytes
//   raw            extents, axes, setting values, transform values and tensor data as in memory
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t LOOM_MASK32 = 0x6d6f6f6cu;               // "loom"
constexpr uint64_t LOOM_MASK64 = 0x2165646172617021ull;     // "!parade!"
constexpr uint8_t LOOM_MIX_KEY = 0xa5;

// Each byte is combined with the plain byte before it (and a key), last byte first, so the
// reverse pass can restore the bytes front to back in place.
inline void loom_mix_bytes(uint8_t *b, size_t n) {
  for (size_t i = n; i-- > 1;) b[i] = static_cast<uint8_t>(b[i] ^ b[i - 1] ^ LOOM_MIX_KEY);
  if (n) b[0] = static_cast<uint8_t>(b[0] ^ LOOM_MIX_KEY);
}

inline void loom_unmix_bytes(uint8_t *b, size_t n) {
  if (n) b[0] = static_cast<uint8_t>(b[0] ^ LOOM_MIX_KEY);
  for (size_t i = 1; i < n; ++i) b[i] = static_cast<uint8_t>(b[i] ^ b[i - 1] ^ LOOM_MIX_KEY);
}

// File layout, in order:
//  1. masked version (1 or 2); string header text
//  2. masked tensor-table size T
//  3. inputs: masked count; each: masked dtype, string name, shape; version 2 adds a masked
//     transform flag and, when non-zero, masked mode, a masked ignored word, 9 raw float32
//  4. constants: masked count; each: masked dtype, string name, shape, raw data
//  5. ops: masked count; each: masked input count, masked output count, masked int64 typecode,
//     masked input indices, masked setting count, setting records
//  6. outputs: masked count; each: masked index, string name
//  7. sharing: masked count; each: masked source index, masked target index
// shape: masked dim_size (0-8), raw uint32 extents, raw int32 channel_axis, raw int32 batch_axis.
// setting: masked repeated flag, masked item, masked dtype; single: raw value (string for
// dtype 12); repeated: masked count, then count strings or count raw values.
// The tensor table fills in file order (inputs, constants, each op's outputs); indices refer to
// slots already filled.
