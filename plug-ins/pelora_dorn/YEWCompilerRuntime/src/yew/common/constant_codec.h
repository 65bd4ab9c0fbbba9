// Compressed single-precision constants: values rounded to a reduced float format, optionally
// reduced to a gap list of non-zero positions and/or a codebook with per-element indices, packed
// into a little-endian bit stream and deflated (zlib format).
//
// Stored form: word count == element count means plain IEEE singles. Otherwise a container
// [U = inflated bytes, Z = zlib bytes, Z bytes in ceil(Z / 4) words] whose inflated words hold
// the stream. Every failed check writes its text and a line feed to standard error and the
// operation returns false; stored bytes are model data and never end the process.
#ifndef YEW_COMMON_CONSTANT_CODEC_H
#define YEW_COMMON_CONSTANT_CODEC_H

#include <stdint.h>

#include "yew/neuron/runtime/array.h"

namespace yew::common {

using WordArray = yew::core::Array<uint32_t>;
using FloatArray = yew::core::Array<float>;
using EntryArray = yew::core::Array<uint64_t>;

// Bit fields: length one-bits from start (start + length <= 32, else the check fails and 0).
uint32_t bitMask(uint32_t start, uint32_t length);
uint32_t extractBits(uint32_t word, uint32_t start, uint32_t length);
// Replaces length bits of *destination at destinationStart by the bits of value at start.
void depositBits(uint32_t value, uint32_t start, uint32_t *destination, uint32_t destinationStart,
                 uint32_t length);
// Bits needed to index n entries: bit length of n - 1 (0 for 1, 32 for 0).
uint32_t bitsForCount(int32_t n);

// Stream bit k is bit k mod 32 of word k div 32; fields may cross words.
struct BitReader {
  const uint32_t *words;
  uint64_t count;
  uint64_t word = 0;
  uint32_t bit = 0;

  BitReader(const uint32_t *w, uint64_t n) : words(w), count(n) {}
  // The next length (<= 32) bits, with at most two word reads; false (and the failure text)
  // when they run past the last word.
  bool read(uint32_t length, uint32_t *value) {
    if (length > 32 || (length && (word >= count || (bit + length > 32 && word + 1 >= count))))
      return fail(length);
    const uint32_t end = bit + length;  // at most 63
    uint64_t window = length ? words[word] : 0;
    if (end > 32) window |= uint64_t{words[word + 1]} << 32;
    *value = static_cast<uint32_t>((window >> bit) & ((uint64_t{1} << length) - 1));
    word += end / 32;
    bit = end % 32;
    return true;
  }
  uint64_t bitsLeft() const { return word >= count ? 0 : (count - word) * 32 - bit; }
  // Moves past n bits; the caller has checked that they are there.
  void skip(uint64_t n) {
    const uint64_t end = bit + n;
    word += end / 32;
    bit = static_cast<uint32_t>(end % 32);
  }

 private:
  static bool fail(uint32_t length);
};

struct BitWriter {
  WordArray words;  // the last word may be partly filled
  uint64_t word = 0;
  uint32_t bit = 0;

  bool write(uint32_t value, uint32_t length);
};

// Decodes elementCount floats into out (which holds that many). Plain copy when the counts are
// equal. Counts, positions and indices are checked against the element count and the bits that
// are really there before anything is sized.
bool decodeConstantData(const uint32_t *words, uint64_t wordCount, uint64_t elementCount,
                        float *out);

// Replaces a container by its inflated words; maxBytes caps U before anything is allocated.
bool inflateWords(WordArray &data, uint64_t maxBytes);
// One gap list or index list; maxCount bounds its entry count.
bool readGapList(EntryArray &out, BitReader &reader, uint64_t maxCount);
bool readCodebookIndices(EntryArray &out, BitReader &reader, uint64_t maxCount);
// One value block (M = 0 gives an empty array); maxCount bounds M.
bool readPackedFloats(FloatArray &out, BitReader &reader, uint64_t maxCount);

// Encodes count values with fractionLength (1..23) fraction bits and exponents of at most
// maxExponentLength (1..8) bits; out gets the smallest of the plain values and the four stream
// modes (ties keep the earlier).
bool encodeConstantData(const float *values, uint64_t count, WordArray &out, int32_t fractionLength,
                        int32_t maxExponentLength);
bool writePackedFloats(const FloatArray &values, int32_t maxExponentLength, int32_t fractionLength,
                       BitWriter &writer);
// Leaves in values only the listed ones; width 0 chooses the width.
bool encodeGapList(FloatArray &values, BitWriter &writer, uint32_t width);
// Leaves in values the codebook (distinct values in order of first appearance).
bool encodeCodebook(FloatArray &values, BitWriter &writer);
// Replaces words by a container of their zlib stream (level 9).
bool deflateWords(WordArray &data);

}  // namespace yew::common

#endif
