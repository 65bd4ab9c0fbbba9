// The constant decoder: the bit fields and reader, the zlib container, the gap and index lists,
// the value blocks and the stored forms; the encoder is constant_encoder.cc.
#include "yew/common/constant_codec.h"

#include <string.h>
#include <zlib.h>

#include "yew/common/constant_codec_detail.h"

namespace yew::common {

using namespace codec_detail;

namespace {

// Consecutive fields whose bits were checked to be there (count x width <= bits left): a 64-bit
// buffer refilled a word at a time, never past the last word that holds them.
class FieldStream {
 public:
  // Starts in the middle of a word: the bits before r.bit are shifted out and 32 - r.bit remain.
  // The reader is not advanced, so its owner must skip the fields itself. At the end of the stream
  // the buffer starts as 0, which is enough because only fields of width 0 can follow.
  explicit FieldStream(const BitReader &r)
      : words_(r.words), next_(r.word + 1),
        buffer_(r.word < r.count ? r.words[r.word] >> r.bit : 0), held_(32 - r.bit) {}
  // n is at most 32. A refill happens only with fewer than n bits held, so the buffer never has
  // more than 31 + 32 = 63. Example: 2 bits held and n = 5 puts the next word at bit 2, making 34,
  // of which 29 remain. With n = 0 nothing is loaded and the result is 0.
  uint32_t read(uint32_t n) {
    if (held_ < n) {
      buffer_ |= uint64_t{words_[next_++]} << held_;
      held_ += 32;
    }
    const uint32_t v = static_cast<uint32_t>(buffer_ & ((uint64_t{1} << n) - 1));
    buffer_ >>= n;
    held_ -= n;
    return v;
  }

 private:
  const uint32_t *words_;
  uint64_t next_;
  uint64_t buffer_;
  // Number of valid low bits in buffer_; the bits above them are 0, so a refill can be combined
  // with a plain OR.
  uint32_t held_;
};

bool inflateContainer(const uint32_t *words, uint64_t count, WordArray &out, uint64_t maxBytes) {
  if (count < 2) return fail(kSizeAtLeast2);
  const uint64_t z = words[1];
  // The container must have exactly the words its zlib bytes need: z = 10 takes two full words and
  // a partial one, so count must be 5.
  if (count != 2 + z / 4 + (z % 4 == 0 ? 0 : 1)) return fail(kContainerSize);
  const uint64_t u = words[0];
  if (u % 4 != 0) return fail(kRawMultiple);
  // Checked before the allocation, so a damaged length cannot ask for more memory than the caller
  // allows.
  if (u > maxBytes) return fail(kRawCap);
  if (!out.resizeForOverwrite(u / 4)) return fail(kMemory);
  unsigned char none = 0;
  uLongf produced = static_cast<uLongf>(u);
  // With u = 0 zlib still gets a real address, together with a capacity of 0.
  unsigned char *dest = u ? reinterpret_cast<unsigned char *>(out.items()) : &none;
  if (uncompress(dest, &produced, reinterpret_cast<const unsigned char *>(words + 2),
                 static_cast<uLong>(z)) != Z_OK)
    return fail(kUncompress);
  // uncompress also succeeds on a stream shorter than the capacity, so the length needs a check of
  // its own.
  if (produced != u) return fail(kRawLength);
  return true;
}

// A list's count (at most maxCount) and, when it has entries, their width; the entries must
// be there.
bool listHeader(BitReader &reader, uint64_t maxCount, uint32_t *count, uint32_t *width) {
  *width = 0;
  if (!reader.read(32, count)) return false;
  if (*count > maxCount) return fail(kCountAtMost);
  if (*count == 0) return true;
  if (!reader.read(5, width)) return false;
  // The product is formed in 64 bits and cannot overflow. A width of 0 is legal and takes no bits
  // (a codebook of one value gives such indices); then only maxCount bounds the count.
  if (uint64_t{*count} * *width > reader.bitsLeft()) return fail(kCursor);
  return true;
}

bool readList(EntryArray &out, BitReader &reader, uint64_t maxCount) {
  uint32_t n = 0, width = 0;
  if (!listHeader(reader, maxCount, &n, &width)) return false;
  if (!out.resizeForOverwrite(n)) return fail(kMemory);
  // Works from a copy of the cursor, so it must be built before reader skips the entries.
  FieldStream entries(reader);
  for (uint64_t i = 0; i < n; ++i) out[i] = entries.read(width);
  reader.skip(uint64_t{n} * width);
  return true;
}

// sign, exponent code e and fraction f of one stored value back to an IEEE single.
uint32_t rebuild(uint32_t sign, uint32_t e, uint32_t f, uint32_t le, uint32_t lf, uint32_t bias,
                 bool subnormal) {
  // Aligns the fraction with the 23 bits of a single: for lf = 10 it moves up by 13.
  const uint32_t fraction = f << (23 - lf);
  uint32_t exponent = 0, out = fraction;
  // The highest code is reserved for infinity (fraction 0) and NaN (any other fraction).
  if (e == (1u << le) - 1) {
    exponent = 255;
  } else if (e > 0) {
    exponent = e + bias - 1;  // 32-bit arithmetic, as stored streams expect
  } else if (subnormal && fraction) {
    // Code 0 under a raised bias stores small values without their leading one, so the highest set
    // bit is looked up. Example: fraction 0x400000 gives j = 1; with bias 3 the exponent becomes
    // 2, and shifting by 1 and masking leaves fraction 0. The encoder produces this from exponent
    // 2, shifting its implicit one down by one place.
    const uint32_t j = static_cast<uint32_t>(__builtin_clz(fraction)) - 8;  // shifts to bit 23
    if (j < bias) {
      exponent = bias - j;
      out = (fraction << j) & 0x7fffff;
    } else {
      out = fraction << (bias - 1);  // bias >= 1 here and bias - 1 < j, so this stays in 23 bits
    }
  }
  return (((sign << 8) | exponent) << 23) | out;
}

}  // namespace

uint32_t bitMask(uint32_t start, uint32_t length) {
  // The sum is taken in 64 bits so that large arguments cannot wrap round and pass.
  if (uint64_t{start} + length > 32) {
    fail(kStartLength);
    return 0;
  }
  if (length == 0) return 0;
  // A separate case because shifting a 32-bit one by 32 is undefined.
  if (length == 32) return 0xffffffffu;
  return ((1u << length) - 1) << start;
}

uint32_t extractBits(uint32_t word, uint32_t start, uint32_t length) {
  if (length == 0) return 0;
  return (word & bitMask(start, length)) >> start;
}

void depositBits(uint32_t value, uint32_t start, uint32_t *destination, uint32_t destinationStart,
                 uint32_t length) {
  if (length == 0) return;
  const uint32_t mask = bitMask(destinationStart, length);
  *destination = (*destination & ~mask) | ((extractBits(value, start, length) << destinationStart) & mask);
}

// For n = 5 the highest index is 4, which needs 3 bits.
uint32_t bitsForCount(int32_t n) { return bitLength(static_cast<uint32_t>(n) - 1u); }

bool BitReader::fail(uint32_t length) {
  return codec_detail::fail(length > 32 ? kLength32 : kCursor);
}


// Inflates into a separate array and swaps at the end, so data keeps its container if any check
// fails.
bool inflateWords(WordArray &data, uint64_t maxBytes) {
  WordArray out;
  if (!inflateContainer(data.items(), data.count(), out, maxBytes)) return false;
  data.swap(out);
  return true;
}

bool readGapList(EntryArray &out, BitReader &reader, uint64_t maxCount) {
  return readList(out, reader, maxCount);
}

bool readCodebookIndices(EntryArray &out, BitReader &reader, uint64_t maxCount) {
  return readList(out, reader, maxCount);
}

bool readPackedFloats(FloatArray &out, BitReader &reader, uint64_t maxCount) {
  uint32_t m = 0, header = 0;
  if (!reader.read(32, &m)) return false;
  if (m > maxCount) return fail(kCountAtMost);
  out.clear();
  // An empty block has no format header; the encoder stops after the count as well.
  if (m == 0) return true;
  if (!reader.read(17, &header)) return false;  // subnormal flag, Le - 1, Lf - 1, bias
  const bool subnormal = header & 1;
  const uint32_t le = ((header >> 1) & 7) + 1, lf = ((header >> 4) & 31) + 1,
                 bias = header >> 9;
  // The field can express up to 32, but rebuild shifts by 23 - lf, so larger values must be
  // refused first.
  if (lf > 23) return fail(kFractionMax);
  // rebuild shifts by bias - 1 when the flag is set, which needs a bias of at least 1.
  if (subnormal && bias == 0) return fail(kBias);
  const uint32_t bits = 1 + le + lf;  // at most 32: one read per value
  // Comes before the resize, so a damaged count cannot size the array.
  if (uint64_t{m} * bits > reader.bitsLeft()) return fail(kCursor);
  if (!out.resizeForOverwrite(m)) return fail(kMemory);
  float *values = out.items();
  FieldStream fields(reader);
  const uint32_t codeMask = (1u << le) - 1, fractionMask = (1u << lf) - 1;
  for (uint64_t i = 0; i < m; ++i) {
    // From the low end: one sign bit, le bits of exponent code, lf bits of fraction.
    const uint32_t v = fields.read(bits);
    values[i] = bitsFloat(
        rebuild(v & 1, (v >> 1) & codeMask, (v >> (1 + le)) & fractionMask, le, lf, bias, subnormal));
  }
  reader.skip(uint64_t{m} * bits);
  return true;
}

// The stream holds a sparse flag with its gap list, an indexed flag with its index list, then the
// value block. On failure out may already be partly written, so callers must not use it.
bool decodeConstantData(const uint32_t *words, uint64_t wordCount, uint64_t elementCount,
                        float *out) {
  if (wordCount == elementCount) {
    if (elementCount) memcpy(out, words, elementCount * sizeof(float));
    return true;
  }
  if (wordCount > elementCount) return fail(kWordsAtMost);
  WordArray stream;
  if (!inflateContainer(words, wordCount, stream, rawByteCap(elementCount))) return false;
  BitReader reader(stream.items(), stream.count());

  // The gap and index lists are read where they lie while the values are placed (the value
  // block follows them); their counts and bits are checked first.
  uint32_t sparse = 0, indexed = 0, gapCount = 0, gapWidth = 0, indexCount = 0, indexWidth = 0;
  if (!reader.read(1, &sparse)) return false;
  BitReader gaps = reader;
  if (sparse) {
    if (!listHeader(reader, elementCount, &gapCount, &gapWidth)) return false;
    // An empty gap list means that all elements are 0.0; the rest of the stream is not looked at.
    if (gapCount == 0) {
      memset(out, 0, elementCount * sizeof(float));
      return true;
    }
    gaps = reader;
    reader.skip(uint64_t{gapCount} * gapWidth);
  }
  if (!reader.read(1, &indexed)) return false;
  BitReader indices = reader;
  if (indexed) {
    if (!listHeader(reader, elementCount, &indexCount, &indexWidth)) return false;
    if (indexCount == 0) return fail(kIndexCount);
    indices = reader;
    reader.skip(uint64_t{indexCount} * indexWidth);
  }
  FloatArray values;
  if (!readPackedFloats(values, reader, elementCount)) return false;
  if (values.count() == 0) return fail(kValueCount);

  const uint64_t m = values.count();
  const float *v = values.items();
  FieldStream indexStream(indices), gapStream(gaps);
  auto valueOf = [&](float *to) {
    const uint32_t index = indexed ? indexStream.read(indexWidth) : 0;
    // Index width is rounded up to whole bits, so an index can exceed the codebook: 5 values use 3
    // bits, and 5 to 7 must be refused.
    if (index >= m) return fail(kIndex);
    *to = v[index];
    return true;
  };
  if (sparse) {
    // There must be one value for each listed position: an index per gap with a codebook,
    // otherwise a stored value per gap.
    if (indexed ? gapCount != indexCount : gapCount != m)
      return fail(indexed ? kSparseIndexed : kSparseOnly);
    memset(out, 0, elementCount * sizeof(float));
    uint64_t position = 0;
    for (uint64_t i = 0; i < gapCount; ++i) {
      const uint32_t gap = gapStream.read(gapWidth);
      // A gap counts the elements skipped since the last listed one: gaps 2, 0, 3 give positions
      // 2, 3 and 7. Positions strictly increase, so no element is written twice.
      position = i == 0 ? gap : position + gap + 1;  // no overflow: both below 2^33
      if (position >= elementCount) return fail(kPosition);
      if (indexed) {
        if (!valueOf(&out[position])) return false;
      } else {
        out[position] = v[i];
      }
    }
    return true;
  }
  if (indexed) {
    if (indexCount != elementCount) return fail(kIndexedOnly);
    for (uint64_t i = 0; i < elementCount; ++i)
      if (!valueOf(&out[i])) return false;
    return true;
  }
  // With neither list the values correspond to the elements one to one.
  if (m != elementCount) return fail(kPlain);
  memcpy(out, v, m * sizeof(float));
  return true;
}

}  // namespace yew::common
