// The default package through the demo: a keyword found as written, with a character in its
// traditional form, replaced by another of the same reading, spelled in pinyin, and after a
// character above U+FFFF; the nested scorer's confidence for texts with and without keywords.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "demo_run.h"
#include "pelora.h"
#include "pelora/pelora_wrapper.h"
#include "pinyin_table.h"
#include "wide_text.h"

namespace wordguard_demo::testing {
namespace {

using wordguard::utf8_to_wide;
using wordguard::wide_to_utf8;

// A keyword of the default list with its type and subtype.
const std::u16string kKeyword = u"免费领取";
constexpr int kType = 1;
constexpr int kSubtype = 2;
const char kNoKeyword[] = "今天阳光明媚";
// The closed-form scores of the hand-set scorer: sigmoid(5) and sigmoid(-5).
constexpr double kFlagged = 0.9933;
constexpr double kPlain = 0.0067;
constexpr double kTolerance = 1e-4;

bool share_reading(char16_t a, char16_t b) {
  for (const auto &r : wordguard::pinyin_readings(a))
    for (const auto &s : wordguard::pinyin_readings(b))
      if (r == s) return true;
  return false;
}

// (traditional, simplified) pairs of single units from the package's own dict.txt, the first
// line of each traditional form (the one the plug-in keeps).
std::vector<std::pair<char16_t, char16_t>> dictionary_pairs() {
  const Pelora::ModelRef package(WORDGUARD_DEFAULT_PACKAGE);
  std::istringstream lines(package.ReadFile("public/dict.txt"));
  std::vector<std::pair<char16_t, char16_t>> pairs;
  std::u16string seen;
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::u16string t = utf8_to_wide(line.substr(0, tab));
    const std::u16string s = utf8_to_wide(line.substr(tab + 1));
    if (t.size() != 1 || s.size() != 1 || seen.find(t[0]) != std::u16string::npos) continue;
    seen += t[0];
    pairs.emplace_back(t[0], s[0]);
  }
  return pairs;
}

class KeywordHits : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pelora_init("wordguard_demo_tests"), 0); }
  void TearDown() override { pelora_deinit(); }
};

TEST_F(KeywordHits, VariantsOfAKeywordAreFoundWithTheScorersConfidence) {
  const auto pairs = dictionary_pairs();
  ASSERT_FALSE(pairs.empty()) << "no dict.txt in " << WORDGUARD_DEFAULT_PACKAGE;

  std::u16string traditional;
  for (size_t i = 0; i < kKeyword.size() && traditional.empty(); ++i)
    for (const auto &p : pairs)
      if (p.second == kKeyword[i]) {
        traditional = kKeyword;
        traditional[i] = p.first;
        break;
      }
  ASSERT_FALSE(traditional.empty()) << "dict.txt has no traditional form of the keyword";

  // The last character replaced by the first other one sharing a reading, not a dict partner.
  const char16_t last = kKeyword.back();
  std::u16string same_reading;
  for (char16_t c = 0x4E00; c <= 0x9FA5 && same_reading.empty(); ++c) {
    bool partner = false;
    for (const auto &p : pairs) partner |= (p.first == c && p.second == last) ||
                                           (p.first == last && p.second == c);
    if (c != last && !partner && share_reading(c, last)) {
      same_reading = kKeyword;
      same_reading.back() = c;
    }
  }
  ASSERT_FALSE(same_reading.empty());

  // The second character spelled with its first reading.
  const auto readings = wordguard::pinyin_readings(kKeyword[1]);
  ASSERT_FALSE(readings.empty());
  const std::u16string spelled = kKeyword.substr(0, 1) + readings[0] + kKeyword.substr(2);

  struct Row {
    const char *name;
    std::u16string line;
    int start;  // -1: no hit
    double confidence;
  };
  const std::u16string high = u"\U00020000";
  const Row rows[] = {
      {"as written", kKeyword, 0, kFlagged},
      {"traditional form", traditional, 0, kFlagged},
      {"same reading", same_reading, 0, kFlagged},
      {"pinyin", spelled, 0, kFlagged},
      {"after a character above U+FFFF", high + kKeyword, 2, kFlagged},
      {"no keyword", utf8_to_wide(kNoKeyword), -1, kPlain},
  };
  std::string input;
  for (const Row &row : rows) input += wide_to_utf8(row.line) + "\n";

  const DemoRun run = run_demo_in_build(input);
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  const pelon::Document response = pelon::Document::Parse(run.response());
  ASSERT_EQ(pelon_array_size(response["targets"].item), 6) << run.out;

  for (int i = 0; i < 6; ++i) {
    const Row &row = rows[i];
    const pelon::Node target = response["targets"][i];
    EXPECT_EQ(target["content_id"].GetInt(-1), i) << row.name;
    EXPECT_NEAR(target["confidence"].GetDouble(-1), row.confidence, kTolerance) << row.name;
    const pelon::Node data = target["data"];
    if (row.start < 0) {
      EXPECT_EQ(data.Print(false), "[]") << row.name;
      continue;
    }
    const std::string text = wide_to_utf8(row.line.substr(row.start));
    const int end = static_cast<int>(row.line.size()) - 1;
    EXPECT_EQ(data.Print(false), "[{\"text\":\"" + text + "\",\"type\":" + std::to_string(kType) +
                                     ",\"subtype\":" + std::to_string(kSubtype) +
                                     ",\"start\":" + std::to_string(row.start) +
                                     ",\"end\":" + std::to_string(end) + ",\"confidence\":1}]")
        << row.name << ": " << wide_to_utf8(row.line);
  }
}

}  // namespace
}  // namespace wordguard_demo::testing
