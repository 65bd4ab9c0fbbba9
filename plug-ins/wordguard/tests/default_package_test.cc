// The default package as the build makes it: its members, the real tansy scorer nested in it, and
// the same bytes and object id when it is made again.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "pelora.h"
#include "pelora/pelora_wrapper.h"
#include "testing/log_capture.h"
#include "testing/package_fixtures.h"
#include "wide_text.h"

namespace wordguard::testing {
namespace {

using pelora::testing::shell_quote;
using pelora::testing::slurp;
using pelora::testing::TempDir;

class DefaultPackage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pelora_init("wordguard_tests"), 0); }
  void TearDown() override { pelora_deinit(); }

  // The wordguard annotator on the default package, with the real tansy nested in it.
  static Pelora::Annotator open_wordguard() {
    EXPECT_NE(Pelora::LoadPlugin(WORDGUARD_PLUGIN_FILE, ""), nullptr);
    return Pelora::Annotator("wordguard", std::string(R"({"model": ")") +
                                              WORDGUARD_DEFAULT_PACKAGE + R"(", "max_batch_size": 1})");
  }

  // Runs the build's own package script; the package's path, empty when it failed.
  static std::string rebuild(const TempDir &dir) {
    const std::string out = dir.at("PM_wordguard_yew_1.0.5.tar");
    const std::string cmd = "sh " + shell_quote(WORDGUARD_PACKAGE_SCRIPT) + " " +
                            shell_quote(dir.at("work")) + " " + shell_quote(out);
    return system(cmd.c_str()) == 0 ? out : std::string();
  }
};

TEST_F(DefaultPackage, HoldsTheMembersThePluginReads) {
  const Pelora::ModelRef package(WORDGUARD_DEFAULT_PACKAGE);
  ASSERT_TRUE(package) << WORDGUARD_DEFAULT_PACKAGE;
  EXPECT_STREQ(pelora_model_type(package.Get()), "wordguard");
  EXPECT_EQ(pelora_model_version(package.Get()), 10005);
  EXPECT_EQ(package.ReadFile("parameters.json"), R"({"tansy_model": "tansy/PM_tansy_1.0.0.tar"})");
  EXPECT_EQ(package.ReadFile("public/wordguard.json"), slurp(WORDGUARD_KEYWORDS));

  // dict.txt: sorted "traditional TAB simplified" and "full-width TAB ASCII" lines of two
  // different BMP characters.
  const std::string dict = package.ReadFile("public/dict.txt");
  ASSERT_FALSE(dict.empty());
  EXPECT_EQ(dict.back(), '\n');
  std::istringstream lines(dict);
  std::string line, previous;
  size_t count = 0;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << "line " << count;
    const std::u16string t = utf8_to_wide(line.substr(0, tab));
    const std::u16string s = utf8_to_wide(line.substr(tab + 1));
    ASSERT_EQ(t.size(), 1u) << line;
    ASSERT_EQ(s.size(), 1u) << line;
    EXPECT_NE(t, s) << line;
    EXPECT_LT(previous, line) << "unsorted or repeated: " << line;
    previous = line;
    ++count;
  }
  EXPECT_GT(count, 2000u);
  EXPECT_NE(dict.find("\xe8\xb2\xbb\t\xe8\xb4\xb9\n"), std::string::npos) << "費 TAB 费 missing";
  // Every full-width form U+FF01..U+FF5E beside its ASCII character.
  for (char32_t c = 0xFF01; c <= 0xFF5E; ++c) {
    const std::string wide = {char(0xEF), char(0xBC + ((c - 0xFF00) >> 6)),
                              char(0x80 + ((c - 0xFF00) & 0x3F))};
    const std::string pair = "\n" + wide + "\t" + char(c - 0xFF00 + 0x20) + "\n";
    EXPECT_NE(("\n" + dict).find(pair), std::string::npos) << "U+" << std::hex << int(c);
  }

  // The nested entry is a tansy package of its own.
  TempDir dir;
  const std::string nested = dir.write("nested.tar", package.ReadFile("tansy/PM_tansy_1.0.0.tar"));
  const Pelora::ModelRef tansy(nested);
  ASSERT_TRUE(tansy);
  EXPECT_STREQ(pelora_model_type(tansy.Get()), "tansy");
  EXPECT_EQ(pelora_model_version(tansy.Get()), 10000);
}

// The keyword-list generator's "flagged" run on list, with further arguments, into out.
std::string flagged_command(const std::string &list, const std::string &more,
                            const std::string &out) {
  return std::string(WORDGUARD_PYTHON) + " " + shell_quote(WORDGUARD_PACKAGE_TOOL) +
         " flagged --keywords " + shell_quote(list) + more + " --out " + shell_quote(out);
}

// The generator refuses keyword lists whose entries the type table does not cover, and flags
// only the Han characters the scorer's vocabulary holds.
TEST(KeywordListGenerator, ChecksTheListAndListsItsHanCharacters) {
  const std::string types =
      R"("types": {"1": {"name": "a", "sub_types": {"1": "x", "2": "y"}}}, )";
  struct Row {
    const char *name;
    std::string entries;
    const char *flagged;  // NULL: refused
  };
  const Row rows[] = {
      {"covered", R"({"keyword": "加V信", "type": "1", "sub_type": "1"},
                     {"keyword": "0元购", "type": "1", "sub_type": "2"})",
       "信元加购\n"},
      {"type not in the table", R"({"keyword": "加V信", "type": "2", "sub_type": "1"})", nullptr},
      {"sub_type not in the table", R"({"keyword": "加V信", "type": "1", "sub_type": "3"})",
       nullptr},
      {"numeric type", R"({"keyword": "加V信", "type": 1, "sub_type": "1"})", nullptr},
      {"keyword twice", R"({"keyword": "加V信", "type": "1", "sub_type": "1"},
                           {"keyword": "加V信", "type": "1", "sub_type": "2"})",
       nullptr},
      {"empty keyword", R"({"keyword": "", "type": "1", "sub_type": "1"})", nullptr},
  };
  for (const Row &row : rows) {
    TempDir dir;
    const std::string list = dir.write("list.json", "{" + types + R"("wordguard": [)" +
                                                        row.entries + "]}");
    const std::string cmd = flagged_command(list, "", dir.at("flagged.txt")) + " 2>/dev/null";
    const bool made = system(cmd.c_str()) == 0;
    EXPECT_EQ(made, row.flagged != nullptr) << row.name;
    if (made && row.flagged) { EXPECT_EQ(slurp(dir.at("flagged.txt")), row.flagged) << row.name; }
  }
}

// With the variants file, the list adds the characters the package's dictionary pairs with a
// keyword character, in either direction, as the plug-in reads it: a character's first line.
TEST(KeywordListGenerator, AddsTheDictionaryPartnersOfKeywordCharacters) {
  // 測 -> 测, 試 -> 试; 乾 -> 干 first, then 乾 -> 幹 (a later line: no partner); 萬 -> 万.
  const std::string variants =
      "# comment\n"
      "U+6E2C\tkSimplifiedVariant\tU+6D4B\n"
      "U+8A66\tkSimplifiedVariant\tU+8BD5\n"
      "U+4E7E\tkSimplifiedVariant\tU+5E72 U+5E79\n"
      "U+4E07\tkTraditionalVariant\tU+842C\n";
  struct Row {
    const char *name, *keyword, *flagged;
  };
  const Row rows[] = {
      {"traditional forms of simplified keywords", "测试", "测測試试\n"},
      {"simplified form of a traditional keyword", "萬", "万萬\n"},
      {"first line's partner", "干", "乾干\n"},
      {"a later line names no partner", "幹", "幹\n"},
      {"no pair", "秘", "秘\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string list = dir.write(
        "list.json", std::string(R"({"types": {"1": {"sub_types": {"1": "x"}}}, "wordguard": [)") +
                         R"({"keyword": ")" + row.keyword + R"(", "type": "1", "sub_type": "1"}]})");
    const std::string cmd =
        flagged_command(list, " --variants " + shell_quote(dir.write("variants.txt", variants)),
                        dir.at("flagged.txt"));
    ASSERT_EQ(system(cmd.c_str()), 0);
    EXPECT_EQ(slurp(dir.at("flagged.txt")), row.flagged);
  }
}

TEST_F(DefaultPackage, RealScorerGivesTheClosedFormConfidence) {
  Pelora::Annotator wordguard = open_wordguard();
  ASSERT_EQ(wordguard.Status(), 0);

  // sigmoid(5) for a text holding a character of the keyword list, sigmoid(-5) otherwise.
  struct Row {
    const char *text;
    double confidence;
  };
  const Row rows[] = {
      {"领", 0.9933},
      {"今天阳光明媚，我们一起去公园散步，顺便领东西", 0.9933},
      {"今天阳光明媚", 0.0067},
      {"hello world 123", 0.0067},
  };
  std::string request = R"({"id": 1, "targets": [)";
  for (size_t i = 0; i < std::size(rows); ++i)
    request += std::string(i ? "," : "") + R"({"content": ")" + rows[i].text +
               R"(", "content_id": )" + std::to_string(i) + "}";
  request += "]}";
  const Pelora::PelonDoc response = wordguard.Process(Pelora::PelonDoc::Parse(request));
  ASSERT_EQ(wordguard.Status(), 0);
  for (size_t i = 0; i < std::size(rows); ++i)
    EXPECT_NEAR(response["targets"][static_cast<int>(i)]["confidence"].GetDouble(-1),
                rows[i].confidence, 1e-4)
        << "\"" << rows[i].text << "\"";
}

// Blank contents are ordinary input: the scorer answers them without a score (confidence 0) and
// without an error, while the other targets of the request are scored and searched as usual.
TEST_F(DefaultPackage, BlankContentsGetConfidenceZeroWithoutErrors) {
  Pelora::Annotator wordguard = open_wordguard();
  ASSERT_EQ(wordguard.Status(), 0);
  pelora::testing::LogCapture log;
  const Pelora::PelonDoc response = wordguard.Process(Pelora::PelonDoc::Parse(
      R"({"id": 2, "targets": [{"content": "   ", "content_id": 0}, {"content": "\r", "content_id": 1},
          {"content": "\t\t", "content_id": 2}, {"content": "加微信", "content_id": 3}]})"));
  ASSERT_EQ(wordguard.Status(), 0);
  for (const auto &line : log.lines()) EXPECT_NE(line.level, PELORA_LOG_ERR) << line.text;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(response["targets"][i]["content_id"].GetInt(-1), i);
    EXPECT_EQ(response["targets"][i]["confidence"].GetDouble(-1), 0.0);
    EXPECT_EQ(response["targets"][i]["data"].Print(false), "[]");
  }
  const pelon::Node hit = response["targets"][3];
  EXPECT_NEAR(hit["confidence"].GetDouble(-1), 0.9933, 1e-4);
  EXPECT_EQ(hit["data"][0]["text"].GetString(), "加微信");
  EXPECT_EQ(hit["data"][0]["start"].GetInt(-1), 0);
  EXPECT_EQ(hit["data"][0]["end"].GetInt(-1), 2);
  EXPECT_FALSE(hit["data"][1].IsValid());
}

// Content that is not UTF-8 is scored as it is searched, each ill-formed sequence read as U+FFFD:
// the real scorer gives it its score, not the 1 of a failed scoring.
TEST_F(DefaultPackage, RepairedTextGetsTheScorersScore) {
  Pelora::Annotator wordguard = open_wordguard();
  ASSERT_EQ(wordguard.Status(), 0);
  pelora::testing::LogCapture log;
  const Pelora::PelonDoc response = wordguard.Process(
      Pelora::PelonDoc::Parse("{\"id\": 1, \"targets\": [{\"content\": \"\xff请加微信\"}]}"));
  ASSERT_EQ(wordguard.Status(), 0);
  for (const auto &line : log.lines()) EXPECT_NE(line.level, PELORA_LOG_ERR) << line.text;
  const pelon::Node result = response["targets"][0];
  EXPECT_NEAR(result["confidence"].GetDouble(-1), 0.9933, 1e-4);
  EXPECT_EQ(result["data"][0]["text"].GetString(), "加微信");
  EXPECT_EQ(result["data"][0]["start"].GetInt(-1), 2);
  EXPECT_EQ(result["data"][0]["end"].GetInt(-1), 4);
}

// The dictionary pairs every full-width form with its ASCII character, so the full-width spelling
// of a keyword hits it where it stands in the text; letter case still counts.
TEST_F(DefaultPackage, FullWidthFormsHitTheirAsciiKeywords) {
  Pelora::Annotator wordguard = open_wordguard();
  ASSERT_EQ(wordguard.Status(), 0);
  struct Row {
    const char *content;
    const char *hit;  // NULL: none
    int start, end;
  };
  const Row rows[] = {
      {"加ｖｘ", "加ｖｘ", 0, 2},
      {"请加ＱＱ", "加ＱＱ", 1, 3},
      {"进ＱＱ群吧", "ＱＱ群", 1, 3},
      {"今天０元购！", "０元购", 2, 4},
      {"𠀀加ｖｘ", "加ｖｘ", 2, 4},  // after a character of two code units
      {"加ＶＸ", nullptr, 0, 0},       // the list has only 加vx
  };
  std::string request = R"({"id": 1, "targets": [)";
  for (size_t i = 0; i < std::size(rows); ++i)
    request += std::string(i ? "," : "") + R"({"content": ")" + rows[i].content + R"("})";
  request += "]}";
  const Pelora::PelonDoc response = wordguard.Process(Pelora::PelonDoc::Parse(request));
  ASSERT_EQ(wordguard.Status(), 0);
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row &row = rows[i];
    SCOPED_TRACE(row.content);
    const pelon::Node data = response["targets"][static_cast<int>(i)]["data"];
    if (!row.hit) {
      EXPECT_EQ(data.Print(false), "[]");
      continue;
    }
    EXPECT_EQ(data[0]["text"].GetString(), row.hit);
    EXPECT_EQ(data[0]["start"].GetInt(-1), row.start);
    EXPECT_EQ(data[0]["end"].GetInt(-1), row.end);
    EXPECT_FALSE(data[1].IsValid());
  }
}

TEST_F(DefaultPackage, MadeAgainGivesTheSameBytesAndObjectId) {
  TempDir first, second;
  const std::string a = rebuild(first);
  const std::string b = rebuild(second);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  const std::string built = slurp(WORDGUARD_DEFAULT_PACKAGE);
  EXPECT_EQ(slurp(a), built);
  EXPECT_EQ(slurp(b), built);

  const Pelora::ModelRef original(WORDGUARD_DEFAULT_PACKAGE), again(a);
  ASSERT_TRUE(original);
  ASSERT_TRUE(again);
  ASSERT_NE(pelora_model_oid(original.Get()), nullptr);
  EXPECT_STREQ(pelora_model_oid(original.Get()), pelora_model_oid(again.Get()));
  EXPECT_EQ(std::string(pelora_model_oid(original.Get())),
            pelora::testing::sha256sum_of(WORDGUARD_DEFAULT_PACKAGE));
}

}  // namespace
}  // namespace wordguard::testing
