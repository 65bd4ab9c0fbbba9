/*
 * Checks the pinyin data from the raw arrays up to their use in matching. An entry of
 * pinyin_ranges marks a run of pinyin_refs, and each reference is a slot in pinyin_syllables, so
 * the first two tests guard the layout on which lookups rest. The later ones compare
 * pinyin_readings with chosen code points and with reading_index, then check how much text
 * char_equivalent takes for a reading.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "char_equivalence.h"
#include "pinyin_table.h"

namespace wordguard {
namespace {

using Readings = std::vector<std::u16string>;

// The offsets rise from 0 to pinyin_ref_count without ever falling, so entry u owns the references
// from pinyin_ranges[u] up to pinyin_ranges[u + 1], and two equal offsets mean none. The array
// thus holds one element more than pinyin_range_count.
TEST(PinyinTable, RangesAndRefsKeepTheirInvariants) {
  EXPECT_EQ(pinyin_ranges[0], 0);
  EXPECT_EQ(pinyin_ranges[pinyin_range_count], pinyin_ref_count);
  for (int32_t u = 0; u < pinyin_range_count; ++u)
    ASSERT_LE(pinyin_ranges[u], pinyin_ranges[u + 1]) << "entry " << u;
  for (int32_t k = 0; k < pinyin_ref_count; ++k) {
    const int32_t slot = pinyin_refs[k];
    // Odd slots are the tone-free halves of the pairs (1, 2), (3, 4) and so on; slot 0 stands
    // outside the pairs and is empty.
    ASSERT_TRUE(slot % 2 == 1 && slot > 0 && slot < pinyin_slot_count) << "ref " << k;
    const std::string text = pinyin_syllables[slot];
    ASSERT_FALSE(text.empty()) << "slot " << slot;
    for (char c : text) {
      const char lower = c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
      ASSERT_TRUE(lower >= 'a' && lower <= 'z') << "slot " << slot << ": " << text;
    }
  }
}

TEST(PinyinTable, SlotsPairToneFreeAndTonedForms) {
  EXPECT_STREQ(pinyin_syllables[0], "");
  EXPECT_STREQ(pinyin_syllables[1], "A");
  EXPECT_STREQ(pinyin_syllables[2], "A");  // the neutral tone
  // The bound is on slot + 1, so that the partner is always inside the table.
  for (int32_t slot = 1; slot + 1 < pinyin_slot_count; slot += 2) {
    ASSERT_NE(pinyin_syllables[slot], nullptr);
    ASSERT_NE(pinyin_syllables[slot + 1], nullptr);
    // A toned slot is filled exactly when its toneless partner is.
    EXPECT_EQ(pinyin_syllables[slot][0] == '\0', pinyin_syllables[slot + 1][0] == '\0') << slot;
  }
  EXPECT_STREQ(pinyin_syllables[pinyin_slot_count - 1], "");
}

struct Row {
  int32_t code_point;
  Readings readings;
};

// The rows pin the order of readings as well as their content. 0x3400 and 0x9FD5 have readings
// while their outer neighbours 0x33FF and 0x9FD6 have none, and 0x343F shows a gap inside.
// Surrogates, -1 and 0x10000 must give an empty list too.
TEST(PinyinReadings, TellingRows) {
  const std::vector<Row> rows = {
      {0x3400, {u"qiu"}},
      {0x4E00, {u"yi"}},
      {0x4E01, {u"ding", u"zheng"}},
      {0x4E2D, {u"zhong"}},  // two references collapse
      {0x884C, {u"hang", u"xing", u"heng"}},
      {0x957F, {u"chang", u"zhang"}},
      {0x4E50, {u"le", u"yue"}},
      {0x8FD8, {u"huan", u"hai"}},
      {0x91CD, {u"zhong", u"chong"}},
      {0x949F, {u"zhong"}},
      {0x9FD5, {u"dan"}},
      {0x343F, {}},
      // Outside the range or without readings.
      {0x33FF, {}},
      {0x9FD6, {}},
      {0xD800, {}},
      {0xDBFF, {}},
      {0xDC00, {}},
      {0xDFFF, {}},
      {'a', {}},
      {'Z', {}},
      {'7', {}},
      {-1, {}},
      {0x10000, {}},
  };
  for (const Row &row : rows)
    EXPECT_EQ(pinyin_readings(row.code_point), row.readings) << std::hex << row.code_point;
}

TEST(PinyinReadings, NoCodePointRepeatsAReadingAndTheIndexAgrees) {
  const reading_index &index = reading_index::get();
  // Walks all 16-bit values, so both ways of looking up must agree on order and on empty results
  // as well.
  for (int32_t cp = 0; cp <= 0xFFFF; ++cp) {
    const Readings r = pinyin_readings(cp);
    Readings from_index;
    for (const int32_t *id = index.begin(cp); id != index.end(cp); ++id)
      from_index.push_back(index.syllables()[*id]);
    ASSERT_EQ(r, from_index) << std::hex << cp;
    for (size_t i = 0; i < r.size(); ++i)
      for (size_t j = i + 1; j < r.size(); ++j) ASSERT_NE(r[i], r[j]) << std::hex << cp;
  }
}

// 興 reads xing, then xin: the first reading that the text spells decides the length.
TEST(PinyinReadings, ReadingsThatArePrefixesOfEachOther) {
  // The cases below depend on this order, so a change in the data stops the test here.
  ASSERT_EQ(pinyin_readings(0x8208), (Readings{u"xing", u"xin"}));
  const struct {
    std::u16string text;
    int32_t p;
    int32_t spelled;
  } cases[] = {
      {u"xing", 0, 4},   {u"xinga", 0, 4}, {u"xin", 0, 3},  {u"xinxing", 0, 3},
      {u"xinxing", 3, 4}, {u"axin", 1, 3},  {u"xi", 0, -1}, {u"Xing", 0, -1},
  };
  for (const auto &c : cases) {
    // 0 is not an expected result in any case, so a call that leaves it unset fails. In "xinxing"
    // at 0, xing breaks off at the fourth letter and xin gives 3; at 3, xing fits and gives 4.
    // Part of a reading ("xi") or a capital ("Xing") gives -1.
    int32_t spelled = 0;
    char_equivalent('x', 0x8208, c.p, c.text, &spelled);
    EXPECT_EQ(spelled, c.spelled) << "at " << c.p;
  }
}

}  // namespace
}  // namespace wordguard
