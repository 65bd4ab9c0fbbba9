// What the constant decoder (constant_codec.cc) and encoder (constant_encoder.cc) share: the
// failure texts and the small bit helpers.
#ifndef YEW_COMMON_CONSTANT_CODEC_DETAIL_H
#define YEW_COMMON_CONSTANT_CODEC_DETAIL_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "yew/neuron/runtime/array.h"

namespace yew::common::codec_detail {

// The failure texts, as stored files' tools know them.
inline constexpr char kSizeAtLeast2[] = "(data.size()) >= (2)";
// The division and remainder by sizeof(float) in the text are the z / 4 and z % 4 of
// inflateContainer.
inline constexpr char kContainerSize[] =
    "(data.size()) == "
    "(2+compressed_length_32b/sizeof(float)+(compressed_length_32b%sizeof(float)==0?0:1))";
inline constexpr char kRawMultiple[] = "(raw_length_32b%sizeof(float)) == (0)";
inline constexpr char kUncompress[] =
    "(mz_uncompress(reinterpret_cast<unsigned char*>(decompressed_data.data()), &raw_length, "
    "reinterpret_cast<const unsigned char*>(data.data()+2), compressed_length_32b)) == (MZ_OK)";
inline constexpr char kRawLength[] = "(raw_length) == (raw_length_32b)";
// Used both when a single read runs past the last word and when the entries or values announced by
// a count need more bits than are left.
inline constexpr char kCursor[] = "(cursor_data) < (data.size())";
inline constexpr char kLength32[] = "(length) <= (32)";
inline constexpr char kStartLength[] = "(start + length) <= (32)";
inline constexpr char kIndexCount[] = "(codebook_element.size()) > (0)";
inline constexpr char kValueCount[] = "(codebook.size()) > (0)";
inline constexpr char kSparseIndexed[] = "(diff.size()) == (codebook_element.size())";
inline constexpr char kSparseOnly[] = "(diff.size()) == (codebook.size())";
inline constexpr char kIndexedOnly[] = "(data.size()) == (codebook_element.size())";
inline constexpr char kPlain[] = "(element_num) == (codebook.size())";
inline constexpr char kFractionMax[] = "(fraction_length) <= (23)";
inline constexpr char kFractionMin[] = "(fraction_length) > (0)";
inline constexpr char kMaxExponentMax[] = "(max_exp_length) <= (8)";
inline constexpr char kMaxExponentMin[] = "(max_exp_length) > (0)";
inline constexpr char kValuesFit[] = "(data.size()) <= (0xFFFFFFFF)";
inline constexpr char kCompress[] =
    "(mz_compress2(reinterpret_cast<unsigned char *>(compressed_data.data() + 2), "
    "&compressed_length, reinterpret_cast<const unsigned char *>(data.data()), "
    "data.size() * sizeof(float), 9)) == (MZ_OK)";
// Reported by deflateWords when the byte length, four times the word count, would not fit the
// 32-bit length word of the container.
inline constexpr char kRawFits[] = "(raw_length_32b) == (data.size()*sizeof(float))";
// The limits of the stored form, in the same manner.
inline constexpr char kWordsAtMost[] = "(data.size()) <= (element_num)";
// The bound named in the text is the one rawByteCap computes.
inline constexpr char kRawCap[] = "(raw_length_32b) <= (element_num*sizeof(float)+64)";
inline constexpr char kCountAtMost[] = "(count) <= (element_num)";
inline constexpr char kPosition[] = "(position) < (element_num)";
inline constexpr char kIndex[] = "(index) < (codebook.size())";
inline constexpr char kBias[] = "(exp_bias) > (0)";
inline constexpr char kMemory[] = "allocate memory failed!";

// Returns false in every case, so a check can print its text and leave the caller in one
// statement, return fail(...).
inline bool fail(const char *text) {
  fprintf(stderr, "%s\n", text);
  return false;
}

// Position of the highest set bit plus one: 1 gives 1, 255 gives 8, 256 gives 9. Zero is handled
// apart because __builtin_clzll is undefined for it.
inline uint32_t bitLength(uint64_t v) {
  return v ? 64 - static_cast<uint32_t>(__builtin_clzll(v)) : 0;
}

// memcpy carries the bit pattern over unchanged, where reading the float through an integer
// pointer would break the aliasing rules.
inline uint32_t floatBits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

inline float bitsFloat(uint32_t u) {
  float f;
  memcpy(&f, &u, 4);
  return f;
}

// src is read after dst has been resized, so it must not point into dst. It may be null when n is
// 0, since the copy is skipped.
template <class T>
bool copyInto(yew::core::Array<T> &dst, const T *src, uint64_t n) {
  if (!dst.resize(n)) return fail(kMemory);
  if (n) memcpy(dst.items(), src, n * sizeof(T));
  return true;
}

// The inflated stream may hold at most this many bytes for elementCount values.
inline uint64_t rawByteCap(uint64_t elementCount) {
  // Saturates instead of wrapping for huge counts. For 1000 elements the cap is 4064 bytes; the 64
  // on top of the plain size leave room for flags, counts and headers. The encoder drops streams
  // above the same cap, so the two sides have to change together.
  return elementCount > (UINT64_MAX - 64) / 4 ? UINT64_MAX : elementCount * 4 + 64;
}

}  // namespace yew::common::codec_detail

#endif
