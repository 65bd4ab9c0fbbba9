#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "char_equivalence.h"
#include "pinyin_table.h"
#include "variant_dict.h"

namespace wordguard {
namespace {

// Straight from the rules: readings looked up on every call, the dictionary through its maps.
bool reference_equivalent(int32_t t, int32_t k, int32_t p, const std::u16string &text,
                          int32_t *spelled) {
  *spelled = -1;
  for (const std::u16string &r : pinyin_readings(k)) {
    if (p >= 0 && static_cast<size_t>(p) + r.size() <= text.size() &&
        text.compare(p, r.size(), r) == 0) {
      *spelled = static_cast<int32_t>(r.size());
      break;
    }
  }
  const std::u16string tt(1, static_cast<char16_t>(t)), kk(1, static_cast<char16_t>(k));
  return t == k || kk == variant_of(tt) || kk == reverse_variant_of(tt) ||
         share_reading(pinyin_readings(t), pinyin_readings(k));
}

const char *const kDict =
    "甲\t乙\n"
    "丙\t丁丁\n"   // a two-unit value never equals one unit
    "戊戊\t己\n"   // a two-unit key is never looked up
    "庚\t辛\r\n"   // nor is a value ending in a carriage return one unit
    "a\t中\n";

class CharEquivalence : public ::testing::Test {
 protected:
  void SetUp() override { ensure_variant_dict(kDict); }
};

TEST_F(CharEquivalence, Table) {
  const struct {
    char16_t t, k;
    std::u16string text;
    int32_t p;
    bool equivalent;
    int32_t spelled;
  } cases[] = {
      {u'甲', u'乙', u"甲", 0, true, -1},  // forward pair
      {u'乙', u'甲', u"乙", 0, true, -1},  // reverse pair
      {u'钟', u'中', u"钟", 0, true, -1},  // shared reading zhong
      {u'中', u'钟', u"中", 0, true, -1},
      {u'重', u'中', u"重", 0, true, -1},
      {u'x', u'x', u"x", 0, true, -1},    // equal, whatever the dictionary
      {u'中', u'国', u"中", 0, false, -1},
      {u'丙', u'丁', u"丙", 0, false, -1},
      {u'己', u'戊', u"己", 0, false, -1},
      {u'庚', u'辛', u"庚", 0, false, -1},
      {u'辛', u'庚', u"辛", 0, false, -1},  // its reverse key is 辛 plus the carriage return
      {u'a', u'中', u"a", 0, true, -1},    // a dictionary pair with a Latin letter
      {u'中', u'a', u"中", 0, true, -1},
      {u'z', u'中', u"zhongguo", 0, false, 5},
      {u'Z', u'中', u"Zhong", 0, false, -1},  // readings are lowercase
      {u'z', u'中', u"zhon", 0, false, -1},   // the end of the text is a mismatch
      {u'z', u'中', u"xzhong", 1, false, 5},
      {u'z', u'重', u"zhong", 0, false, 5},
      {u'c', u'重', u"chong", 0, false, 5},
      {u'z', u'钟', u"zhongguo", 0, false, 5},
      {u'中', u'中', u"中zhong", 0, true, -1},  // spelled length read at p, not after it
      {u'中', u'中', u"中zhong", 1, true, 5},
      {0xD83D, 0xD83D, u"\U0001F600", 0, true, -1},
      {0xD83D, 0xDE00, u"\U0001F600", 0, false, -1},
  };
  for (const auto &c : cases) {
    int32_t spelled = 99;
    EXPECT_EQ(char_equivalent(c.t, c.k, c.p, c.text, &spelled), c.equivalent)
        << std::hex << int(c.t) << " " << int(c.k);
    EXPECT_EQ(spelled, c.spelled) << std::hex << int(c.t) << " " << int(c.k);
  }
}

TEST_F(CharEquivalence, AgreesWithTheRulesOverRandomUnits) {
  std::mt19937 rng(7);
  // Units that meet: homophone clusters, dictionary units, letters, surrogates, anything.
  const std::u16string pool = u"中钟重种众终甲乙丙丁戊己庚辛a行长乐还zhongxing";
  auto unit = [&]() -> int32_t {
    switch (rng() % 4) {
      case 0: return pool[rng() % pool.size()];
      case 1: return 0x3400 + static_cast<int32_t>(rng() % pinyin_range_count);
      case 2: return 0x4E00 + static_cast<int32_t>(rng() % 0x200);
      default: return static_cast<int32_t>(rng() % 0x10000);
    }
  };
  const std::u16string spellings[] = {u"zhong", u"zhon", u"xingx", u"chang", u"hai", u"le", u""};
  for (int i = 0; i < 100000; ++i) {
    const int32_t t = unit(), k = unit();
    std::u16string text = spellings[rng() % 7] + spellings[rng() % 7];
    text.insert(text.begin(), static_cast<char16_t>(t));
    const int32_t p = static_cast<int32_t>(rng() % (text.size() + 1));
    int32_t fast = 0, slow = 0;
    ASSERT_EQ(char_equivalent(t, k, p, text, &fast), reference_equivalent(t, k, p, text, &slow))
        << std::hex << t << " " << k;
    ASSERT_EQ(fast, slow) << std::hex << t << " " << k << " at " << p;
  }
}

}  // namespace
}  // namespace wordguard
