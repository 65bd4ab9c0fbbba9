// The weights container: seeded fixtures from an independent writer, every truncation of them,
// and hand-made containers at the edges of each count, size and offset.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "stream_support.h"
#include "test_fixtures.h"
#include "weights.h"

namespace {

using namespace hpc::yewwrapper;
using yewwrapper_test::fixturePath;
using yewwrapper_test::floatBits;
using yewwrapper_test::readFixture;

// name -> float bits, from a fixture's .expect file.
std::map<std::string, std::vector<uint32_t>> expected(const std::string &name) {
  std::map<std::string, std::vector<uint32_t>> out;
  std::istringstream lines(readFixture(name + ".expect"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string layer;
    // A line holds a name, a count n and then n hexadecimal words, so a name containing whitespace
    // cannot be expressed here.
    size_t n;
    in >> layer >> n;
    // Indexing creates the entry even when n is 0, so an empty array is still expected to be
    // present in the loaded map.
    std::vector<uint32_t> &bits = out[layer];
    for (size_t i = 0; i < n; ++i) {
      std::string hex;
      in >> hex;
      bits.push_back(static_cast<uint32_t>(std::stoul(hex, nullptr, 16)));
    }
  }
  return out;
}

// Puts a loaded map into the same form as expected(), so that the two compare bit for bit: equal
// NaNs match, and 0.0 differs from -0.0.
std::map<std::string, std::vector<uint32_t>> bitsOf(const WeightMap &m) {
  std::map<std::string, std::vector<uint32_t>> out;
  for (const auto &e : m) {
    std::vector<uint32_t> &bits = out[e.first];
    for (float f : e.second) bits.push_back(floatBits(f));
  }
  return out;
}

// Does not clear out first; several tests put entries in the map beforehand to see what a load
// keeps.
bool load(const std::string &bytes, WeightMap &out) {
  MemoryInputStream in(bytes);
  return loadWeights(in, out);
}

class WeightsFixture : public testing::TestWithParam<const char *> {};

TEST_P(WeightsFixture, LoadsExactlyTheWrittenFloats) {
  const auto want = expected(GetParam());
  // Without this check an empty expectation would match a load that produced nothing.
  ASSERT_FALSE(want.empty());
  // The same container is loaded once through a file stream and once from memory, so both kinds of
  // input stream are exercised.
  FileInputStream file;
  ASSERT_TRUE(file.open(fixturePath(std::string(GetParam()) + ".ywc")));
  WeightMap out;
  ASSERT_TRUE(loadWeights(file, out));
  EXPECT_EQ(bitsOf(out), want);
  // Bytes after the container are not read.
  WeightMap again;
  EXPECT_TRUE(load(readFixture(std::string(GetParam()) + ".ywc") + "trailing", again));
  EXPECT_EQ(bitsOf(again), want);
}

TEST_P(WeightsFixture, EveryTruncationIsRefused) {
  const std::string bytes = readFixture(std::string(GetParam()) + ".ywc");
  const auto want = expected(GetParam());
  ASSERT_FALSE(bytes.empty());
  // The second format byte tells the layouts apart: 0 in kFlat, 1 in kSectioned.
  const bool flat = bytes[1] == 0;
  // Stops one short of the full size, because the complete container does load.
  for (size_t n = 0; n < bytes.size(); ++n) {
    WeightMap out;
    ASSERT_FALSE(load(bytes.substr(0, n), out)) << n;
    // The flat layout keeps the arrays read before the cut, each complete; the sectioned one
    // adds nothing.
    if (!flat) {
      ASSERT_TRUE(out.empty()) << n;
    }
    // A name that the fixture does not contain makes at() throw, so a cut can neither invent a
    // layer nor leave a partly filled one unnoticed.
    for (const auto &e : bitsOf(out)) ASSERT_EQ(e.second, want.at(e.first)) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, WeightsFixture, testing::Values("flat", "sectioned"));

// Little-endian words and raw bytes.
struct Bytes {
  std::string s;
  // Shifting makes the byte order independent of the host: 0x0102 is appended as 02 01 00 00. The
  // append calls return the object so that they can be chained.
  Bytes &u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  Bytes &f32(float f) { return u32(floatBits(f)); }
  Bytes &raw(const std::string &r) {
    s += r;
    return *this;
  }
};

// Overwrites four bytes in place and never grows the string, so at + 4 must not exceed its size.
void put32(std::string &s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// The explicit length is needed because the bytes contain zeros, at which a plain C string would
// end.
const std::string kFlat("\x06\0\0\0", 4), kSectioned("\x06\x01\0\0", 4);

// Builds a flat container: 12 header bytes, then a table of zero-terminated names with their
// element counts, then all arrays in table order. One entry "a" with one float takes 12 + 2 + 4 +
// 4 = 22 bytes.
std::string flat(const std::vector<std::pair<std::string, std::vector<float>>> &entries) {
  Bytes b;
  b.raw(kFlat).u32(0).u32(static_cast<uint32_t>(entries.size()));
  for (const auto &e : entries) b.raw(e.first).raw(std::string(1, '\0')).u32(e.second.size());
  for (const auto &e : entries)
    for (float f : e.second) b.f32(f);
  return b.s;
}

TEST(WeightsFormat, OnlyTheTwoFormatsAreAccepted) {
  // Each head differs from an accepted format in a single byte, and the four heads between them
  // cover all four byte positions.
  for (const std::string &head :
       {std::string("\x06\0\x01\0", 4), std::string("\x06\x02\0\0", 4),
        std::string("\x05\0\0\0", 4), std::string("\x06\x01\0\x01", 4)}) {
    WeightMap out;
    // The padding rules out short input as the reason for refusal. After a flat format the zeros
    // would read as a table of no entries, which is valid.
    EXPECT_FALSE(load(head + std::string(64, '\0'), out));
    EXPECT_FALSE(load(head, out));
  }
  WeightMap out;
  EXPECT_FALSE(load(std::string("\x06\0\0", 3), out));  // fewer than four format bytes
  EXPECT_FALSE(load(std::string(), out));
}

TEST(WeightsFlat, TableAndArrayEdges) {
  WeightMap out;
  EXPECT_TRUE(load(flat({}), out));
  EXPECT_TRUE(out.empty());

  // An empty name, a name twice (the first array wins, the second is still consumed) and an
  // empty array.
  out = {{"pre", {9.0f}}};
  ASSERT_TRUE(load(flat({{"", {1, 2}}, {"dup", {3}}, {"dup", {4, 5}}, {"pre", {6}}, {"z", {}}}),
                   out));
  EXPECT_EQ(out.at(""), (std::vector<float>{1, 2}));
  EXPECT_EQ(out.at("dup"), (std::vector<float>{3}));
  EXPECT_EQ(out.at("pre"), (std::vector<float>{9}));  // present before: kept
  EXPECT_TRUE(out.at("z").empty());
  // Five table entries give four names, since "dup" occurs twice and "pre" was already there.
  EXPECT_EQ(out.size(), 4u);

  const std::string three = flat({{"a", {1}}, {"b", {2, 3}}, {"c", {4, 5, 6}}});
  WeightMap exact;
  EXPECT_TRUE(load(three, exact));  // exact fit
  WeightMap cut;
  // The missing byte belongs to the last float of "c", so "a" and "b" are complete and stay in the
  // map.
  EXPECT_FALSE(load(three.substr(0, three.size() - 1), cut));  // one past the bytes there
  EXPECT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut.at("b"), (std::vector<float>{2, 3}));
  WeightMap inName;
  // 13 bytes are the 12 of the header plus the letter "a", without its terminating zero.
  EXPECT_FALSE(load(three.substr(0, 13), inName));  // the stream ends inside the first name
  EXPECT_TRUE(inName.empty());
}

TEST(WeightsFlat, ClaimsBeyondTheBytesAreRefused) {
  struct Row {
    const char *what;
    uint32_t entries, elements;
  };
  // The counts are picked to break 32-bit size arithmetic: 0x80000000 elements of 4 bytes wrap to
  // 0 bytes, which would seem to fit in any input.
  for (const Row &r : {Row{"entry count 2^31", 0x80000000u, 1}, Row{"entry count max", ~0u, 1},
                       Row{"element count 2^31", 1, 0x80000000u},
                       Row{"element count max", 1, ~0u}}) {
    SCOPED_TRACE(r.what);
    Bytes b;
    // There is one real entry and one real float, so only the claimed count is wrong in a row.
    b.raw(kFlat).u32(0).u32(r.entries).raw(std::string("w\0", 2)).u32(r.elements).f32(1.0f);
    WeightMap out;
    EXPECT_FALSE(load(b.s, out));
    EXPECT_TRUE(out.empty());
  }
}

// A sectioned container: header, section table, data table, string table, blob index, floats.
struct Sectioned {
  std::string strings;                       // the string table bytes
  // Set separately from the strings, as recordCount is from the index, so that a test can claim a
  // count that the bytes do not bear out.
  uint32_t stringCount = 0;
  std::vector<uint32_t> index;               // blob index words
  std::string indexTail;                     // bytes after the words
  uint32_t recordCount = 0;
  std::vector<float> run;
  // The defaults hold exactly the five words of a section entry and the four of a data entry.
  uint32_t sectionEntry = 20, dataEntry = 16;
  std::vector<std::array<uint32_t, 5>> extraSections;  // before the two real ones
  std::vector<std::array<uint32_t, 4>> extraData;      // before the float entry

  // Offsets of the parts in the bytes built.
  uint32_t sectionsAt = 0, dataAt = 0, stringsAt = 0, indexAt = 0, runAt = 0;

  // Computes the part offsets from the current fields and then writes the parts in that order. The
  // offset members are valid only after this call, and changing a field afterwards makes them
  // stale.
  std::string build() {
    const uint32_t nSections = extraSections.size() + 2, nData = extraData.size() + 1;
    // The header is the 4 format bytes plus seven words, 32 bytes in all.
    sectionsAt = 32;
    // For twoLayers() the data table lands at 32 + 2 * 20 = 72, the strings at 88, the index at 96
    // and the floats at 124.
    dataAt = sectionsAt + nSections * sectionEntry;
    stringsAt = dataAt + nData * dataEntry;
    indexAt = stringsAt + strings.size();
    const uint32_t indexSize = index.size() * 4 + indexTail.size();
    runAt = indexAt + indexSize;
    Bytes b;
    b.raw(kSectioned).u32(0).u32(sectionsAt).u32(nSections).u32(sectionEntry);
    b.u32(dataAt).u32(nData).u32(dataEntry);
    auto entry = [&](const uint32_t *words, size_t n, uint32_t size) {
      Bytes e;
      for (size_t i = 0; i < n; ++i) e.u32(words[i]);
      // Pads a long entry with zeros or cuts a short one. At 12 bytes a section entry keeps kind,
      // offset and size but loses its count.
      e.s.resize(size, '\0');
      b.raw(e.s);
    };
    for (const auto &s : extraSections) entry(s.data(), 5, sectionEntry);
    // The words are kind, offset, size in bytes, item count and a zero; kind 1 is the string table
    // and kind 2 the blob index.
    const uint32_t str[5] = {1, stringsAt, static_cast<uint32_t>(strings.size()), stringCount, 0};
    const uint32_t idx[5] = {2, indexAt, indexSize, recordCount, 0};
    entry(str, 5, sectionEntry);
    entry(idx, 5, sectionEntry);
    for (const auto &d : extraData) entry(d.data(), 4, dataEntry);
    // Kind 3 marks the float data, and its second word is the offset where the run begins.
    const uint32_t floats[4] = {3, runAt, 0, 0};
    entry(floats, 4, dataEntry);
    b.raw(strings);
    for (uint32_t w : index) b.u32(w);
    b.raw(indexTail);
    for (float f : run) b.f32(f);
    return b.s;
  }
};

// Two layers: "conv" with blobs of 3 and 2 floats, "fc" with one blob of 1.
Sectioned twoLayers() {
  Sectioned s;
  s.strings = std::string("conv\0fc\0", 8);
  s.stringCount = 2;
  // A record is a name index, a blob count and one size per blob: 0, 2, 3, 2 is "conv" with blobs
  // of 3 and 2, and 1, 1, 1 is "fc" with one blob of 1.
  s.index = {0, 2, 3, 2, 1, 1, 1};
  s.recordCount = 2;
  s.run = {1, 2, 3, 4, 5, 6};
  return s;
}

TEST(WeightsSectioned, BlobsAreJoinedInBlobOrder) {
  Sectioned s = twoLayers();
  WeightMap out;
  ASSERT_TRUE(load(s.build(), out));
  // The first five floats of the run go to "conv", 3 + 2, and the sixth is left for "fc".
  EXPECT_EQ(out.at("conv"), (std::vector<float>{1, 2, 3, 4, 5}));
  EXPECT_EQ(out.at("fc"), (std::vector<float>{6}));
  EXPECT_EQ(out.size(), 2u);
}

TEST(WeightsSectioned, EdgeCases) {
  struct Row {
    const char *what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(Sectioned &);
    bool ok;
  };
  const Row rows[] = {
      {"unchanged", [](Sectioned &) {}, true},
      {"string table without a final 0 counts the terminated names",
       [](Sectioned &s) { s.strings += "tail"; }, true},
      {"the unterminated name is not one more",
       [](Sectioned &s) {
         // The string table becomes "conv", "fc" and a "tail" with no zero after it, so claiming
         // three names must fail.
         s.strings += "tail";
         s.stringCount = 3;
       },
       false},
      {"string count one short", [](Sectioned &s) { s.stringCount = 1; }, false},
      {"index size not a multiple of 4", [](Sectioned &s) { s.indexTail = "xyz"; }, true},
      {"other section and data kinds are skipped",
       [](Sectioned &s) {
         // Kinds 7 and 0 are neither strings nor index; their offsets and sizes are arbitrary and
         // must not matter.
         s.extraSections = {{{7, 1, 2, 3, 4}}, {{0, 0, 0, 0, 0}}};
         s.extraData = {{{4, 9999, 0, 0}}};
       },
       true},
      {"section entry of 16 bytes", [](Sectioned &s) { s.sectionEntry = 16; }, true},
      {"section entry of 24 bytes: the extra bytes are passed over",
       [](Sectioned &s) { s.sectionEntry = 24; }, true},
      {"section entry of 12 bytes reads count 0", [](Sectioned &s) { s.sectionEntry = 12; },
       false},
      {"section entry of 0 bytes", [](Sectioned &s) { s.sectionEntry = 0; }, false},
      {"data entry of 8 bytes", [](Sectioned &s) { s.dataEntry = 8; }, true},
      {"data entry of 4096 bytes", [](Sectioned &s) { s.dataEntry = 4096; }, true},
      // Offset 0 then: the floats are read from the container's first bytes.
      {"data entry of 4 bytes reads offset 0", [](Sectioned &s) { s.dataEntry = 4; }, true},
      {"data entry of 0 bytes", [](Sectioned &s) { s.dataEntry = 0; }, false},
      {"blob count 0", [](Sectioned &s) { s.index = {0, 2, 3, 2, 1, 0}; s.run.pop_back(); },
       true},
      {"name index = names - 1 (exact fit)",
       [](Sectioned &s) { s.index = {0, 2, 3, 2, 0, 1, 1}; }, true},
      {"name index = names (one past)", [](Sectioned &s) { s.index = {0, 2, 3, 2, 2, 1, 1}; },
       false},
      {"record without its blob count", [](Sectioned &s) { s.index = {0, 2, 3, 2, 1}; }, false},
      {"record cut inside its counts", [](Sectioned &s) { s.index = {0, 2, 3, 2, 1, 2, 1}; },
       false},
      {"blob count 2^31", [](Sectioned &s) { s.index = {0, 2, 3, 2, 1, 0x80000000u, 1}; },
       false},
      {"record count one more", [](Sectioned &s) { s.recordCount = 3; }, false},
      {"floats end one past the bytes", [](Sectioned &s) { s.run.pop_back(); }, false},
      {"element count 2^31", [](Sectioned &s) { s.index = {0, 2, 3, 2, 1, 1, 0x80000000u}; },
       false},
      {"element count max", [](Sectioned &s) { s.index = {0, 2, 3, 0xFFFFFFFFu, 1, 1, 1}; },
       false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // Starts from a fresh container for each row, so changes do not add up.
    Sectioned s = twoLayers();
    r.change(s);
    // The entry placed beforehand shows that a refused load neither adds layers nor clears the
    // map.
    WeightMap out = {{"pre", {7.0f}}};
    const bool ok = load(s.build(), out);
    EXPECT_EQ(ok, r.ok);
    if (ok) {
      // All accepted rows keep the first record's blobs of 3 and 2, so "conv" has five floats
      // whatever else changed.
      EXPECT_EQ(out.at("conv").size(), 5u);
    } else {
      EXPECT_EQ(out.size(), 1u);  // unchanged on failure
    }
  }
}

TEST(WeightsSectioned, HeaderCountsAndOffsets) {
  struct Row {
    const char *what;
    size_t at;  // header word position in the bytes
    uint32_t value;
  };
  // Words 8, 12 and 16 are the section table's offset, count and entry size; 20, 24 and 28 are the
  // same for the data table. A count of 2^31 times 20 or 16 bytes wraps to 0 in 32 bits.
  const Row rows[] = {
      {"section count 0", 12, 0},
      {"section count 2^31", 12, 0x80000000u},
      {"section count max", 12, ~0u},
      {"section entry size max", 16, ~0u},
      {"data count 0", 24, 0},
      {"data count 2^31", 24, 0x80000000u},
      {"data entry size 2^31", 28, 0x80000000u},
      {"section table past the end", 8, 0x7FFFFFF0u},
      {"data table past the end", 20, 0xFFFFFFFFu},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Sectioned s = twoLayers();
    std::string bytes = s.build();
    // Patching after build() leaves the other bytes as they were, so one header word alone
    // contradicts the container.
    put32(bytes, r.at, r.value);
    WeightMap out;
    EXPECT_FALSE(load(bytes, out));
    EXPECT_TRUE(out.empty());
  }
  // Part offsets at the very end of the stream (exact fit) and one past it.
  Sectioned s = twoLayers();
  s.run.clear();
  // Both records have a blob count of 0, so no floats are needed and the run offset equals the
  // container size, 96 + 16 = 112.
  s.index = {0, 0, 1, 0};
  std::string bytes = s.build();
  WeightMap out;
  EXPECT_TRUE(load(bytes, out));  // the float run starts at the end and is empty
  EXPECT_TRUE(out.at("conv").empty());
  // The offset is the second word of the only data entry, hence dataAt + 4; it moves from 112 to
  // 113.
  put32(bytes, s.dataAt + 4, static_cast<uint32_t>(bytes.size() + 1));
  WeightMap past;
  EXPECT_FALSE(load(bytes, past));
}

TEST(WeightsSectioned, DuplicateNamesKeepTheFirstAndStillConsumeTheirFloats) {
  Sectioned s;
  s.strings = std::string("a\0b\0", 4);
  s.stringCount = 2;
  // The records are "a" with 2 floats, "a" again with 1 and "b" with 3. If the repeated record did
  // not consume its float, "b" would begin at 3 instead of 4.
  s.index = {0, 1, 2, 0, 1, 1, 1, 1, 3};
  s.recordCount = 3;
  s.run = {1, 2, 3, 4, 5, 6};
  WeightMap out;
  ASSERT_TRUE(load(s.build(), out));
  EXPECT_EQ(out.at("a"), (std::vector<float>{1, 2}));
  EXPECT_EQ(out.at("b"), (std::vector<float>{4, 5, 6}));
}

// The earlier entries point at the format bytes 06 01 00 00. Read as strings they hold two
// terminated names, not the claimed one, and as an index they are too short for nine records.
TEST(WeightsSectioned, LaterSectionsOfAKindWin) {
  Sectioned s = twoLayers();
  // A first string table whose single name would fail the count: the later one is used.
  s.extraSections = {{{1, 0, 4, 1, 0}}, {{2, 0, 4, 9, 0}}};
  s.extraData = {{{3, 0, 0, 0}}};  // an earlier float entry at offset 0: the later one is used
  WeightMap out;
  ASSERT_TRUE(load(s.build(), out));
  // Floats taken from offset 0 would be header words, so the value 6 shows that the later data
  // entry was used.
  EXPECT_EQ(out.at("fc"), (std::vector<float>{6}));
}

TEST(WeightsSectioned, ConcatOfAnEmptyListGivesAnEmptyVector) {
  BlobListMap blobs = {{"none", {}}, {"two", {{1, 2}, {3}}}};
  // "two" is already present and must keep its 9 rather than become 1, 2, 3.
  WeightMap out = {{"two", {9}}};
  concatBlobLists(blobs, out);
  EXPECT_TRUE(out.at("none").empty());
  EXPECT_EQ(out.at("two"), (std::vector<float>{9}));
}

}  // namespace
