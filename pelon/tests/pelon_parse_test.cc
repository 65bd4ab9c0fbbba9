// The text parser: lenient rules, escapes, nesting, the binary form, error positions, and the
// JSON conformance corpus.
#include <math.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "testing/pelon_test_support.h"

namespace {

using pelon_testing::dump;
using pelon_testing::PelonTest;

class PelonParseTest : public PelonTest {};

const long kFails = -1;

struct Case {
  std::string text;
  std::string expected;  // dump of the tree; empty when the parse must fail
  long error_offset;     // where a failed parse stops
};

void check(const Case &c) {
  SCOPED_TRACE("text: " + c.text);
  pelon_t *tree = pelon_parse(c.text.c_str());
  if (c.expected.empty()) {
    EXPECT_EQ(tree, nullptr) << dump(tree);
    ASSERT_NE(pelon_error_info(), nullptr);
    EXPECT_EQ(pelon_error_info() - c.text.c_str(), c.error_offset);
  } else {
    ASSERT_NE(tree, nullptr) << "stopped at " << (pelon_error_info() - c.text.c_str());
    EXPECT_EQ(dump(tree), c.expected);
    EXPECT_EQ(pelon_error_info(), nullptr);
  }
  pelon_deep_delete(&tree);
}

TEST_F(PelonParseTest, LenientRulesAndFailurePositions) {
  const std::string digits70(70, '7');
  const Case cases[] = {
      {"  {\"a\": 1, \"b\": 2.5e1, \"c\": -0.5} trailing words", "{\"a\":1,\"b\":25,\"c\":-0.5}", 0},
      {"\xEF\xBB\xBF[]", "[]", 0},
      {"\xEF\xBB\xBF" "7", "7", 0},
      {"[1,\t\v\x01 2]", "[1,2]", 0},
      {"0x1F", "0", 0},
      {"[0x1F]", "", 2},
      {"nullx", "null", 0},
      {"[nullx]", "", 5},
      {"[truefalse]", "", 5},
      {"[1,]", "", 3},
      {"{\"a\" 1}", "", 5},
      {"{\"a\":1,}", "", 7},
      {"{1:2}", "", 1},
      {"[1 2]", "", 3},
      {"{\"a\":1", "", 6},
      {"[", "", 1},
      {"", "", 0},
      {"   ", "", 3},
      {"-", "", 0},
      {"+1", "", 0},
      {".5", "", 0},
      {"1.", "1", 0},
      {"007", "7", 0},
      {"-1E+2", "-100", 0},
      {"1.5.3", "1.5", 0},
      {"[1.5.3]", "", 4},
      {"1e400", "inf", 0},
      {digits70, "7.77778e+69", 0},  // long numbers convert whole
      {"[" + digits70 + "]", "[7.77778e+69]", 0},
      {"\"abc", "", 1},
      {"[\"ab\\", "", 2},
      {"\"a\\xb\"", "", 2},
      {"\"tab\there\"", "\"tab\there\"", 0},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\"\\/\b\f\n\r\t\"", 0},
      {"{\"#pelon_bin 1 0 \": 1}", "{\"#pelon_bin 1 0 \":1}", 0},
      {"{\"a\":1,\"a\":2}", "{\"a\":1,\"a\":2}", 0},
      {"[[], {}, [{}]]", "[[],{},[{}]]", 0},
      {"]", "", 0},
  };
  for (const auto &c : cases) check(c);

  pelon_t *num = pelon_parse("[12, -3, 4.5e2]");
  for (pelon_t *c = pelon_child(num); c; c = c->next) EXPECT_TRUE(pelon_is_double(c));
  pelon_deep_delete(&num);
  pelon_t *minus_zero = pelon_parse("-0");
  EXPECT_TRUE(signbit(pelon_get_double(minus_zero)));
  pelon_deep_delete(&minus_zero);
  EXPECT_EQ(pelon_parse(nullptr), nullptr);
  EXPECT_EQ(pelon_error_info(), nullptr);
}

TEST_F(PelonParseTest, UnicodeEscapesBecomeUtf8) {
  const Case cases[] = {
      {"\"\\u0041\\u00e9\\u00E9\"", "\"A\xC3\xA9\xC3\xA9\"", 0},
      {"\"\\u20ac\"", "\"\xE2\x82\xAC\"", 0},
      {"\"\\uD83D\\uDE00\"", "\"\xF0\x9F\x98\x80\"", 0},
      {"\"\\udbff\\udfff\"", "\"\xF4\x8F\xBF\xBF\"", 0},
      {"\"x\\uD83D\"", "", 2},
      {"\"x\\uDE00\"", "", 2},
      {"\"\\uD83D\\u0041\"", "", 1},
      {"\"\\uD83Dxxxxxx\"", "", 1},
      {"\"\\u12\"", "", 1},
      // Not hexadecimal: rejected instead of cutting the text at a zero byte.
      {"\"\\u00zz\"", "", 1},
      {"\"a\\u0000b\"", "\"a\"", 0},
      {"\"raw \x01\xff bytes\"", "\"raw \x01\xff bytes\"", 0},
  };
  for (const auto &c : cases) check(c);
}

TEST_F(PelonParseTest, NestingStopsAtOneThousand) {
  for (int depth : {1000, 1001}) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += i % 2 ? "{\"k\":" : "[";
    text += "0";
    for (int i = depth - 1; i >= 0; --i) text += i % 2 ? "}" : "]";
    pelon_t *tree = pelon_parse(text.c_str());
    if (depth == 1000) {
      ASSERT_NE(tree, nullptr);
      int levels = 0;
      for (pelon_t *c = tree; pelon_child(c); c = pelon_child(c)) ++levels;
      EXPECT_EQ(levels, 1000);
    } else {
      EXPECT_EQ(tree, nullptr);
      // The 1001st opening bracket is where it stops.
      EXPECT_EQ(pelon_error_info() - text.c_str(), static_cast<long>(text.find('[', 500 * 6)));
    }
    pelon_deep_delete(&tree);
  }
}

TEST_F(PelonParseTest, BinaryTextForm) {
  const std::string huge = "\"#pelon_bin 0 18446744073709551615 AAAA\"";
  const Case cases[] = {
      {"\"#pelon_bin 3 4 AQIDBA==\"", "bin(3,4)", 0},
      {"[\"#pelon_bin 3 5 AQIDBA==\"]", "", 1},
      {"\"#pelon_bin 0 0\"", "bin(0,0)", 0},
      {"\"#pelon_bin 0 0 \"", "bin(0,0)", 0},
      {"\"#pelon_bin 300 1 AA==\"", "bin(44,1)", 0},
      {"\"#pelon_bin -1 1 AA==\"", "bin(255,1)", 0},
      {"\"#pelon_bin 7\"", "", 0},
      {"\"#pelon_bin x 1 AA==\"", "", 0},
      {"\"#pelon_bin 7 -1 AA==\"", "", 0},
      {"\"#pelon_bin 7 1 AA==", "", 0},
      {"\"#pelon_bin 7 99999999999999999999 AA==\"", "", 0},
      {huge, "", 0},
      {"\"#pelon_bin 7 2 A-B=\"", "", 0},  // URL-safe character in a standard text
      {"\"#pelon_bin 1 1 AQ ID\"", "bin(1,1)", 0},  // one token: the rest is not read
      {"\"#pelon_bin\"", "\"#pelon_bin\"", 0},
      {"\"\\u0023pelon_bin 7 1 AA==\"", "\"#pelon_bin 7 1 AA==\"", 0},
  };
  for (const auto &c : cases) check(c);

  pelon_t *b = pelon_parse("\"#pelon_bin 3 4 AQIDBA==\"");
  const unsigned char expected[4] = {1, 2, 3, 4};
  EXPECT_EQ(memcmp(pelon_get_binary_data(b), expected, 4), 0);
  pelon_deep_delete(&b);

  // A payload that a registered type would release is an object address; text cannot hand out
  // one of those. A type that keeps plain bytes reads its binary form as usual.
  ASSERT_EQ(pelon_register_extend_type(pelon_testing::counted_handle()), 0);
  check({"[\"#pelon_bin 42 8 AAAAAAAAAAA=\"]", "", 1});
  pelon_extend_handle_t bytes = pelon_testing::counted_handle();
  bytes.release = nullptr;
  bytes.duplicate = nullptr;
  pelon_set_extend_handle(bytes);
  check({"[\"#pelon_bin 42 8 AAAAAAAAAAA=\"]", "[bin(42,8)]", 0});
}

TEST_F(PelonParseTest, ErrorInfoFollowsTheLastParse) {
  const char *bad = "{\"a\": [1, 2,, 3]}";
  EXPECT_EQ(pelon_parse_shallow(bad), nullptr);
  EXPECT_EQ(pelon_error_info(), bad + 12);
  pelon_t *ok = pelon_parse_shallow("[]");
  EXPECT_EQ(pelon_error_info(), nullptr);
  pelon_deep_delete(&ok);
}

std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Texts that are not JSON but that this parser accepts by design, and why.
const std::map<std::string, std::string> &accepted_invalid() {
  static const std::string kFirstValue = "only the first value is read; what follows is ignored";
  static const std::string kLeadingZero = "leading zeros are accepted";
  static const std::string kFraction = "a digit followed by '.' needs no fraction digits";
  static const std::string kControl = "control characters inside strings are copied unchanged";
  static const std::map<std::string, std::string> m = {
      {"n_array_comma_after_close.json", kFirstValue},
      {"n_array_extra_close.json", kFirstValue},
      {"n_multidigit_number_then_00.json", "the text ends at its first zero byte"},
      {"n_number_-01.json", kLeadingZero},
      {"n_number_-2..json", kFraction},
      {"n_number_0.e1.json", kFraction},
      {"n_number_2.e+3.json", kFraction},
      {"n_number_2.e-3.json", kFraction},
      {"n_number_2.e3.json", kFraction},
      {"n_number_neg_int_starting_with_zero.json", kLeadingZero},
      {"n_number_neg_real_without_int_part.json", "'-' may be followed directly by '.'"},
      {"n_number_real_without_fractional_part.json", kFraction},
      {"n_number_with_leading_zero.json", kLeadingZero},
      {"n_object_trailing_comment.json", kFirstValue},
      {"n_object_trailing_comment_open.json", kFirstValue},
      {"n_object_trailing_comment_slash_open.json", kFirstValue},
      {"n_object_trailing_comment_slash_open_incomplete.json", kFirstValue},
      {"n_object_with_trailing_garbage.json", kFirstValue},
      {"n_string_unescaped_newline.json", kControl},
      {"n_string_unescaped_tab.json", kControl},
      {"n_string_with_trailing_garbage.json", kFirstValue},
      {"n_structure_array_trailing_garbage.json", kFirstValue},
      {"n_structure_array_with_extra_array_close.json", kFirstValue},
      {"n_structure_close_unopened_array.json", kFirstValue},
      {"n_structure_double_array.json", kFirstValue},
      {"n_structure_number_with_trailing_garbage.json", kFirstValue},
      {"n_structure_object_followed_by_closing_object.json", kFirstValue},
      {"n_structure_object_with_trailing_garbage.json", kFirstValue},
      {"n_structure_trailing_#.json", kFirstValue},
      {"n_structure_whitespace_formfeed.json", "every byte up to 0x20 counts as whitespace"},
  };
  return m;
}

// The corpus sits beside the repository (../shared); a clone without it skips, saying so, and CI
// (configured with PELORA_REQUIRE_SHARED) fails instead.
TEST_F(PelonParseTest, ConformanceCorpus) {
  const std::filesystem::path dir = PELON_JSON_SUITE_DIR;
  if (!std::filesystem::is_directory(dir)) {
    const std::string why = "JSON conformance corpus not found at " + dir.string() +
                            " (configure with -DPELON_JSON_SUITE_DIR=<dir>)";
    if (PELON_JSON_SUITE_REQUIRED) FAIL() << why;
    GTEST_SKIP() << why;
  }
  std::set<std::string> accepted;
  int y = 0, n = 0, i = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    const std::string text = read_file(entry.path());
    pelon_t *tree = pelon_parse(text.c_str());
    if (tree) {
      // Whatever parses must print.
      char *printed = pelon_print(tree, 0);
      EXPECT_NE(printed, nullptr) << name;
      pelon_free_string(&printed);
    }
    if (name.rfind("y_", 0) == 0) {
      ++y;
      EXPECT_NE(tree, nullptr) << name << " must parse";
    } else if (name.rfind("n_", 0) == 0) {
      ++n;
      if (tree) accepted.insert(name);
    } else if (name.rfind("i_", 0) == 0) {
      ++i;  // implementation-defined: either outcome, as long as nothing breaks
    }
    pelon_deep_delete(&tree);
  }
  ASSERT_GT(y, 0) << "no y_ files in " << dir;
  ASSERT_GT(n, 0) << "no n_ files in " << dir;
  if (getenv("PELON_LIST_ACCEPTED")) {
    for (const auto &name : accepted) printf("%s\n", name.c_str());
  }
  for (const auto &name : accepted) {
    EXPECT_TRUE(accepted_invalid().count(name)) << name << " is accepted but not listed";
  }
  for (const auto &kv : accepted_invalid()) {
    EXPECT_TRUE(accepted.count(kv.first)) << kv.first << " is listed as accepted but fails";
  }
}

}  // namespace

namespace {

// A plain reading of the escapes the test texts use.
std::string unescape(const std::string &body) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\') {
      out += body[i];
      continue;
    }
    char c = body[++i];
    switch (c) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'u':  // \u00e9 only
        out += "\xC3\xA9";
        i += 4;
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// Strings are scanned 16 bytes at a time: every length around the block size, escapes at every
// place, the text ending on the last readable byte of memory, terminated or not.
TEST_F(PelonParseTest, StringsOfEveryLengthUpToTheLastReadableByte) {
  pelon_testing::PageEnd page;
  ASSERT_TRUE(page.ok());
  static const char *const kEscapes[] = {"\\\"", "\\\\", "\\n", "\\u00e9", "\\/", "\\t"};
  for (size_t length = 0; length <= 64; ++length) {
    for (size_t at = 0; at <= length; ++at) {
      std::string body;
      for (size_t i = 0; i < length; ++i) body += static_cast<char>(i % 3 ? 'a' + i % 26 : '\xC3');
      // One escape at `at` (none in the row at == length), and a pair at the end for the
      // longer rows.
      if (at < length) body.insert(at, kEscapes[(length + at) % 6]);
      if (length > 32 && at == 0) body += "\\\\\\\"";
      SCOPED_TRACE("body: " + body);
      for (const char *tail : {"\"", "\"]"}) {
        bool in_array = tail[1] == ']';
        std::string text = std::string(in_array ? "[" : "") + "\"" + body + tail;
        const char *placed = page.at_page_end(text);
        pelon_t *tree = pelon_parse(placed);
        ASSERT_NE(tree, nullptr);
        const pelon_t *s = in_array ? pelon_child(tree) : tree;
        EXPECT_EQ(pelon_get_string(s), unescape(body));
        pelon_deep_delete(&tree);
      }
      // Without its closing quote the text ends inside the string: the failure is one past
      // the opening quote.
      const char *open = page.at_page_end("[\"" + body);
      EXPECT_EQ(pelon_parse(open), nullptr);
      EXPECT_EQ(pelon_error_info(), open + 2);
    }
  }
  // A backslash right before the end escapes nothing.
  const char *cut = page.at_page_end("\"abcdefghijklmnopq\\");
  EXPECT_EQ(pelon_parse(cut), nullptr);
  EXPECT_EQ(pelon_error_info(), cut + 1);
  // A bad escape fails at its backslash, wherever it stands.
  for (size_t at = 0; at < 40; ++at) {
    std::string text = "\"" + std::string(at, 'x') + "\\q" + std::string(20, 'y') + "\"";
    const char *placed = page.at_page_end(text);
    EXPECT_EQ(pelon_parse(placed), nullptr);
    EXPECT_EQ(pelon_error_info(), placed + 1 + at) << at;
  }
}
