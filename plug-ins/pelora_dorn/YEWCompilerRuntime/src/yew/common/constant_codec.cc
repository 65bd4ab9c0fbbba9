#include "yew/common/constant_codec.h"

#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <new>

namespace yew::common {
namespace {

// The failure texts, as stored files' tools know them.
const char kSizeAtLeast2[] = "(data.size()) >= (2)";
const char kContainerSize[] =
    "(data.size()) == "
    "(2+compressed_length_32b/sizeof(float)+(compressed_length_32b%sizeof(float)==0?0:1))";
const char kRawMultiple[] = "(raw_length_32b%sizeof(float)) == (0)";
const char kUncompress[] =
    "(mz_uncompress(reinterpret_cast<unsigned char*>(decompressed_data.data()), &raw_length, "
    "reinterpret_cast<const unsigned char*>(data.data()+2), compressed_length_32b)) == (MZ_OK)";
const char kRawLength[] = "(raw_length) == (raw_length_32b)";
const char kCursor[] = "(cursor_data) < (data.size())";
const char kLength32[] = "(length) <= (32)";
const char kStartLength[] = "(start + length) <= (32)";
const char kIndexCount[] = "(codebook_element.size()) > (0)";
const char kValueCount[] = "(codebook.size()) > (0)";
const char kSparseIndexed[] = "(diff.size()) == (codebook_element.size())";
const char kSparseOnly[] = "(diff.size()) == (codebook.size())";
const char kIndexedOnly[] = "(data.size()) == (codebook_element.size())";
const char kPlain[] = "(element_num) == (codebook.size())";
const char kFractionMax[] = "(fraction_length) <= (23)";
const char kFractionMin[] = "(fraction_length) > (0)";
const char kMaxExponentMax[] = "(max_exp_length) <= (8)";
const char kMaxExponentMin[] = "(max_exp_length) > (0)";
const char kValuesFit[] = "(data.size()) <= (0xFFFFFFFF)";
const char kCompress[] =
    "(mz_compress2(reinterpret_cast<unsigned char *>(compressed_data.data() + 2), "
    "&compressed_length, reinterpret_cast<const unsigned char *>(data.data()), "
    "data.size() * sizeof(float), 9)) == (MZ_OK)";
const char kRawFits[] = "(raw_length_32b) == (data.size()*sizeof(float))";
// The limits of the stored form, in the same manner.
const char kWordsAtMost[] = "(data.size()) <= (element_num)";
const char kRawCap[] = "(raw_length_32b) <= (element_num*sizeof(float)+64)";
const char kCountAtMost[] = "(count) <= (element_num)";
const char kPosition[] = "(position) < (element_num)";
const char kIndex[] = "(index) < (codebook.size())";
const char kBias[] = "(exp_bias) > (0)";
const char kMemory[] = "allocate memory failed!";

bool fail(const char *text) {
  fprintf(stderr, "%s\n", text);
  return false;
}

uint32_t bitLength(uint64_t v) { return v ? 64 - static_cast<uint32_t>(__builtin_clzll(v)) : 0; }

uint32_t floatBits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

float bitsFloat(uint32_t u) {
  float f;
  memcpy(&f, &u, 4);
  return f;
}

template <class T>
bool copyInto(yew::core::Array<T> &dst, const T *src, uint64_t n) {
  if (!dst.resize(n)) return fail(kMemory);
  if (n) memcpy(dst.items(), src, n * sizeof(T));
  return true;
}

// The inflated stream may hold at most this many bytes for elementCount values.
uint64_t rawByteCap(uint64_t elementCount) {
  return elementCount > (UINT64_MAX - 64) / 4 ? UINT64_MAX : elementCount * 4 + 64;
}

// Consecutive fields whose bits were checked to be there (count x width <= bits left): a 64-bit
// buffer refilled a word at a time, never past the last word that holds them.
class FieldStream {
 public:
  explicit FieldStream(const BitReader &r)
      : words_(r.words), next_(r.word + 1),
        buffer_(r.word < r.count ? r.words[r.word] >> r.bit : 0), held_(32 - r.bit) {}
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
  uint32_t held_;
};

bool inflateContainer(const uint32_t *words, uint64_t count, WordArray &out, uint64_t maxBytes) {
  if (count < 2) return fail(kSizeAtLeast2);
  const uint64_t z = words[1];
  if (count != 2 + z / 4 + (z % 4 == 0 ? 0 : 1)) return fail(kContainerSize);
  const uint64_t u = words[0];
  if (u % 4 != 0) return fail(kRawMultiple);
  if (u > maxBytes) return fail(kRawCap);
  if (!out.resizeForOverwrite(u / 4)) return fail(kMemory);
  unsigned char none = 0;
  uLongf produced = static_cast<uLongf>(u);
  unsigned char *dest = u ? reinterpret_cast<unsigned char *>(out.items()) : &none;
  if (uncompress(dest, &produced, reinterpret_cast<const unsigned char *>(words + 2),
                 static_cast<uLong>(z)) != Z_OK)
    return fail(kUncompress);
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
  if (uint64_t{*count} * *width > reader.bitsLeft()) return fail(kCursor);
  return true;
}

bool readList(EntryArray &out, BitReader &reader, uint64_t maxCount) {
  uint32_t n = 0, width = 0;
  if (!listHeader(reader, maxCount, &n, &width)) return false;
  if (!out.resizeForOverwrite(n)) return fail(kMemory);
  FieldStream entries(reader);
  for (uint64_t i = 0; i < n; ++i) out[i] = entries.read(width);
  reader.skip(uint64_t{n} * width);
  return true;
}

// sign, exponent code e and fraction f of one stored value back to an IEEE single.
uint32_t rebuild(uint32_t sign, uint32_t e, uint32_t f, uint32_t le, uint32_t lf, uint32_t bias,
                 bool subnormal) {
  const uint32_t fraction = f << (23 - lf);
  uint32_t exponent = 0, out = fraction;
  if (e == (1u << le) - 1) {
    exponent = 255;
  } else if (e > 0) {
    exponent = e + bias - 1;  // 32-bit arithmetic, as stored streams expect
  } else if (subnormal && fraction) {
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
  if (uint64_t{start} + length > 32) {
    fail(kStartLength);
    return 0;
  }
  if (length == 0) return 0;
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

uint32_t bitsForCount(int32_t n) { return bitLength(static_cast<uint32_t>(n) - 1u); }

namespace {

// Walks a field of length bits from the cursor in chunks that each lie in one word:
// chunk(word index, bit offset, chunk length, bits done) may refuse, which stops the walk.
template <class Chunk>
bool walkField(uint64_t &word, uint32_t &bit, uint32_t length, Chunk chunk) {
  if (length > 32) return fail(kLength32);
  for (uint32_t r = 0; r < length;) {
    const uint32_t k = std::min(32 - bit, length - r);
    if (!chunk(word, bit, k, r)) return false;
    bit += k;
    if (bit == 32) {
      bit = 0;
      ++word;
    }
    r += k;
  }
  return true;
}

}  // namespace

bool BitReader::fail(uint32_t length) {
  return yew::common::fail(length > 32 ? kLength32 : kCursor);
}

bool BitWriter::write(uint32_t value, uint32_t length) {
  // Writing at the end appends a zero word first.
  return walkField(word, bit, length, [&](uint64_t w, uint32_t at, uint32_t k, uint32_t r) {
    if (w == words.count() && !words.pushBack(0)) return fail(kMemory);
    depositBits(value, r, &words[w], at, k);
    return true;
  });
}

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
  if (m == 0) return true;
  if (!reader.read(17, &header)) return false;  // subnormal flag, Le - 1, Lf - 1, bias
  const bool subnormal = header & 1;
  const uint32_t le = ((header >> 1) & 7) + 1, lf = ((header >> 4) & 31) + 1,
                 bias = header >> 9;
  if (lf > 23) return fail(kFractionMax);
  if (subnormal && bias == 0) return fail(kBias);
  const uint32_t bits = 1 + le + lf;  // at most 32: one read per value
  if (uint64_t{m} * bits > reader.bitsLeft()) return fail(kCursor);
  if (!out.resizeForOverwrite(m)) return fail(kMemory);
  float *values = out.items();
  FieldStream fields(reader);
  const uint32_t codeMask = (1u << le) - 1, fractionMask = (1u << lf) - 1;
  for (uint64_t i = 0; i < m; ++i) {
    const uint32_t v = fields.read(bits);
    values[i] = bitsFloat(
        rebuild(v & 1, (v >> 1) & codeMask, (v >> (1 + le)) & fractionMask, le, lf, bias, subnormal));
  }
  reader.skip(uint64_t{m} * bits);
  return true;
}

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
    if (index >= m) return fail(kIndex);
    *to = v[index];
    return true;
  };
  if (sparse) {
    if (indexed ? gapCount != indexCount : gapCount != m)
      return fail(indexed ? kSparseIndexed : kSparseOnly);
    memset(out, 0, elementCount * sizeof(float));
    uint64_t position = 0;
    for (uint64_t i = 0; i < gapCount; ++i) {
      const uint32_t gap = gapStream.read(gapWidth);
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
  if (m != elementCount) return fail(kPlain);
  memcpy(out, v, m * sizeof(float));
  return true;
}

// Encoder

namespace {

struct Split {
  uint32_t sign, exponent, fraction;
  bool normal;
};

// Sign, exponent and the fraction rounded to lf bits (a tie goes down; a carry bumps the
// exponent); normal is judged before rounding.
Split split(float value, uint32_t lf) {
  const uint32_t u = floatBits(value), s = 23 - lf, frac = u & 0x7fffff;
  Split p{u >> 31, (u >> 23) & 0xff, 0, false};
  p.normal = p.exponent >= 1 && p.exponent <= 254;
  if (p.exponent == 255) {
    p.fraction = frac ? 1 : 0;  // NaN stays NaN
    return p;
  }
  p.fraction = frac >> s;
  if (s > 0 && (frac & ((1u << s) - 1)) > (1u << (s - 1))) ++p.fraction;
  if (p.fraction >> lf) {
    p.fraction = 0;
    ++p.exponent;
  }
  return p;
}

// The exponent window of a value block: codes 1 .. 2^le - 2 hold exponents bias .. top.
struct Window {
  uint32_t le, lf, bias, top, bottom;  // bottom: the smallest normal exponent
  bool subnormal;                      // bias above bottom: exponent-0 fractions rescaled
};

bool checkFormat(int32_t maxExponentLength, int32_t fractionLength) {
  if (fractionLength > 23) return fail(kFractionMax);
  if (fractionLength <= 0) return fail(kFractionMin);
  if (maxExponentLength > 8) return fail(kMaxExponentMax);
  if (maxExponentLength <= 0) return fail(kMaxExponentMin);
  return true;
}

Window windowOf(const float *values, uint64_t n, uint32_t lm, uint32_t lf) {
  uint32_t a = 0, b = 255;
  bool anyNormal = false;
  for (uint64_t i = 0; i < n; ++i) {
    const Split p = split(values[i], lf);
    if (!p.normal) continue;
    anyNormal = true;
    a = std::max(a, p.exponent);
    b = std::min(b, p.exponent);
  }
  Window w{lm, lf, 1, 0, 0, true};
  if (!anyNormal) {
    // No meaningful bounds: zeros and subnormals keep their fractions under bias 1, and the
    // window is as wide as the codes allow.
    w.top = (1u << lm) >= 3 ? w.bias + (1u << lm) - 3 : 0;
    return w;
  }
  w.bottom = b;
  w.le = bitLength(a - b + 2);
  if (w.le <= lm) {
    w.bias = b;
    w.top = a;
  } else {
    w.le = lm;
    const uint32_t h = 1u << lm;
    w.bias = b + (a - b + 3 - h) / 2;
    w.top = w.bias + h - 3;
  }
  w.subnormal = w.bias > b;
  return w;
}

bool writeWithWindow(const FloatArray &values, const Window &w, BitWriter &writer) {
  if (values.count() > 0xffffffffu) return fail(kValuesFit);
  const uint64_t n = values.count();
  if (!writer.write(static_cast<uint32_t>(n), 32)) return false;
  if (n == 0) return true;
  const uint32_t le = w.le, lf = w.lf, bias = w.bias, allOnes = (1u << le) - 1;
  if (!writer.write((w.subnormal ? 1u : 0u) | (le - 1) << 1 | (lf - 1) << 4 | bias << 9, 17))
    return false;
  for (uint64_t i = 0; i < n; ++i) {
    Split p = split(values[i], lf);
    uint32_t code = 0;
    if (p.exponent == 255) {
      code = allOnes;
    } else if (p.exponent > w.top) {
      code = allOnes;  // beyond the window: infinity
      p.fraction = 0;
    } else if (p.exponent >= bias) {
      code = p.exponent - bias + 1;
    } else if (p.exponent > 0) {
      const uint32_t shift = bias - p.exponent;
      p.fraction = shift > lf ? 0 : (p.fraction | 1u << lf) >> shift;
    } else if (w.subnormal && w.bottom) {
      p.fraction = bias - 1 < lf ? p.fraction >> (bias - 1) : 0;
    }
    if (!writer.write(p.sign | code << 1 | p.fraction << (1 + le), 1 + le + lf)) return false;
  }
  return true;
}

}  // namespace

bool writePackedFloats(const FloatArray &values, int32_t maxExponentLength, int32_t fractionLength,
                       BitWriter &writer) {
  if (!checkFormat(maxExponentLength, fractionLength)) return false;
  const Window w = windowOf(values.items(), values.count(), static_cast<uint32_t>(maxExponentLength),
                            static_cast<uint32_t>(fractionLength));
  return writeWithWindow(values, w, writer);
}

bool deflateWords(WordArray &data) {
  const uint64_t n = data.count();
  if (n > 0xffffffffu / 4) return fail(kRawFits);
  const uint64_t capacity = n + std::max<uint64_t>(100, n / 5) + 2;
  WordArray out;
  if (!out.resize(capacity)) return fail(kMemory);
  uLongf z = static_cast<uLongf>((capacity - 2) * 4);
  const unsigned char none = 0;
  const unsigned char *source = n ? reinterpret_cast<const unsigned char *>(data.items()) : &none;
  if (compress2(reinterpret_cast<unsigned char *>(out.items() + 2), &z, source,
                static_cast<uLong>(n * 4), 9) != Z_OK)
    return fail(kCompress);
  out[0] = static_cast<uint32_t>(n * 4);
  out[1] = static_cast<uint32_t>(z);
  out.resize(2 + (z + 3) / 4);  // shrinking: the unused bytes of the last word stayed zero
  data.swap(out);
  return true;
}

namespace {

// Gaps of the listed values: every non-zero one (NaN included) and, with a width, a 0.0 where a
// run of zeros reaches the longest gap the width can hold.
bool listNonZero(const FloatArray &values, uint32_t width, EntryArray &gaps, FloatArray &listed) {
  const uint64_t longest = width ? (uint64_t{1} << width) - 1 : UINT64_MAX;
  uint64_t z = 0;
  for (uint64_t i = 0; i < values.count(); ++i) {
    const float v = values[i];
    if (!(v == 0.0f) || z == longest) {
      if (!gaps.pushBack(z) || !listed.pushBack(v)) return fail(kMemory);
      z = 0;
    } else {
      ++z;
    }
  }
  if (gaps.count() > 0xffffffffu) return fail(kValuesFit);
  return true;
}

bool writeList(const EntryArray &entries, uint32_t width, BitWriter &writer) {
  if (!writer.write(static_cast<uint32_t>(entries.count()), 32) || !writer.write(width, 5))
    return false;
  for (uint64_t i = 0; i < entries.count(); ++i)
    if (!writer.write(static_cast<uint32_t>(entries[i]), width)) return false;
  return true;
}

// Map nodes from the codec's allocator; a refusal surfaces as bad_alloc, caught below.
template <class T>
struct CodecAllocator {
  using value_type = T;
  CodecAllocator() = default;
  template <class U>
  CodecAllocator(const CodecAllocator<U> &) {}
  T *allocate(size_t n) {
    void *p = nullptr;
    yew::core::DefaultAllocator().allocAligned(n * sizeof(T), alignof(T) < 8 ? 8 : alignof(T), &p);
    if (!p) throw std::bad_alloc();
    return static_cast<T *>(p);
  }
  void deallocate(T *p, size_t) { yew::core::DefaultAllocator().free(p); }
  template <class U>
  bool operator==(const CodecAllocator<U> &) const { return true; }
  template <class U>
  bool operator!=(const CodecAllocator<U> &) const { return false; }
};

// Values compared as floats: +0.0 and -0.0 are one key; NaNs (which compare with nothing) are
// keyed by their bits after every number.
uint64_t codebookKey(float v) {
  if (v == 0.0f) v = 0.0f;
  const uint32_t u = floatBits(v);
  if (v != v) return (uint64_t{1} << 32) | u;
  return u >> 31 ? ~u & 0xffffffffu : u | 0x80000000u;  // order-preserving
}

}  // namespace

bool encodeGapList(FloatArray &values, BitWriter &writer, uint32_t width) {
  EntryArray gaps;
  FloatArray listed;
  if (width != 0) {
    if (!listNonZero(values, width, gaps, listed) || !writeList(gaps, width, writer)) return false;
    values.swap(listed);
    return true;
  }
  if (!listNonZero(values, 0, gaps, listed)) return false;
  if (gaps.count() == 0) {
    values.clear();
    return writer.write(0, 32);
  }
  uint64_t sum = 0;
  for (uint64_t i = 0; i < gaps.count(); ++i) sum += gaps[i];
  const uint32_t l = bitLength(sum / gaps.count());
  // The width field holds at most 31.
  const uint32_t lo = l > 5 ? l - 4 : 1, hi = std::min<uint32_t>(l + 4, 31);
  uint32_t best = lo;
  uint64_t bestWords = UINT64_MAX;
  for (uint32_t m = lo; m <= hi; ++m) {
    FloatArray trial;
    BitWriter scratch;
    if (!copyInto(trial, values.items(), values.count()) || !encodeGapList(trial, scratch, m) ||
        !deflateWords(scratch.words))
      return false;
    if (scratch.words.count() < bestWords) {
      bestWords = scratch.words.count();
      best = m;
    }
  }
  return encodeGapList(values, writer, best);
}

bool encodeCodebook(FloatArray &values, BitWriter &writer) {
  if (values.count() == 0) return writer.write(0, 32);
  if (values.count() > 0xffffffffu) return fail(kValuesFit);
  FloatArray codebook;
  EntryArray indices;
  try {
    std::map<uint64_t, uint32_t, std::less<uint64_t>,
             CodecAllocator<std::pair<const uint64_t, uint32_t>>>
        positions;
    for (uint64_t i = 0; i < values.count(); ++i) {
      const auto found = positions.emplace(codebookKey(values[i]),
                                           static_cast<uint32_t>(codebook.count()));
      if (found.second && !codebook.pushBack(values[i])) return fail(kMemory);
      if (!indices.pushBack(found.first->second)) return fail(kMemory);
    }
  } catch (const std::bad_alloc &) {
    return fail(kMemory);
  }
  const uint32_t width = bitLength(codebook.count() - 1);
  if (!writeList(indices, width, writer)) return false;
  values.swap(codebook);
  return true;
}

bool encodeConstantData(const float *values, uint64_t count, WordArray &out, int32_t fractionLength,
                        int32_t maxExponentLength) {
  if (!checkFormat(maxExponentLength, fractionLength)) return false;
  // Every block is written with the input's exponent window: the quantised values have a
  // window of their own, which clips more when the input's was clipped already.
  const Window window = windowOf(values, count, static_cast<uint32_t>(maxExponentLength),
                                 static_cast<uint32_t>(fractionLength));
  FloatArray input, quantised;
  BitWriter scratch;
  if (!copyInto(input, values, count) || !writeWithWindow(input, window, scratch)) return false;
  BitReader reader(scratch.words.items(), scratch.words.count());
  if (!readPackedFloats(quantised, reader, count)) return false;

  WordArray best;
  if (!copyInto(best, reinterpret_cast<const uint32_t *>(values), count)) return false;
  for (uint32_t mode = 0; mode < 4; ++mode) {
    FloatArray s;
    BitWriter writer;
    if (!copyInto(s, quantised.items(), quantised.count())) return false;
    if (!writer.write(mode & 1, 1)) return false;
    if ((mode & 1) && !encodeGapList(s, writer, 0)) return false;
    if (!writer.write(mode >> 1, 1)) return false;
    if ((mode & 2) && !encodeCodebook(s, writer)) return false;
    if (!writeWithWindow(s, window, writer)) return false;
    // A stream longer than the decoder accepts for this many values is no candidate.
    if (writer.words.count() * 4 > rawByteCap(count)) continue;
    if (!deflateWords(writer.words)) return false;
    if (writer.words.count() < best.count()) best.swap(writer.words);
  }
  out.swap(best);
  return true;
}

}  // namespace yew::common
