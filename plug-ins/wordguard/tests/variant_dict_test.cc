/*
 * Checks the text conversions, the tab splitter and the two-way dictionary built from lines of
 * tab-separated fields. The parsing tests call parse_variant_dict on a local dictionary and
 * compare its field lists, maps and unit tables, while a LogCapture that is alive during the call
 * collects the error lines. The last two tests go through ensure_variant_dict and the shared
 * dictionary behind variant_of and reverse_variant_of, so their results depend on what was filled
 * earlier in the same process.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/log_capture.h"
#include "variant_dict.h"
#include "wide_text.h"

namespace wordguard {
namespace {

using Fields = std::vector<std::u16string>;
using pelora::testing::LogCapture;

TEST(WideText, ConvertsAndRefusesIllFormedUtf8) {
  // Eight bytes become four units: one for a, one for 中 from three bytes, and a surrogate pair for
  // the last character from four.
  EXPECT_EQ(utf8_to_wide("a中\xF0\x9F\x98\x80"), std::u16string(u"a中\U0001F600"));
  EXPECT_EQ(utf8_to_wide(""), u"");
  LogCapture log;
  EXPECT_EQ(utf8_to_wide("ab\xC3"), u"");  // cut short
  EXPECT_EQ(utf8_to_wide("\xED\xA0\x80"), u"");  // an encoded surrogate
  // One line per failed call shows that a failure is logged and not only turned into an empty
  // result.
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_TRUE(log.has(PELORA_LOG_ERR, "pelora_u8_to_wstring failed\n"));
  EXPECT_EQ(log.lines()[0].tag, "");
}

TEST(WideText, SplitsAtTheDelimiter) {
  const struct {
    std::u16string text;
    Fields fields;
  } cases[] = {
      {u"", {}},
      {u"a", {u"a"}},
      {u"a\tb", {u"a", u"b"}},
      {u"a\t\tb", {u"a", u"", u"b"}},
      {u"a\t", {u"a"}},
      {u"\t", {u""}},
      {u"\tb", {u"", u"b"}},
      {u"a\tb\t", {u"a", u"b"}},
      {u"a\t\t", {u"a", u""}},
  };
  for (const auto &c : cases) EXPECT_EQ(split_wide(c.text, u'\t'), c.fields);
}

// One input and the complete state expected after parsing it. The field lists keep repeated
// entries in line order, while forward and reverse hold one entry per key.
struct DictCase {
  const char *name;
  std::string text;
  Fields first, second;
  std::vector<std::pair<std::u16string, std::u16string>> forward, reverse;
  int errors;  // "invalid mapping" lines
};

TEST(VariantDict, ReadsLinesAsTheFileGivesThem) {
  const std::vector<DictCase> cases = {
      {"empty text", "", {}, {}, {}, {}, 0},
      {"one pair without line feed", "甲\t乙", {u"甲"}, {u"乙"}, {{u"甲", u"乙"}}, {{u"乙", u"甲"}}, 0},
      {"empty second line stops the read", "a\tb\n\nc\td\n", {u"a"}, {u"b"}, {{u"a", u"b"}},
       {{u"b", u"a"}}, 0},
      {"empty first line", "\na\tb\n", {}, {}, {}, {}, 0},
      {"third field ignored", "a\tb\tc\n", {u"a"}, {u"b"}, {{u"a", u"b"}}, {{u"b", u"a"}}, 0},
      {"carriage returns stay", "a\tb\r\nc\td\r\n", {u"a", u"c"}, {u"b\r", u"d\r"},
       {{u"a", u"b\r"}, {u"c", u"d\r"}}, {{u"b\r", u"a"}, {u"d\r", u"c"}}, 0},
      {"repeated first field keeps its first value", "a\tb\na\tc\n", {u"a", u"a"}, {u"b", u"c"},
       {{u"a", u"b"}}, {{u"b", u"a"}, {u"c", u"a"}}, 0},
      {"repeated second field keeps its first key", "a\tb\nc\tb\n", {u"a", u"c"}, {u"b", u"b"},
       {{u"a", u"b"}, {u"c", u"b"}}, {{u"b", u"a"}}, 0},
      {"no tab", "ab\nc\td\n", {u"c"}, {u"d"}, {{u"c", u"d"}}, {{u"d", u"c"}}, 1},
      {"tab only at the end", "a\t\nc\td\n", {u"c"}, {u"d"}, {{u"c", u"d"}}, {{u"d", u"c"}}, 1},
      {"invalid utf-8", "a\t\xFF\nc\td\n", {u"c"}, {u"d"}, {{u"c", u"d"}}, {{u"d", u"c"}}, 1},
      {"empty first field", "\tb\n", {u""}, {u"b"}, {{u"", u"b"}}, {{u"b", u""}}, 0},
      {"long fields", "abcdef\t乙乙乙乙\n", {u"abcdef"}, {u"乙乙乙乙"}, {{u"abcdef", u"乙乙乙乙"}},
       {{u"乙乙乙乙", u"abcdef"}}, 0},
  };
  for (const DictCase &c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const variant_dict d = parse_variant_dict(c.text);
    EXPECT_EQ(d.first_fields, c.first);
    EXPECT_EQ(d.second_fields, c.second);
    // The size check rules out extra entries; the lookups below only prove that the expected ones
    // are there.
    EXPECT_EQ(d.forward.size(), c.forward.size());
    for (const auto &[k, v] : c.forward) {
      auto it = d.forward.find(k);
      // Must be an ASSERT, since the next line dereferences the iterator; a missing key ends the
      // whole test, later cases included.
      ASSERT_NE(it, d.forward.end());
      EXPECT_EQ(it->second, v);
    }
    EXPECT_EQ(d.reverse.size(), c.reverse.size());
    for (const auto &[k, v] : c.reverse) {
      auto it = d.reverse.find(k);
      ASSERT_NE(it, d.reverse.end());
      EXPECT_EQ(it->second, v);
    }
    int errors = 0;
    // Counts by prefix because a line of bad UTF-8 also logs the conversion failure, which is not
    // a mapping error.
    for (const auto &l : log.lines())
      if (l.text.rfind("error while parsing dict, invalid mapping: ", 0) == 0) {
        EXPECT_EQ(l.level, PELORA_LOG_ERR);
        ++errors;
      }
    EXPECT_EQ(errors, c.errors);
  }
}

TEST(VariantDict, ReportsTheBadLineAsRead) {
  LogCapture log;
  parse_variant_dict("x\xFFy\n");
  EXPECT_TRUE(log.has(PELORA_LOG_ERR, "pelora_u8_to_wstring failed\n"));
  // The message carries the raw bytes of the line, as the converted text is empty after the
  // failure.
  EXPECT_TRUE(log.has(PELORA_LOG_ERR, "error while parsing dict, invalid mapping: x\xFFy"));
}

// Only one-unit pairs can make two units equivalent; the unit tables keep just those.
TEST(VariantDict, UnitTablesHoldOnlyOneUnitPairs) {
  const variant_dict d = parse_variant_dict("甲\t乙\nab\tc\nd\tef\n丙\t丁\r\n戊\t己\n戊\t庚\n");
  EXPECT_EQ(d.forward_unit[u'甲'], u'乙');
  EXPECT_EQ(d.reverse_unit[u'乙'], u'甲');
  EXPECT_EQ(d.reverse_unit[u'c'], -1);  // its value ab is two units
  EXPECT_EQ(d.forward_unit[u'd'], -1);
  EXPECT_EQ(d.forward_unit[u'丙'], -1);  // 丁 plus the carriage return
  EXPECT_EQ(d.forward_unit[u'戊'], u'己');
  // 戊 keeps 己 going forward, yet its second line still fills the reverse entry, because that table
  // is keyed by the second field.
  EXPECT_EQ(d.reverse_unit[u'庚'], u'戊');
}

// Expects its own fill to be the first in the process: a later fill is ignored, and
// OnlyTheFirstFillCounts fills the same dictionary with other text.
TEST(VariantDict, LookupsFallBackToTheArgument) {
  ensure_variant_dict("甲\t乙\nab\tc\n");
  EXPECT_EQ(variant_of(u"甲"), u"乙");
  EXPECT_EQ(reverse_variant_of(u"乙"), u"甲");
  // 乙 is only a second field, so the forward lookup finds nothing and returns it unchanged.
  EXPECT_EQ(variant_of(u"乙"), u"乙");
  EXPECT_EQ(reverse_variant_of(u"c"), u"ab");
  EXPECT_EQ(variant_of(u"x"), u"x");
}

TEST(VariantDict, OnlyTheFirstFillCounts) {
  ensure_variant_dict("a\tb\n");
  ensure_variant_dict("a\tc\nd\te\n");
  EXPECT_EQ(variant_of(u"a"), u"b");
  EXPECT_EQ(variant_of(u"d"), u"d");
  // A size of 1 shows that the second text was dropped whole, not merged for its new key d.
  EXPECT_EQ(the_variant_dict().first_fields.size(), 1u);
}

}  // namespace
}  // namespace wordguard
