// The constant-tensor codec: decoder cases and every failure text from streams written bit by
// bit here (not by the codec's own writer), round trips of the encoder over a table of sizes,
// data and formats, and a declared 4 GiB stream refused without a large allocation.
#include "yew/common/constant_codec.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "float_bits.h"
#include "testing/sanitizers.h"

namespace constant_codec_test {
namespace {

using yew::common::decodeConstantData;
using yew::common::encodeConstantData;
using yew::common::WordArray;

using yew_runtime_test::bitsOf;
using yew_runtime_test::floatOf;

// Writes fields one bit at a time, bit 0 of a field first.
struct Stream {
  // Packed bits, lowest bit of each word first; put grows the vector one word at a time.
  std::vector<uint32_t> words;
  uint64_t bits = 0;
  // Width may be as much as 64, and a width of 0 writes nothing. Returning the stream lets calls
  // be chained in the order the fields are stored.
  Stream &put(uint64_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i, ++bits) {
      // A new word is added just when its first bit is due, so words.size() stays at bits / 32
      // rounded up. The failure cases that run off the end depend on there being no spare word.
      if (bits / 32 == words.size()) words.push_back(0);
      if ((value >> i) & 1) words[bits / 32] |= 1u << (bits % 32);
    }
    return *this;
  }
  // An entry list is a 32-bit count, a 5-bit width and then the entries. An empty list stops after
  // the count, with no width field. For example, {2, 0, 5} at width 3 takes 32 + 5 + 9 = 46 bits.
  Stream &list(const std::vector<uint64_t> &entries, uint32_t width) {
    put(entries.size(), 32);
    if (!entries.empty()) put(width, 5);
    for (uint64_t e : entries) put(e, width);
    return *this;
  }
  // The 49-bit head of a value block. Both lengths are stored less one, so Le 8 goes out as 7 and
  // fits 3 bits, and Lf 24, which the decoder refuses, can still be written as 23 in 5 bits.
  Stream &valueHeader(uint32_t count, bool subnormal, uint32_t le, uint32_t lf, uint32_t bias) {
    return put(count, 32).put(subnormal, 1).put(le - 1, 3).put(lf - 1, 5).put(bias, 8);
  }
  // One value of the block: sign, exponent code, fraction, in that order. Here le and lf must
  // equal those given to valueHeader, since the values carry no widths of their own.
  Stream &value(uint32_t sign, uint32_t code, uint32_t le, uint32_t fraction, uint32_t lf) {
    return put(sign, 1).put(code, le).put(fraction, lf);
  }
  // IEEE singles as a value block with Le 8, Lf 23, bias 1 (an exact copy).
  Stream &singles(const std::vector<float> &values) {
    valueHeader(static_cast<uint32_t>(values.size()), false, 8, 23, 1);
    for (float v : values) {
      const uint32_t u = bitsOf(v);
      // With bias 1 the stored exponent code is the IEEE exponent itself, so zeros, subnormals,
      // infinities and NaN payloads pass through unchanged.
      value(u >> 31, (u >> 23) & 0xff, 8, u & 0x7fffff, 23);
    }
    return *this;
  }
};

// [U, Z, zlib bytes]; padWords zero words appended to the inflated data first.
template <class T>
std::vector<T> repeated(const std::vector<T> &v, size_t times) {
  // Used to make element lists long and repetitive enough for the compressed container to have no
  // more words than elements, which the decoder insists on.
  std::vector<T> out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), v.begin(), v.end());
  return out;
}

// Compresses whole words into container form. Word 0 is the inflated size in bytes, word 1 the
// compressed size in bytes, and the zlib bytes start at word 2.
std::vector<uint32_t> container(const std::vector<uint32_t> &raw) {
  // On entry to compress2, z is the room available; on return it is the length used. The buffer is
  // therefore sized for the worst case first and cut down afterwards.
  uLongf z = compressBound(raw.size() * 4);
  std::vector<uint32_t> out(2 + (z + 3) / 4, 0);
  compress2(reinterpret_cast<Bytef *>(out.data() + 2), &z,
            reinterpret_cast<const Bytef *>(raw.data()), raw.size() * 4, 9);
  out[0] = static_cast<uint32_t>(raw.size() * 4);
  out[1] = static_cast<uint32_t>(z);
  // The word count must match Z rounded up to whole words, as the decoder compares them exactly: Z
  // 5 needs 2 + 2 = 4 words. Unused bytes of the last word stay zero.
  out.resize(2 + (z + 3) / 4);
  return out;
}

// The stream is taken by value, so padding it leaves the caller's copy as it was.
std::vector<uint32_t> container(Stream s, size_t padWords = 0) {
  s.words.resize(s.words.size() + padWords, 0);
  return container(s.words);
}

// What fn writes to standard error.
std::string stderrOf(const std::function<void()> &fn) {
  // Flushed on both sides of fn, so earlier text does not land in the capture and fn's own text
  // does not miss it.
  fflush(stderr);
  FILE *capture = tmpfile();
  // Redirects descriptor 2 itself, not the stdio stream, so output that bypasses stderr's FILE is
  // caught too. The old descriptor is kept in saved and put back before anything is read.
  const int saved = dup(2);
  dup2(fileno(capture), 2);
  fn();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  // The duplicated descriptor shares its file offset with capture, which therefore stands at the
  // end of what fn wrote; without the rewind nothing would be read.
  rewind(capture);
  std::string text;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, capture)) > 0) text.append(buffer, n);
  fclose(capture);
  return text;
}

// Outcome of one decode: its return value, the output buffer and whatever was printed meanwhile.
struct Decoded {
  bool ok;
  std::vector<float> values;
  std::string text;
};

// Runs the decoder over a buffer filled beforehand with a marker NaN, so an element the decoder
// leaves unwritten shows up in expectBits instead of passing as zero.
Decoded decode(const std::vector<uint32_t> &words, uint64_t elements) {
  Decoded d;
  d.values.assign(elements, floatOf(0x7f812345));  // a NaN no decode produces by accident
  d.text = stderrOf(
      [&] { d.ok = decodeConstantData(words.data(), words.size(), elements, d.values.data()); });
  return d;
}

// Bit for bit; with anyZeroSign a zero of either sign stands for a signed zero (gap lists skip
// zeros and a codebook holds one zero entry).
void expectBits(const std::vector<float> &got, const std::vector<float> &want, const char *what,
                bool anyZeroSign = false) {
  // A size mismatch returns from this helper only; the calling test goes on. Values are compared
  // as bits because a NaN never equals itself and -0.0f equals 0.0f.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    if (anyZeroSign && want[i] == 0.0f && got[i] == 0.0f) continue;
    EXPECT_EQ(bitsOf(got[i]), bitsOf(want[i])) << what << " element " << i;
  }
}

// Each row pairs a hand-written stream with the floats it must give, and decoding must succeed
// without printing anything. The streams start with a sparse flag and an indexed flag, so put(0,
// 2) means neither.
TEST(ConstantCodec, DecodesTheStoredForms) {
  const float a = 1.5f, b = -3.25f, c = 1e-3f;
  const float sub = floatOf(0x00000123), nan = floatOf(0x7fa00001);
  struct Case {
    const char *name;
    std::vector<uint32_t> words;
    uint64_t elements;
    std::vector<float> want;
  };
  // Element counts exceed the container's words: a stored container is always the shorter form.
  std::vector<float> zeros12(12, 0.0f), placed(12, 0.0f), pair(20, 0.0f), last(12, 0.0f);
  // A gap counts the zeros skipped before the next value. Gaps 2, 0, 5 give positions 2, then 2 +
  // 1 + 0 = 3, then 3 + 1 + 5 = 9.
  placed[2] = a, placed[3] = b, placed[9] = c;
  // Gaps 0, 1 give positions 0 and 2, while indices 1, 0 into the codebook {a, b} put b first and
  // a second.
  pair[0] = b, pair[2] = a;
  last[11] = a;
  const std::vector<float> ieee =
      repeated<float>({1.0f, -2.5f, sub, -floatOf(0x007fffff), 3.4028235e38f, -0.0f, INFINITY,
                       -INFINITY, nan, 1.17549435e-38f},
                      4);
  // Appends the same value sixteen times after a header that already declares a count of 16. In
  // the subnormal rows F is shifted left until its top bit reaches bit 23, each shift lowering the
  // exponent by one: with bias 10, 0x400000 needs one shift and ends at exponent 9. With bias 2,
  // 0x100000 would need three, so it stays subnormal, shifted once to 0x200000.
  auto sixteen = [](Stream s, uint32_t sign, uint32_t code, uint32_t le, uint32_t f, uint32_t lf) {
    for (int i = 0; i < 16; ++i) s.value(sign, code, le, f, lf);
    return container(s);
  };
  // Narrow format with 3-bit codes and bias 126. Code 2 becomes exponent 2 + 126 - 1 = 127, so
  // fraction 1 of 4 gives 1.25. The top code 7 becomes infinity or NaN, and code 0 without the
  // subnormal flag keeps exponent 0 with the fraction moved to the top bits.
  Stream small = Stream().put(0, 2).valueHeader(16, false, 3, 2, 126);
  for (int i = 0; i < 4; ++i)
    small.value(0, 2, 3, 1, 2).value(1, 7, 3, 0, 2).value(0, 7, 3, 3, 2).value(0, 0, 3, 2, 2);
  // Fifteen values and one explicit zero make 16, so sixteen gaps of 0 fill all 16 elements, the
  // most a gap list may hold.
  std::vector<float> withZero = repeated<float>({a, b, c}, 5);
  withZero.push_back(0.0f);
  const Case cases[] = {
      {"plain words, NaN payload kept", {bitsOf(a), bitsOf(nan), 0x80000000u}, 3, {a, nan, -0.0f}},
      {"sparse, no gaps: zeros", container(Stream().put(1, 1).list({}, 0)), 12, zeros12},
      {"gaps 2, 0, 5", container(Stream().put(1, 1).list({2, 0, 5}, 3).put(0, 1).singles({a, b, c})),
       12, placed},
      {"last position exact fit", container(Stream().put(1, 1).list({11}, 4).put(0, 1).singles({a})),
       12, last},
      {"one-entry codebook, W 0",
       container(Stream().put(0, 1).put(1, 1).list(std::vector<uint64_t>(16, 0), 0).singles({b})),
       16, std::vector<float>(16, b)},
      {"sparse and indexed",
       container(Stream().put(1, 1).list({0, 1}, 1).put(1, 1).list({1, 0}, 1).singles({a, b})), 20,
       pair},
      {"Le 8, Lf 23, bias 1: IEEE singles", container(Stream().put(0, 1).put(0, 1).singles(ieee)),
       ieee.size(), ieee},
      {"subnormal flag, bias 10, F 0x400000: one shift",
       sixteen(Stream().put(0, 2).valueHeader(16, true, 8, 23, 10), 0, 0, 8, 0x400000, 23), 16,
       std::vector<float>(16, floatOf(9u << 23))},
      {"subnormal flag, shifts beyond the bias",
       sixteen(Stream().put(0, 2).valueHeader(16, true, 8, 23, 2), 1, 0, 8, 0x100000, 23), 16,
       std::vector<float>(16, floatOf(0x80200000u))},
      {"subnormal flag, shifts equal to the bias",
       sixteen(Stream().put(0, 2).valueHeader(16, true, 8, 23, 3), 0, 0, 8, 0x100000, 23), 16,
       std::vector<float>(16, floatOf(0x00400000u))},
      {"Le 3, Lf 2: codes, top, bottom", container(small), 16,
       repeated<float>({floatOf((127u << 23) | (1u << 21)), -INFINITY, floatOf(0x7fe00000u),
                        floatOf(2u << 21)},
                       4)},
      {"gap count exact fit",
       container(Stream().put(1, 1).list(std::vector<uint64_t>(16, 0), 1).put(0, 1)
                     .singles(std::vector<float>(withZero.begin(), withZero.end()))),
       16, withZero},
  };
  for (const Case &k : cases) {
    const Decoded d = decode(k.words, k.elements);
    EXPECT_TRUE(d.ok) << k.name << ": " << d.text;
    EXPECT_EQ(d.text, "") << k.name;
    expectBits(d.values, k.want, k.name);
  }
}

// Each row must be refused with exactly one line of text. A row is built to get past the checks
// ahead of the one it names, so changing its sizes can make it stop at a different check.
TEST(ConstantCodec, EveryFailureNamesItsCheck) {
  const float a = 1.5f;
  const Stream one = Stream().put(0, 2).singles({a});
  // A container whose word 1 is 5 has exactly 4 words.
  auto withZ5 = [](size_t words) {
    // U is 8, a whole number of words, and Z is 5, so only the length of the vector and the zero
    // bytes after the header are wrong, depending on words.
    std::vector<uint32_t> w(words, 0);
    w[0] = 8;
    w[1] = 5;
    return w;
  };
  std::vector<uint32_t> garbage = {8, 6, 0x12345678, 0x9abc};
  // The stream is 2 + 49 + 32 = 83 bits, that is 3 words, so U becomes 20 while only 12 bytes
  // inflate. Inflating succeeds and the length comparison afterwards fails.
  std::vector<uint32_t> longer = container(one);
  longer[0] += 8;  // declares more than the stream inflates to
  // With 64 more bits the stream is 5 words, 20 bytes. Declaring 16 leaves the output buffer too
  // small, so inflating itself fails.
  std::vector<uint32_t> shorter = container(Stream(one).put(0, 64));
  shorter[0] -= 4;
  // U becomes 14, which leaves a remainder of 2 when divided by 4.
  std::vector<uint32_t> odd = container(one);
  odd[0] += 2;
  const uint64_t e100 = 100;
  struct Case {
    const char *name;
    std::vector<uint32_t> words;
    uint64_t elements;
    const char *text;
  };
  // Some rows turn on one step. Gaps 5, 6 reach 5 and then 5 + 1 + 6 = 12, just outside 12
  // elements. A flag and a 20-bit field fill a single word, yet the flag and a 32-bit count need
  // 33 bits. Index 2 is one past a codebook of two.
  const Case cases[] = {
      {"one word", {5}, e100, "(data.size()) >= (2)"},
      {"Z 5 in 3 words", withZ5(3), e100,
       "(data.size()) == (2+compressed_length_32b/sizeof(float)+"
       "(compressed_length_32b%sizeof(float)==0?0:1))"},
      {"Z 5 in 5 words", withZ5(5), e100,
       "(data.size()) == (2+compressed_length_32b/sizeof(float)+"
       "(compressed_length_32b%sizeof(float)==0?0:1))"},
      {"Z 5 in 4 words (size right, bytes not zlib)", withZ5(4), e100,
       "(mz_uncompress(reinterpret_cast<unsigned char*>(decompressed_data.data()), &raw_length, "
       "reinterpret_cast<const unsigned char*>(data.data()+2), compressed_length_32b)) == (MZ_OK)"},
      {"U not whole words", odd, e100, "(raw_length_32b%sizeof(float)) == (0)"},
      {"not zlib", garbage, e100,
       "(mz_uncompress(reinterpret_cast<unsigned char*>(decompressed_data.data()), &raw_length, "
       "reinterpret_cast<const unsigned char*>(data.data()+2), compressed_length_32b)) == (MZ_OK)"},
      {"U below the inflated size", shorter, e100,
       "(mz_uncompress(reinterpret_cast<unsigned char*>(decompressed_data.data()), &raw_length, "
       "reinterpret_cast<const unsigned char*>(data.data()+2), compressed_length_32b)) == (MZ_OK)"},
      {"U above the inflated size", longer, e100, "(raw_length) == (raw_length_32b)"},
      {"field past the last word", container(Stream().put(1, 1).put(0, 20)), e100,
       "(cursor_data) < (data.size())"},
      {"empty stream", container(std::vector<uint32_t>{}), e100, "(cursor_data) < (data.size())"},
      {"list longer than the stream", container(Stream().put(1, 1).put(50, 32).put(7, 5)), e100,
       "(cursor_data) < (data.size())"},
      {"values longer than the stream",
       container(Stream().put(0, 2).valueHeader(100, false, 8, 23, 1).put(0, 64)), e100,
       "(cursor_data) < (data.size())"},
      {"indexed, no indices", container(Stream().put(0, 1).put(1, 1).list({}, 0).singles({a})),
       e100, "(codebook_element.size()) > (0)"},
      {"no values", container(Stream().put(0, 2).put(0, 32)), e100, "(codebook.size()) > (0)"},
      {"sparse and indexed, counts differ",
       container(Stream().put(1, 1).list({0, 1}, 1).put(1, 1).list({0}, 1).singles({a})), e100,
       "(diff.size()) == (codebook_element.size())"},
      {"sparse, counts differ", container(Stream().put(1, 1).list({0, 1}, 1).put(0, 1).singles({a})),
       e100, "(diff.size()) == (codebook.size())"},
      {"indexed, not one index per element",
       container(Stream().put(0, 1).put(1, 1).list({0, 0}, 1).singles({a})), e100,
       "(data.size()) == (codebook_element.size())"},
      {"plain values, not one per element", container(one), e100,
       "(element_num) == (codebook.size())"},
      {"fraction length 24", container(Stream().put(0, 2).valueHeader(1, false, 8, 24, 1).put(0, 33)),
       e100, "(fraction_length) <= (23)"},
      {"subnormal flag with bias 0",
       container(Stream().put(0, 2).valueHeader(1, true, 8, 23, 0).put(0, 32)), e100,
       "(exp_bias) > (0)"},
      {"more words than elements", std::vector<uint32_t>(5, 0), 4,
       "(data.size()) <= (element_num)"},
      {"gap count one past", container(Stream().put(1, 1).list(std::vector<uint64_t>(17, 0), 1)),
       16, "(count) <= (element_num)"},
      {"value count one past", container(Stream().put(0, 2).singles(std::vector<float>(17, a))),
       16, "(count) <= (element_num)"},
      {"position one past", container(Stream().put(1, 1).list({12}, 4).put(0, 1).singles({a})), 12,
       "(position) < (element_num)"},
      {"position past after a walk",
       container(Stream().put(1, 1).list({5, 6}, 3).put(0, 1).singles({a, a})), 12,
       "(position) < (element_num)"},
      {"index one past",
       container(Stream().put(0, 1).put(1, 1).list({0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 1},
                                                   2).singles({a, a})),
       16, "(index) < (codebook.size())"},
      {"inflated size exact fit plus 4",
       container(Stream().put(0, 2).singles(std::vector<float>(100, a)), 17), e100,
       "(raw_length_32b) <= (element_num*sizeof(float)+64)"},
  };
  for (const Case &k : cases) {
    const Decoded d = decode(k.words, k.elements);
    EXPECT_FALSE(d.ok) << k.name;
    // The whole captured text is compared, so a second message following the first one would fail
    // the row.
    EXPECT_EQ(d.text, std::string(k.text) + "\n") << k.name;
  }
  // The exact fit of the cap: 100 singles and padding make U = 100 x 4 + 64 bytes.
  const Stream full = Stream().put(0, 2).singles(std::vector<float>(100, a));
  // The stream is 2 + 49 + 3200 = 3251 bits, or 102 words, and the cap is 464 bytes, or 116 words,
  // so 14 zero words are added. The decoder accepts such padding after the last value.
  const size_t pad = (100 * 4 + 64) / 4 - full.words.size();
  const Decoded fit = decode(container(full, pad), 100);
  EXPECT_TRUE(fit.ok) << fit.text;
  expectBits(fit.values, std::vector<float>(100, a), "cap exact fit");
}

// The size in word 0 must be judged against the element count before memory is reserved for it.
TEST(ConstantCodec, DeclaredHugeStreamIsRefusedWithoutAllocating) {
  std::vector<uint32_t> words = container(Stream().put(0, 2).singles({1.0f}));
  // Still a multiple of 4, so the whole-words check has no complaint; the cap for 64 elements is
  // 64 x 4 + 64 = 320 bytes.
  words[0] = 0xfffffffcu;  // 4 GiB of inflated data for 64 elements
  const char *cap = "(raw_length_32b) <= (element_num*sizeof(float)+64)\n";
  const Decoded d = decode(words, 64);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.text, cap);
  // Again in a child whose address space allows 256 MB more than it uses: an attempt to
  // allocate the declared size would fail there with another text.
  pelora_testing::expectCappedChildSucceeds(size_t{256} << 20, [] {}, [&] {
    const Decoded again = decode(words, 64);
    // Zero needs both the refusal and the very same text, so a refusal for lack of memory counts
    // as a failure.
    return !again.ok && again.text == cap ? 0 : 1;
  });
}

// Checks the bit helpers first on single words, then the writer and reader against Stream, and
// last the list readers, which must stop exactly where a list ends.
TEST(ConstantCodec, BitFieldsAndWidths) {
  EXPECT_EQ(yew::common::bitMask(0, 0), 0u);
  // The full width is an edge of its own, since shifting a 32-bit value by 32 is undefined in C++.
  EXPECT_EQ(yew::common::bitMask(0, 32), 0xffffffffu);
  EXPECT_EQ(yew::common::bitMask(31, 1), 0x80000000u);
  EXPECT_EQ(yew::common::bitMask(4, 8), 0xff0u);
  // 31 + 2 runs one bit past the word: the result is an empty mask and the check is printed.
  EXPECT_EQ(stderrOf([] { EXPECT_EQ(yew::common::bitMask(31, 2), 0u); }),
            "(start + length) <= (32)\n");
  EXPECT_EQ(yew::common::extractBits(0xabcd1234u, 8, 12), 0xd12u);
  uint32_t w = 0xffffffffu;
  // Bits 0..29 of w must survive, and bit 5 of the value, which is also set, lies outside the two
  // bits taken and must not leak in.
  yew::common::depositBits(0x5u << 3, 3, &w, 30, 2);  // value bits 3..4 = 01 -> bits 30..31
  EXPECT_EQ(w, 0x7fffffffu);
  // The width needed for indices 0 to count - 1: five entries need 3 bits, 256 need 8 and 257 need
  // 9. A single entry needs none, which is how a one-entry codebook has width 0, and a count of 0
  // gives 32.
  const std::pair<int32_t, uint32_t> counts[] = {{1, 0}, {2, 1}, {3, 2}, {4, 2},   {5, 3},
                                                 {256, 8}, {257, 9}, {0, 32}, {INT32_MAX, 31}};
  for (const auto &c : counts) EXPECT_EQ(yew::common::bitsForCount(c.first), c.second) << c.first;

  // The reader and writer against the bit-by-bit stream, across word boundaries.
  Stream s;
  yew::common::BitWriter writer;
  // The widths are chosen to straddle words: the 32-bit field starts at bit 28, the 17-bit one at
  // bit 63 and the last at bit 80, ending at 112. The zero-width field must not move the position.
  const std::pair<uint32_t, uint32_t> fields[] = {{1, 1},  {0x7ffffff, 27}, {0xdeadbeef, 32},
                                                  {0, 0},  {5, 3},          {0x12345, 17},
                                                  {1, 32}};
  for (const auto &f : fields) {
    s.put(f.first, f.second);
    ASSERT_TRUE(writer.write(f.first, f.second));
  }
  ASSERT_EQ(writer.words.count(), s.words.size());
  for (size_t i = 0; i < s.words.size(); ++i) EXPECT_EQ(writer.words[i], s.words[i]) << i;
  yew::common::BitReader reader(s.words.data(), s.words.size());
  for (const auto &f : fields) {
    // Starts at a value no field holds, so the zero-width read has to store 0 and not leave v
    // alone.
    uint32_t v = 99;
    ASSERT_TRUE(reader.read(f.second, &v));
    EXPECT_EQ(v, f.first) << f.second;
  }
  uint32_t v = 0;
  // Just 16 of the 128 bits are left here, so the text also shows that the width is tested before
  // the end of the data.
  EXPECT_EQ(stderrOf([&] { EXPECT_FALSE(reader.read(33, &v)); }), "(length) <= (32)\n");

  // One list read on its own, then the field after it; a list longer than allowed.
  const Stream lists = Stream().list({3, 0, 7}, 3).put(0x2b, 6).list({1, 1}, 1);
  yew::common::BitReader at(lists.words.data(), lists.words.size());
  yew::common::EntryArray entries;
  // Three entries with a limit of three is the exact fit; the second list below holds two against
  // a limit of one.
  ASSERT_TRUE(yew::common::readGapList(entries, at, 3));
  ASSERT_EQ(entries.count(), 3u);
  EXPECT_TRUE(entries[0] == 3 && entries[1] == 0 && entries[2] == 7);
  // Comes out as 0x2b only if the list reader consumed its 46 bits and no more.
  ASSERT_TRUE(at.read(6, &v));
  EXPECT_EQ(v, 0x2bu);
  EXPECT_EQ(stderrOf([&] { EXPECT_FALSE(yew::common::readCodebookIndices(entries, at, 1)); }),
            "(count) <= (element_num)\n");
  EXPECT_EQ(stderrOf([&] { EXPECT_FALSE(writer.write(0, 33)); }), "(length) <= (32)\n");
}

// The fraction rounded to lf bits with ties down, for values whose exponents fit the window.
float roundedFraction(float x, int lf) {
  const uint32_t u = bitsOf(x), s = 23 - static_cast<uint32_t>(lf);
  uint32_t e = (u >> 23) & 0xff, f = (u & 0x7fffff) >> s;
  // Rounds up only when the dropped part is more than half a step: with one bit kept, 1.25 is a
  // tie and goes to 1.0. When s is 0 nothing is dropped, and the test on s also avoids a shift by
  // s - 1.
  if (s && (u & ((1u << s) - 1)) > (1u << (s - 1))) ++f;
  // A fraction that rounds up past its width carries into the exponent: 1.9 with one bit kept
  // becomes 2.0.
  if (f >> lf) f = 0, ++e;
  return floatOf((u & 0x80000000u) | e << 23 | f << s);
}

// Makes n values of the given kind, drawing from the caller's generator so that successive calls
// differ. "zeros" matches no branch and keeps the initial fill.
std::vector<float> sample(const std::string &kind, size_t n, std::mt19937 &rng) {
  std::vector<float> v(n, 0.0f);
  std::uniform_real_distribution<float> u(-4.0f, 4.0f);
  std::uniform_int_distribution<int> pick(0, 99);
  const float few[] = {0.5f, -1.25f, 3.0f, 0.0f, 7.75f};
  const float odd[] = {INFINITY, -INFINITY, floatOf(0x7fc00000), floatOf(0xffa00001), 2.0f, 0.0f};
  for (size_t i = 0; i < n; ++i) {
    if (kind == "sparse") v[i] = pick(rng) < 5 ? u(rng) : 0.0f;
    if (kind == "few") v[i] = few[pick(rng) % 5];
    if (kind == "nan-inf") v[i] = odd[pick(rng) % 6];
    // The largest pattern is 99 x 0x10101 = 0x636363, below 0x800000, so the exponent bits stay
    // zero and the values are subnormals or zero.
    if (kind == "subnormal") v[i] = floatOf(static_cast<uint32_t>(pick(rng)) * 0x10101u);
    if (kind == "normal") v[i] = u(rng);
  }
  return v;
}

// Bit 0 sparse, bit 1 indexed: the flags of a container's stream, read here bit by bit.
int modeOf(const std::vector<uint32_t> &container) {
  std::vector<uint32_t> raw(container[0] / 4 + 1);
  uLongf n = container[0];
  uncompress(reinterpret_cast<Bytef *>(raw.data()), &n,
             reinterpret_cast<const Bytef *>(container.data() + 2), container[1]);
  uint64_t at = 0;
  auto take = [&](uint32_t width) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < width; ++i, ++at) v |= uint64_t{(raw[at / 32] >> (at % 32)) & 1} << i;
    return v;
  };
  const int sparse = static_cast<int>(take(1));
  if (sparse) {
    const uint64_t count = take(32);
    // An empty gap list means all zeros; nothing follows it, neither a width nor an indexed flag,
    // so the mode is plain sparse.
    if (count == 0) return 1;
    // C++17 evaluates the right side first, so the 5-bit width is already behind the position when
    // the entries are skipped: three entries of 3 bits move it 9 further.
    at += count * take(5);
  }
  return sparse | static_cast<int>(take(1)) << 1;
}

// Compares the full encoder and decoder with the value block written and read alone, since a lossy
// format returns quantised values and not the input. The fixed seed repeats the same data on each
// run.
TEST(ConstantCodec, RoundTripsEqualTheQuantisedValues) {
  std::mt19937 rng(1902);
  int containers = 0;
  bool modes[4] = {};
  // 4 and 5 lie on either side of the size up to which values stay plain; 1000 gives the
  // compressed forms room to win.
  for (size_t n : {0, 1, 4, 5, 1000}) {
    for (const char *kind : {"zeros", "sparse", "few", "nan-inf", "subnormal", "normal"}) {
      const std::vector<float> x = sample(kind, n, rng);
      for (int lf : {1, 7, 10, 23}) {
        for (int lm = 1; lm <= 8; ++lm) {
          SCOPED_TRACE(std::string(kind) + " n " + std::to_string(n) + " Lf " +
                       std::to_string(lf) + " Lm " + std::to_string(lm));
          // Quantised values: the value block alone, read back.
          yew::common::FloatArray in, q;
          ASSERT_TRUE(in.resize(n));
          if (n) memcpy(in.items(), x.data(), n * 4);
          yew::common::BitWriter w;
          ASSERT_TRUE(yew::common::writePackedFloats(in, lm, lf, w));
          yew::common::BitReader r(w.words.items(), w.words.count());
          ASSERT_TRUE(yew::common::readPackedFloats(q, r, n));
          std::vector<float> quantised(q.items(), q.items() + q.count());
          // With all 8 exponent bits allowed, values between -4 and 4 are changed only in the
          // fraction, so the independent rounding applies; with fewer bits the exponent window may
          // change them as well.
          if (std::string(kind) == "normal" && lm == 8) {
            for (size_t i = 0; i < n; ++i)
              ASSERT_EQ(bitsOf(quantised[i]), bitsOf(roundedFraction(x[i], lf))) << i;
          }

          WordArray out;
          ASSERT_TRUE(encodeConstantData(x.data(), n, out, lf, lm));
          const std::vector<uint32_t> words(out.items(), out.items() + out.count());
          ASSERT_LE(words.size(), n);
          if (n <= 4) {
            EXPECT_EQ(words.size(), n) << "four or fewer values stay plain";
          }
          // A result as long as the input can only be the plain form here, and it must hold the
          // original bits whatever lf and lm were asked for.
          if (words.size() == n) {
            // Stored plain: the input itself, unquantised.
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(words[i], bitsOf(x[i]));
            continue;
          }
          ++containers;
          // Remembers which flag combination the encoder chose, so the end of the test can tell
          // whether the table still exercises them all.
          modes[modeOf(words)] = true;
          const Decoded d = decode(words, n);
          ASSERT_TRUE(d.ok) << d.text;
          expectBits(d.values, quantised, "round trip", true);
        }
      }
    }
  }
  // The table reaches the compressed forms, each of the four stream modes.
  EXPECT_GT(containers, 0);
  // Index 0 is plain values, 1 sparse, 2 indexed and 3 both. If a change to the encoder or samples
  // stops one from occurring, this fails instead of letting coverage shrink unnoticed.
  EXPECT_TRUE(modes[0] && modes[1] && modes[2] && modes[3])
      << modes[0] << modes[1] << modes[2] << modes[3];
}

// Each row breaks one limit and keeps the other argument valid, so the text names the argument at
// fault. The second half covers signed zeros, whose sign is not kept.
TEST(ConstantCodec, EncoderRefusesFormatsOutsideItsRange) {
  const float x[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::tuple<int, int, const char *> rows[] = {
      {24, 8, "(fraction_length) <= (23)\n"}, {0, 8, "(fraction_length) > (0)\n"},
      {23, 9, "(max_exp_length) <= (8)\n"},   {23, 0, "(max_exp_length) > (0)\n"}};
  for (const auto &r : rows) {
    WordArray out;
    EXPECT_EQ(stderrOf([&] {
                EXPECT_FALSE(encodeConstantData(x, 8, out, std::get<0>(r), std::get<1>(r)));
              }),
              std::get<2>(r));
  }
  // Signed zeros share a codebook entry and sparse lists skip both: zeros come back as zeros.
  std::vector<float> zeros(1000, 0.0f);
  for (size_t i = 0; i < zeros.size(); i += 3) zeros[i] = -0.0f;
  // 500 is not a multiple of 3, so no negative zero is overwritten and this is the one value that
  // is not a zero.
  zeros[500] = 2.0f;
  WordArray out;
  ASSERT_TRUE(encodeConstantData(zeros.data(), zeros.size(), out, 23, 8));
  // Makes sure the compressed form was chosen; a plain copy would pass the comparison below
  // without touching the sparse path.
  ASSERT_LT(out.count(), zeros.size());
  const Decoded d = decode(std::vector<uint32_t>(out.items(), out.items() + out.count()), 1000);
  ASSERT_TRUE(d.ok);
  // Compared as floats on purpose, since 0.0f equals -0.0f and the sign may be lost.
  for (size_t i = 0; i < 1000; ++i) EXPECT_EQ(d.values[i], i == 500 ? 2.0f : 0.0f) << i;
}

}  // namespace
}  // namespace constant_codec_test
