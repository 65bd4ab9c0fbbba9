// The constant encoder, which only the tools and the tests use: values rounded to the reduced
// float format, gap lists and codebooks written to the bit stream, and the zlib container.
#include <zlib.h>

#include <algorithm>
#include <map>
#include <new>

#include "yew/common/constant_codec.h"
#include "yew/common/constant_codec_detail.h"

namespace yew::common {

using namespace codec_detail;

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

bool BitWriter::write(uint32_t value, uint32_t length) {
  // Writing at the end appends a zero word first.
  return walkField(word, bit, length, [&](uint64_t w, uint32_t at, uint32_t k, uint32_t r) {
    if (w == words.count() && !words.pushBack(0)) return fail(kMemory);
    depositBits(value, r, &words[w], at, k);
    return true;
  });
}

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
