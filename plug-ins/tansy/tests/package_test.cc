// The generated tansy packages on the main road: tansy.plp opened through the annotator front
// end, its networks run by pelora_dorn.plp on the default module. The hand-set package gives the
// closed-form scores, the random one its float64 reference, and the generator repeats its bytes.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pelora.h"
#include "pelora/pelon_document.h"
#include "testing/package_fixtures.h"

namespace {

using pelora::testing::shell_output;
using pelora::testing::shell_quote;
using pelora::testing::slurp;
using pelora::testing::TempDir;

// The sigmoid of +5, about 0.9933; the plain score below is the sigmoid of -5, about 0.0067. The
// two lie so far apart that the 1e-4 tolerance cannot confuse them.
const double kFlaggedScore = 1.0 / (1.0 + std::exp(-5.0));
const double kPlainScore = 1.0 / (1.0 + std::exp(5.0));
constexpr int kWindowIds = 14;  // window_size 16 less [CLS] and [SEP]

const std::string kDefaultTar = std::string(TANSY_PACKAGE_DIR) + "/PM_tansy_1.0.0.tar";
const std::string kTestDir = TANSY_TEST_PACKAGE_DIR;

// The code points of a UTF-8 text, each as its own UTF-8 piece.
std::vector<std::string> Characters(const std::string &text) {
  // The lead byte alone gives the length: 0xC3 starts a piece of 2 bytes, 0xE2 one of 3. The text
  // must be valid UTF-8, since continuation bytes are not checked.
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

std::vector<std::string> FlaggedCharacters() {
  // File order and repeats are kept, because the score table picks characters by index.
  std::vector<std::string> out;
  for (const std::string &c : Characters(slurp(TANSY_FLAGGED_FILE)))
    if (c != "\n" && c != " " && c != "\t" && c != "\r") out.push_back(c);
  return out;
}

// n characters of ordinary text, none of them flagged.
std::string Plain(size_t n) {
  // Built on the first call and reused. Flagged characters are filtered out at run time, so a
  // change to the flagged file cannot turn this text into a flagged one; at least one character
  // has to remain for the modulo below.
  static const std::vector<std::string> pool = [] {
    std::vector<std::string> chars;
    const std::vector<std::string> flagged = FlaggedCharacters();
    for (const std::string &c : Characters("我们的文本里有一些汉字用来测试模型输出是否与参考一致"))
      if (std::find(flagged.begin(), flagged.end(), c) == flagged.end()) chars.push_back(c);
    return chars;
  }();
  std::string s;
  // n counts characters, not bytes; past the end of the pool the text starts over.
  for (size_t i = 0; i < n; ++i) s += pool[i % pool.size()];
  return s;
}

std::string Quoted(const std::string &s) {
  // Only quotes and backslashes are escaped. Control characters go in raw, so the blanks case
  // relies on the parser taking tabs and line ends inside a string.
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

std::string Request(const std::vector<std::string> &texts) {
  // Each text becomes a target of its own holding one line, which is why Scores can read
  // textline[0] and match results to texts by index.
  std::string r = R"({"id": 0, "targets": [)";
  for (size_t i = 0; i < texts.size(); ++i)
    r += std::string(i ? ", " : "") + R"({"textline": [{"content": )" + Quoted(texts[i]) +
         R"(, "score": 1.0}]})";
  return r + "]}";
}

// The generator run by hand; "ok\n" when it succeeded.
std::string Generate(const std::string &args) {
  // args goes to the shell as it is, so callers quote their paths. echo runs only after exit
  // status 0, and anything else the generator prints also breaks the comparison with "ok\n".
  const std::string cmd = std::string(TANSY_GENERATOR_PYTHON) + " " + shell_quote(TANSY_GENERATOR) +
                          " " + args + " && echo ok";
  return shell_output(cmd);
}

// Holds one open handle for the tests below. The library is started before each test, and the
// handle is closed before the library is shut down.
class PackageRoad : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pelora_init("tansypkg"), 0); }
  void TearDown() override {
    pelora_annotator_close(&handle_);
    pelora_deinit();
  }
  void Open(const std::string &location, const std::string &extra = "") {
    // Closing the former handle first lets a test call Open repeatedly and start each time from a
    // new one.
    pelora_annotator_close(&handle_);
    // extra is spliced in right after the model value, so it must begin with a comma, as in the
    // max_batch_size case.
    const std::string config = "{\"model\": " + Quoted(location) + extra + "}";
    handle_ = pelora_annotator_open("tansy", config.c_str());
    ASSERT_NE(handle_, nullptr) << config;
  }
  // The status and, on success, one score per text (NAN for a text given none).
  int Scores(const std::vector<std::string> &texts, std::vector<double> *scores) {
    // Cleared up front, so a vector reused between calls holds no earlier scores, and a failed
    // request leaves it empty.
    scores->clear();
    pelon::Document request = pelon::Document::Parse(Request(texts));
    // EXPECT rather than ASSERT, because the ASSERT macros only work in functions returning void.
    EXPECT_TRUE(request.Item() != nullptr);
    pelon_t *out = nullptr;
    const int status = pelora_annotator_process(handle_, request.Item(), &out);
    pelon::Document response(out);
    if (status != 0) return status;
    // A missing tansy_score is pushed as NAN instead of being skipped, which keeps scores[i] lined
    // up with texts[i].
    for (pelon::Node target : response.Root()["targets"])
      scores->push_back(target["textline"][0]["tansy_score"].GetDouble(NAN));
    return status;
  }
  pelora_annotator_t *handle_ = nullptr;
};

// ----------------------------------------------------------------------------- hand-set

struct Form {
  const char *name;
  std::string location;
};
// GoogleTest finds this by argument-dependent lookup and prints the location in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const Form &f, std::ostream *os) { *os << f.location; }

class HandSet : public PackageRoad, public ::testing::WithParamInterface<Form> {};

// A score of NAN means that no score is expected.
struct ScoreCase {
  const char *name;
  std::string text;
  double score;
};

std::vector<ScoreCase> ScoreTable() {
  // In the three-window case the flagged character is token 25. The window starting at 8 ends at
  // token 21, so only the one starting at 16 holds it, and dropping the last window would give the
  // plain score.
  const std::vector<std::string> f = FlaggedCharacters();
  // 27 tokens make three windows (starting at tokens 0, 8 and 16); the last keeps 19 to 27.
  return {
      {"one flagged character", f.at(0), kFlaggedScore},
      {"flagged among 40 others", Plain(20) + f.at(1) + Plain(20), kFlaggedScore},
      {"flagged in the last of three windows", Plain(25) + f.back() + Plain(1), kFlaggedScore},
      {"flagged between words", "hello " + f.at(2) + " world", kFlaggedScore},
      {"no flagged character", Plain(30) + " hello world 123！", kPlainScore},
      {"one plain character", Plain(1), kPlainScore},
      // No token: nothing to run, no score.
      {"the empty text", "", NAN},
      {"blanks only", " \t\r\n", NAN},
  };
}

TEST_P(HandSet, ClosedFormScores) {
  // Must come before ScoreTable, whose at(2) throws when there are fewer than three flagged
  // characters.
  ASSERT_GE(FlaggedCharacters().size(), 3u);
  Open(GetParam().location);
  const std::vector<ScoreCase> table = ScoreTable();
  std::vector<std::string> texts;
  for (const ScoreCase &c : table) texts.push_back(c.text);
  std::vector<double> scores;
  // All at once (one run over every line's windows), then each line on its own.
  ASSERT_EQ(Scores(texts, &scores), 0);
  ASSERT_EQ(scores.size(), table.size());
  // NAN is unequal even to itself, so a line without a score needs its own branch; EXPECT_NEAR
  // would fail on it.
  auto expect_score = [](double got, double want, const char *name) {
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << name << ": " << got;
    } else {
      EXPECT_NEAR(got, want, 1e-4) << name;
    }
  };
  for (size_t i = 0; i < table.size(); ++i) expect_score(scores[i], table[i].score, table[i].name);
  // The same expectations hold for one line alone, so a difference from the first pass points to
  // how lines share a run.
  for (const ScoreCase &c : table) {
    ASSERT_EQ(Scores({c.text}, &scores), 0) << c.name;
    ASSERT_EQ(scores.size(), 1u);
    expect_score(scores[0], c.score, c.name);
  }
}

// Lines without a token have no window to run: they are answered without a score, and the
// other lines of the request are scored as on their own.
TEST_P(HandSet, LinesWithoutTokensGetNoScore) {
  Open(GetParam().location);
  std::vector<double> scores;
  // Nothing at all to run is still a successful request with one entry per line.
  ASSERT_EQ(Scores({"", " "}, &scores), 0);
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_TRUE(std::isnan(scores[0]) && std::isnan(scores[1]));
  // The empty line comes first, so a result written by window order rather than line order would
  // land on the wrong target.
  ASSERT_EQ(Scores({"", Plain(3)}, &scores), 0);
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_TRUE(std::isnan(scores[0]));
  EXPECT_NEAR(scores[1], kPlainScore, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, HandSet,
    ::testing::Values(Form{"tar", kDefaultTar}, Form{"zip", kTestDir + "/tansy_handset.zip"},
                      Form{"folder", "folder://" + kTestDir + "/tansy_handset_folder"}),
    [](const ::testing::TestParamInfo<Form> &info) { return std::string(info.param.name); });

// ----------------------------------------------------------------------------- random

struct ReferenceCase {
  // tokens is the length of the reference's id list, used to confirm that a case still has the
  // length it was chosen for.
  std::string name, text;
  size_t tokens;
  double score;
};

std::vector<ReferenceCase> ReadReference() {
  std::vector<ReferenceCase> out;
  pelon::Document doc = pelon::Document::Parse(slurp(kTestDir + "/tansy_random.json"));
  for (pelon::Node c : doc.Root()["cases"]) {
    size_t tokens = 0;
    for (pelon::Node id : c["ids"]) {
      (void)id;
      ++tokens;
    }
    // A missing score becomes NAN, which fails the comparison in ExpectRelative instead of passing
    // unnoticed.
    out.push_back({c["name"].GetString(), c["text"].GetString(), tokens,
                   c["score"].GetDouble(NAN)});
  }
  return out;
}

void ExpectRelative(double got, double want, const std::string &what) {
  // The tolerance scales with the expected value: for 0.02 the difference may be at most 0.000002.
  // A NAN on either side makes the comparison false and so fails.
  EXPECT_LE(std::fabs(got - want), 1e-4 * std::fabs(want)) << what << ": " << got << " vs "
                                                           << want;
}

class Random : public PackageRoad, public ::testing::WithParamInterface<Form> {};

TEST_P(Random, MatchesTheFloat64Forward) {
  const std::vector<ReferenceCase> cases = ReadReference();
  // The split below depends on this count and on the order in the file: cases 0 to 3 run singly,
  // cases 4 to 8 form the batch.
  ASSERT_EQ(cases.size(), 9u);
  // The single cases cover one token, exactly P, P + 1 and three windows with pads.
  const size_t lengths[] = {1, kWindowIds, kWindowIds + 1, 27};
  std::vector<std::string> singles, batch;
  for (size_t i = 0; i < cases.size(); ++i) {
    if (i < 4) {
      EXPECT_EQ(cases[i].tokens, lengths[i]) << cases[i].name;
      singles.push_back(cases[i].text);
    } else {
      batch.push_back(cases[i].text);
    }
  }
  Open(GetParam().location);
  std::vector<double> scores;
  for (size_t i = 0; i < singles.size(); ++i) {
    ASSERT_EQ(Scores({singles[i]}, &scores), 0);
    ASSERT_EQ(scores.size(), 1u);
    ExpectRelative(scores[0], cases[i].score, cases[i].name);
  }
  // The same four lines in one request must still match, although their windows now sit among
  // those of other lines.
  ASSERT_EQ(Scores(singles, &scores), 0);
  ASSERT_EQ(scores.size(), singles.size());
  for (size_t i = 0; i < singles.size(); ++i)
    ExpectRelative(scores[i], cases[i].score, cases[i].name + " among the others");

  // Five lines in runs of two, two and one.
  Open(GetParam().location, R"(, "max_batch_size": 2)");
  ASSERT_EQ(Scores(batch, &scores), 0);
  ASSERT_EQ(scores.size(), 5u);
  // batch[i] was taken from cases[4 + i], hence the offset.
  for (size_t i = 0; i < batch.size(); ++i)
    ExpectRelative(scores[i], cases[4 + i].score, cases[4 + i].name);
}

// A handle keeps the networks' views, the classifier rows and its windowing lists between
// requests: a text scores the same after texts of other lengths (other window counts, and one
// long enough that its lists are given back) as on a handle of its own.
TEST_P(Random, ScoresDoNotDependOnTheRequestsBefore) {
  std::vector<std::string> texts;
  for (const ReferenceCase &c : ReadReference()) texts.push_back(c.text);
  ASSERT_EQ(texts.size(), 9u);
  // Index 9 in the order below, and by far the longest text.
  texts.push_back(Plain(6000));
  std::vector<double> alone(texts.size()), scores;
  for (size_t i = 0; i < texts.size(); ++i) {
    // Opened anew for each text, so the value kept in alone has no earlier request behind it.
    Open(GetParam().location);
    ASSERT_EQ(Scores({texts[i]}, &scores), 0);
    ASSERT_EQ(scores.size(), 1u);
    alone[i] = scores[0];
  }
  Open(GetParam().location);
  // The sequence moves both up and down in length and repeats texts. It puts the long text (9)
  // directly before 2 and before 0, so short requests also run right after the lists have grown.
  const size_t order[] = {0, 1, 2, 3, 0, 4, 5, 6, 7, 8, 3, 1, 8, 0, 9, 2, 9, 0};
  for (size_t i : order) {
    ASSERT_EQ(Scores({texts[i]}, &scores), 0);
    ASSERT_EQ(scores.size(), 1u);
    // Exact equality, not a tolerance: the same text on the same package should repeat its bits,
    // and even a tiny drift would show state left from an earlier request.
    EXPECT_EQ(scores[0], alone[i]) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Random,
    ::testing::Values(Form{"tar", kTestDir + "/tansy_random.tar"},
                      Form{"zip", kTestDir + "/tansy_random.zip"}),
    [](const ::testing::TestParamInfo<Form> &info) { return std::string(info.param.name); });

// ----------------------------------------------------------------------------- generator

TEST(PackageGenerator, RepeatsTheBuildsBytes) {
  TempDir dir;
  // The handset variant needs the same flagged file as the build, and the random one the same seed
  // 7, or the bytes differ.
  const std::string flagged = " --flagged " + shell_quote(TANSY_FLAGGED_FILE);
  ASSERT_EQ(Generate("--variant handset --form tar --out " + shell_quote(dir.at("h.tar")) + flagged),
            "ok\n");
  ASSERT_EQ(Generate("--variant handset --form zip --out " + shell_quote(dir.at("h.zip")) + flagged),
            "ok\n");
  ASSERT_EQ(Generate("--variant handset --form folder --out " + shell_quote(dir.at("h")) + flagged),
            "ok\n");
  ASSERT_EQ(Generate("--variant random --seed 7 --form tar --out " + shell_quote(dir.at("r.tar")) +
                     " --reference " + shell_quote(dir.at("r.json"))),
            "ok\n");
  // Archives are compared inside EXPECT_TRUE so that a mismatch does not dump binary data; the
  // JSON reference is text and worth printing.
  EXPECT_TRUE(slurp(dir.at("h.tar")) == slurp(kDefaultTar));
  EXPECT_TRUE(slurp(dir.at("h.zip")) == slurp(kTestDir + "/tansy_handset.zip"));
  EXPECT_TRUE(slurp(dir.at("r.tar")) == slurp(kTestDir + "/tansy_random.tar"));
  EXPECT_EQ(slurp(dir.at("r.json")), slurp(kTestDir + "/tansy_random.json"));
  for (const char *member : {"meta.json", "parameters.json", "public/vocab.txt",
                             "public/labels.json", "layout", "layout.json", "classifier",
                             "classifier.json"}) {
    const std::string built = slurp(kTestDir + "/tansy_handset_folder/" + member);
    // Checked on its own because two empty strings would pass the comparison below.
    EXPECT_FALSE(built.empty()) << member;
    EXPECT_TRUE(slurp(dir.at(std::string("h/") + member)) == built) << member;
  }
  // Another seed is another package.
  ASSERT_EQ(Generate("--variant random --seed 8 --form tar --out " + shell_quote(dir.at("r8.tar"))),
            "ok\n");
  // Shows that the seed really reaches the contents; otherwise the equality checks above would
  // hold for a generator that ignores it.
  EXPECT_FALSE(slurp(dir.at("r8.tar")) == slurp(dir.at("r.tar")));
}

TEST(PackageGenerator, ArchiveMembersAreSortedWithFixedOwnerModeAndTime) {
  const std::string listing =
      shell_output("tar --numeric-owner --full-time -tvf " + shell_quote(kDefaultTar));
  ASSERT_FALSE(listing.empty());
  std::vector<std::string> names;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    // A last line without a newline is still read; start then passes the end and the loop stops.
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(start, end - start);
    start = end + 1;
    // rfind with position 0 can match only at the start, so this is a prefix test: a regular file,
    // mode 0644, numeric owner and group 0.
    EXPECT_EQ(line.rfind("-rw-r--r-- 0/0 ", 0), 0u) << line;
    EXPECT_NE(line.find(" 2020-01-01 00:00:00 "), std::string::npos) << line;
    // The name is whatever follows the last space, which works because no expected member has a
    // space in its name.
    names.push_back(line.substr(line.rfind(' ') + 1));
  }
  // Compared as an ordered list, so an unsorted archive, an extra member or a separate entry for
  // public/ fails.
  EXPECT_EQ(names, (std::vector<std::string>{"classifier", "classifier.json", "layout",
                                             "layout.json", "meta.json", "parameters.json",
                                             "public/labels.json", "public/vocab.txt"}));
  // tar cannot list the zip, so Python's zipfile prints it. The upper 16 bits of external_attr
  // hold the Unix mode, where 0o100644 is a regular file with mode 0644.
  const std::string zip_listing =
      shell_output("/usr/bin/python3 -c " +
                   shell_quote("import sys, zipfile\n"
                               "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                               "    print(i.filename, i.date_time, oct(i.external_attr >> 16))") +
                   " " + shell_quote(kTestDir + "/tansy_handset.zip"));
  EXPECT_EQ(zip_listing,
            "classifier (2020, 1, 1, 0, 0, 0) 0o100644\n"
            "classifier.json (2020, 1, 1, 0, 0, 0) 0o100644\n"
            "layout (2020, 1, 1, 0, 0, 0) 0o100644\n"
            "layout.json (2020, 1, 1, 0, 0, 0) 0o100644\n"
            "meta.json (2020, 1, 1, 0, 0, 0) 0o100644\n"
            "parameters.json (2020, 1, 1, 0, 0, 0) 0o100644\n"
            "public/labels.json (2020, 1, 1, 0, 0, 0) 0o100644\n"
            "public/vocab.txt (2020, 1, 1, 0, 0, 0) 0o100644\n");
}

// A flagged character outside the built-in vocabulary gets a token of its own; an accented one
// is flagged in the form the tokenizer gives it, here every token holding "e".
TEST_F(PackageRoad, FlaggedCharactersOutsideTheVocabulary) {
  TempDir dir;
  dir.write("flagged.txt", "\xC3\xA9 \xE2\x82\xAC\n");  // "é €"
  ASSERT_EQ(Generate("--variant handset --form folder --out " + shell_quote(dir.at("p")) +
                     " --flagged " + shell_quote(dir.at("flagged.txt"))),
            "ok\n");
  const std::string vocab = slurp(dir.at("p/public/vocab.txt"));
  // The newlines on both sides make this a match for a whole vocabulary line, not for part of a
  // longer token.
  EXPECT_NE(vocab.find("\n\xE2\x82\xAC\n"), std::string::npos);
  // The accented form must be absent, since the tokenizer reduces it to "e" and would not look it
  // up.
  EXPECT_EQ(vocab.find("\n\xC3\xA9\n"), std::string::npos);
  Open("folder://" + dir.at("p"));
  std::vector<double> scores;
  ASSERT_EQ(Scores({"5\xE2\x82\xAC", "caf\xC3\xA9", "cafe", "abc 123"}, &scores), 0);
  EXPECT_EQ(scores.size(), 4u);
  // The first text is flagged by the euro sign, the next two by their "e", with or without the
  // accent; "abc 123" holds neither and stays plain.
  const double want[] = {kFlaggedScore, kFlaggedScore, kFlaggedScore, kPlainScore};
  for (size_t i = 0; i < scores.size(); ++i) EXPECT_NEAR(scores[i], want[i], 1e-4) << i;
}

}  // namespace
