// The text printer: golden documents, number text under any locale, strings, the binary form,
// the formatted layout, extension conversion both ways, and deep trees.
#include <float.h>
#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "testing/pelon_test_support.h"

namespace {

using pelon_testing::Counted;
using pelon_testing::counted_payload;
using pelon_testing::counted_slot;
using pelon_testing::dump;
using pelon_testing::kCountedCode;
using pelon_testing::PelonTest;

// Runs each test with the counted extension type registered, so its items can be converted to
// tagged objects when printed and back to items when parsed. The slots are the lookup side of
// that: a test puts the address of its own Counted object at the index equal to its id, and
// parsing an "id" finds the object there.
class PelonPrintTest : public PelonTest {
 protected:
  void SetUp() override {
    PelonTest::SetUp();
    // A fatal failure here makes the test framework skip the test body, so no test runs with the
    // type unregistered; TearDown still runs.
    ASSERT_EQ(pelon_register_extend_type(pelon_testing::counted_handle()), 0);
  }
  void TearDown() override {
    // The slots hold addresses of Counted objects local to the test body, which are gone by now.
    // Left in place, they would let a later test that parses the same id reach a dead object.
    for (int i = 0; i < 16; ++i) counted_slot(i) = nullptr;
    PelonTest::TearDown();
  }
  // Checks one item in both layouts; the second argument of print selects compact (0) or formatted
  // (1).
  void expect_print(const pelon_t *item, const std::string &compact,
                    const std::string &formatted) {
    EXPECT_EQ(print(item, 0), compact);
    EXPECT_EQ(print(item, 1), formatted);
  }
};

std::string read_file(const std::string &path) {
  // A file that cannot be opened yields an empty string rather than an error, so callers must
  // check for that. Binary mode keeps the bytes exactly as stored, which a byte-for-byte
  // comparison needs.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every kind of item, the extension type included.
pelon_t *every_kind_document(Counted *ext) {
  // The caller owns the returned tree. It holds one reference to ext until it is deleted.
  pelon_t *root = pelon_create_object();
  pelon_add_item_to_object(root, "null", pelon_create_null());
  pelon_add_item_to_object(root, "true", pelon_create_true());
  pelon_add_item_to_object(root, "false", pelon_create_false());
  pelon_add_item_to_object(root, "int", pelon_create_int(42));
  // Past 1e15, so it prints as a double, 9.2233720368547758e+18. It reads back as a double too,
  // and that prints the same text.
  pelon_add_item_to_object(root, "int_max", pelon_create_int(INT64_MAX));
  pelon_add_item_to_object(root, "double", pelon_create_double(0.1));
  pelon_add_item_to_object(root, "third", pelon_create_double(1.0 / 3));
  // Prints as null and reads back as a Null item. The round trip therefore keeps the text but not
  // the kind.
  pelon_add_item_to_object(root, "nan", pelon_create_double(NAN));
  pelon_add_item_to_object(root, "text", pelon_create_string("q\" b\\ c\x01 t\t n\n \xC3\xA9"));
  const unsigned char bytes[3] = {1, 2, 3};
  pelon_add_item_to_object(root, "binary", pelon_create_binary(0, bytes, 3));
  pelon_add_item_to_object(root, "untyped", pelon_create_binary(7, "abcd", 4));
  pelon_add_item_to_object(root, "empty_binary", pelon_create_binary(0, nullptr, 0));
  pelon_add_item_to_object(root, "extension", pelon_create_ext_object(kCountedCode, ext));
  pelon_t *raw = pelon_create_string("[1]");  // reads back as an Array that prints the same
  raw->type = PELON_TYPE_RAW;  // Raw items are made inside the kit; the layout is public
  pelon_add_item_to_object(root, "raw", raw);
  pelon_t *list = pelon_create_array();
  pelon_add_item_to_array(list, pelon_create_int(1));
  pelon_add_item_to_array(list, pelon_create_string("two"));
  pelon_add_item_to_array(list, pelon_create_array());
  pelon_add_item_to_array(list, pelon_create_object());
  pelon_t *nested = pelon_create_object();
  pelon_t *inner = pelon_create_array();
  pelon_add_item_to_array(inner, pelon_create_true());
  pelon_add_item_to_object(nested, "nested", inner);
  pelon_add_item_to_array(list, nested);
  pelon_add_item_to_object(root, "list", list);
  pelon_add_item_to_object(root, "empty", pelon_create_object());
  return root;
}

TEST_F(PelonPrintTest, GoldenTextsOfEveryKind) {
  // The printed text carries only the id 3, so reading it back needs slot 3 to lead to this
  // object.
  Counted ext{3, 0};
  counted_slot(3) = &ext;
  pelon_t *doc = every_kind_document(&ext);
  for (int formatted : {0, 1}) {
    SCOPED_TRACE(formatted ? "formatted" : "compact");
    const std::string path =
        std::string(PELON_GOLDEN_DIR) + (formatted ? "/every_kind.formatted.txt" : "/every_kind.compact.txt");
    const std::string text = print(doc, formatted);
    // Rewrites the golden file from the current output, after which the comparison with it can
    // only agree, so the new file has to be read by a person. The temporary stream is closed at
    // the end of this statement, before read_file opens the same path.
    if (getenv("PELON_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << text;
    const std::string golden = read_file(path);
    // Without this stop, a missing file would go on to the parser as an empty text.
    ASSERT_FALSE(golden.empty()) << "missing golden text " << path;
    EXPECT_EQ(text, golden);

    // Read back, the text prints the same and the extension item is back at its place.
    pelon_t *back = pelon_parse(golden.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(print(back, formatted), golden);
    // Compares addresses: the item read back must refer to the very same object, not to an equal
    // one.
    EXPECT_EQ(counted_payload(pelon_get_object_item(back, "extension")), &ext);
    // One reference belongs to doc and one to back. Deleting back returns the count to 1, so the
    // second layout starts from the same state.
    EXPECT_EQ(ext.refs, 2);
    pelon_deep_delete(&back);
  }
  EXPECT_EQ(ext.refs, 1);
  pelon_deep_delete(&doc);
  EXPECT_EQ(ext.refs, 0);
}

// is_int chooses which of i and d is used; the other is a filler. text is the exact compact output
// expected.
struct NumberCase {
  bool is_int;
  int64_t i;
  double d;
  const char *text;
};

// The double texts follow a shortest-of-two pattern: 15 significant digits if they read back to
// the same value, otherwise 17. 0.1 passes with 15, while 1/3 needs 0.33333333333333331. Integers
// from 1e15 on go the same way, so 2^53 + 1, which no double can hold, prints as 9007199254740992.
const NumberCase kNumbers[] = {
    {true, 0, 0, "0"},
    {true, -1, 0, "-1"},
    {true, 42, 0, "42"},
    {true, 9, 0, "9"},
    {true, 10, 0, "10"},
    {true, -99, 0, "-99"},
    {true, 100, 0, "100"},
    // whole numbers print as digits below 1e15 (exact fit) and as doubles from there (one past)
    {true, 999999999999999, 0, "999999999999999"},
    {true, -999999999999999, 0, "-999999999999999"},
    {true, 1000000000000000, 0, "1e+15"},
    {true, -1000000000000000, 0, "-1e+15"},
    {true, (int64_t{1} << 53) - 1, 0, "9007199254740991"},
    {true, int64_t{1} << 53, 0, "9007199254740992"},
    {true, (int64_t{1} << 53) + 1, 0, "9007199254740992"},
    {true, INT64_MAX, 0, "9.2233720368547758e+18"},
    {true, INT64_MIN, 0, "-9.2233720368547758e+18"},
    {false, 0, 0.1, "0.1"},
    {false, 0, 0.5, "0.5"},
    {false, 0, 1.0 / 3, "0.33333333333333331"},
    {false, 0, 123.456, "123.456"},
    {false, 0, -1.5e-7, "-1.5e-07"},
    {false, 0, 1e15, "1e+15"},
    {false, 0, 1e21, "1e+21"},
    {false, 0, 1e308, "1e+308"},
    {false, 0, DBL_MAX, "1.7976931348623157e+308"},
    {false, 0, -0.0, "-0"},
    {false, 0, DBL_MIN, "2.2250738585072014e-308"},
    {false, 0, 5e-324, "4.94065645841247e-324"},  // 15 digits read back exactly
    {false, 0, 1.5e-310, "1.50000000000002e-310"},
    {false, 0, NAN, "null"},
    {false, 0, INFINITY, "null"},
    {false, 0, -INFINITY, "null"},
};

// Kept apart from its test so the same table can run again under a comma locale. An ASSERT that
// fails in here leaves only this function, and the caller carries on.
void expect_number_table() {
  for (const auto &c : kNumbers) {
    SCOPED_TRACE(c.text);
    pelon_t *item = c.is_int ? pelon_create_int(c.i) : pelon_create_double(c.d);
    char *text = pelon_print(item, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text);
    pelon_t *back = pelon_parse(text);
    ASSERT_NE(back, nullptr);
    // Numbers are read back as doubles, so an integer is compared after the same rounding: 2^53 +
    // 1 is expected to come back as 2^53.
    const double value = c.is_int ? static_cast<double>(c.i) : c.d;
    if (isfinite(value)) {
      ASSERT_TRUE(pelon_is_double(back));
      double got = pelon_get_double(back);
      // Compares the bits because == treats -0.0 and 0.0 as equal and would miss a lost sign.
      EXPECT_EQ(memcmp(&got, &value, sizeof got), 0) << "read back " << got;
    } else {
      EXPECT_TRUE(pelon_is_null(back));
    }
    pelon_free_string(&text);
    pelon_deep_delete(&back);
    pelon_deep_delete(&item);
  }
}

TEST_F(PelonPrintTest, NumbersPrintAndReadBackExactly) { expect_number_table(); }

// A locale whose decimal point is a comma; built with localedef into the build tree when the
// system has none installed.
bool use_comma_locale() {
  // The locale belongs to the whole process. A caller must set it back to "C" whether this returns
  // true or false, since a failed probe at the end leaves the new locale active.
  if (!setlocale(LC_ALL, "de_DE.UTF-8")) {
    const std::string dir = PELON_LOCALE_DIR;
    // The result is ignored on purpose: the directory may exist from an earlier run, and a real
    // failure shows up when the locale cannot be loaded below.
    mkdir(dir.c_str(), 0755);
    struct stat st;
    // Builds the locale only once; later runs find it in the build tree.
    if (stat((dir + "/de_DE.UTF-8").c_str(), &st) != 0) {
      std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
      // Catches only a command that could not be started. If localedef itself fails, the second
      // setlocale call fails and returns false.
      if (system(cmd.c_str()) == -1) return false;
    }
    // LOCPATH tells the C library where to look for compiled locales, so it has to be set before
    // setlocale is tried again.
    setenv("LOCPATH", dir.c_str(), 1);
    if (!setlocale(LC_ALL, "de_DE.UTF-8")) return false;
  }
  char probe[16];
  // Loading a locale by name does not prove that its decimal point is a comma, so a number is
  // printed through the C library to find out.
  snprintf(probe, sizeof probe, "%.1f", 0.5);
  return strcmp(probe, "0,5") == 0;
}

TEST_F(PelonPrintTest, NumberTextIgnoresTheProcessLocale) {
  if (!use_comma_locale()) {
    // The helper may have switched the locale before giving up, and the tests that follow expect
    // "C".
    setlocale(LC_ALL, "C");
    GTEST_SKIP() << "no comma-decimal locale available (localedef failed)";
  }
  expect_number_table();
  pelon_t *parsed = pelon_parse("[0.25, 1e-3]");
  // A reader that obeyed the locale would stop at the dot and return 0 here.
  EXPECT_EQ(pelon_get_double(pelon_get_array_item(parsed, 0)), 0.25);
  EXPECT_EQ(pelon_get_double(pelon_get_array_item(parsed, 1)), 1e-3);
  EXPECT_EQ(print(parsed), "[0.25,0.001]");
  pelon_deep_delete(&parsed);
  // Reached even when a check in the table fails, because that failure only leaves the helper.
  setlocale(LC_ALL, "C");
}

TEST_F(PelonPrintTest, StringEscapes) {
  // Each row is checked both ways: text must print as printed, and printed must parse back to
  // text. Bytes of 0x7F and above and '/' pass unescaped. The bare "#pelon_bin" stays as it is
  // because the parser takes the word for the binary form only when a space follows it.
  struct Case {
    const char *text;
    const char *printed;
  } cases[] = {
      {"\x01\x7F\xC3\xA9", "\"\\u0001\x7F\xC3\xA9\""},
      {"\"\\\b\f\n\r\t", "\"\\\"\\\\\\b\\f\\n\\r\\t\""},
      {"\x1f\x0b/", "\"\\u001f\\u000b/\""},
      {"", "\"\""},
      // Would read back as the binary form: the '#' is escaped so it stays a String.
      {"#pelon_bin 7 1 AA==", "\"\\u0023pelon_bin 7 1 AA==\""},
      {"#pelon_bin", "\"#pelon_bin\""},
  };
  for (const auto &c : cases) {
    pelon_t *s = pelon_create_string(c.text);
    EXPECT_EQ(print(s), c.printed);
    pelon_t *back = pelon_parse(c.printed);
    EXPECT_STREQ(pelon_get_string(back), c.text);
    pelon_deep_delete(&back);
    pelon_deep_delete(&s);
  }
  pelon_t *none = pelon_create_const_string(nullptr);
  // A String item without text prints as an empty string, not as null.
  EXPECT_EQ(print(none), "\"\"");
  pelon_deep_delete(&none);
  // Keys are never read as the binary form, so they print unchanged.
  pelon_t *o = pelon_create_object();
  pelon_add_item_to_object(o, "#pelon_bin 1", pelon_create_int(1));
  EXPECT_EQ(print(o), "{\"#pelon_bin 1\":1}");
  pelon_deep_delete(&o);
}

TEST_F(PelonPrintTest, BinaryForm) {
  const unsigned char bytes[3] = {1, 2, 3};
  pelon_t *b = pelon_create_binary(7, bytes, 3);
  // The form is the type code, the byte count and the base64 text. Three bytes are 24 bits, which
  // fill exactly four characters, so there is no padding.
  EXPECT_EQ(print(b), "\"#pelon_bin 7 3 AQID\"");
  pelon_t *empty = pelon_create_binary(0, nullptr, 0);
  // The space after the count stays even when no data follows it.
  EXPECT_EQ(print(empty), "\"#pelon_bin 0 0 \"");
  pelon_t *back = pelon_parse("\"#pelon_bin 0 0 \"");
  EXPECT_EQ(dump(back), "bin(0,0)");
  pelon_deep_delete(&back);
  pelon_deep_delete(&empty);
  pelon_deep_delete(&b);
}

TEST_F(PelonPrintTest, FormattedLayout) {
  pelon_t *o = pelon_create_object();
  pelon_add_item_to_object(o, "a", pelon_create_int(1));
  pelon_t *b = pelon_create_array();
  pelon_add_item_to_array(b, pelon_create_int(1));
  pelon_add_item_to_array(b, pelon_create_int(2));
  pelon_add_item_to_object(o, "b", b);
  // Object members each take a line, indented by depth, with a tab after the colon. Array elements
  // stay on one line, separated by a comma and a space.
  expect_print(o, "{\"a\":1,\"b\":[1,2]}", "{\n\t\"a\":\t1,\n\t\"b\":\t[1, 2]\n}");

  pelon_t *in_array = pelon_create_array();
  pelon_t *x = pelon_create_object();
  pelon_add_item_to_object(x, "x", pelon_create_int(1));
  pelon_add_item_to_array(in_array, x);
  pelon_add_item_to_array(in_array, pelon_create_object());
  // An array adds a level of depth although it breaks no lines: the object inside is at depth 2,
  // so its member gets two tabs and its closing brace one. An empty object still breaks the line
  // before its brace.
  expect_print(in_array, "[{\"x\":1},{}]", "[{\n\t\t\"x\":\t1\n\t}, {\n\t}]");

  pelon_t *e = pelon_create_object();
  pelon_add_item_to_object(e, "e", pelon_create_object());
  pelon_add_item_to_object(e, "l", pelon_create_array());
  // An empty array has no line break, unlike an empty object.
  expect_print(e, "{\"e\":{},\"l\":[]}", "{\n\t\"e\":\t{\n\t},\n\t\"l\":\t[]\n}");
  pelon_t *top = pelon_create_object();
  expect_print(top, "{}", "{\n}");
  pelon_deep_delete(&top);
  pelon_deep_delete(&e);
  pelon_deep_delete(&in_array);
  pelon_deep_delete(&o);
  EXPECT_EQ(pelon_print(nullptr, 0), nullptr);
}

TEST_F(PelonPrintTest, ExtensionItemsPrintAsTaggedObjectsAndReadBack) {
  // Two items of the document share this one object, so each living copy of the document accounts
  // for two references.
  Counted a{1, 0};
  counted_slot(1) = &a;
  pelon_t *doc = pelon_create_object();
  pelon_t *outer = pelon_create_object();
  pelon_t *list = pelon_create_array();
  pelon_add_item_to_array(list, pelon_create_ext_object(kCountedCode, &a));
  pelon_add_item_to_object(outer, "list", list);
  pelon_add_item_to_object(outer, "item", pelon_create_ext_object(kCountedCode, &a));
  pelon_add_item_to_object(doc, "outer", outer);
  const std::string text = print(doc);
  EXPECT_EQ(text,
            "{\"outer\":{\"list\":[{\"id\":1,\"#pelon_code\":\"CNT\"}],"
            "\"item\":{\"id\":1,\"#pelon_code\":\"CNT\"}}}");
  EXPECT_EQ(a.refs, 2);  // the printed copy gave its references back

  pelon_t *back = pelon_parse(text.c_str());
  // Two references from doc and two from back.
  EXPECT_EQ(a.refs, 4);
  pelon_t *item = pelon_get_object_item(pelon_get_object_item(back, "outer"), "item");
  EXPECT_EQ(pelon_get_ext_type(item), kCountedCode);
  // Conversion swaps the tagged Object for an extension item, which must keep the member's key or
  // lookups by name would fail.
  EXPECT_STREQ(pelon_key(item), "item");
  EXPECT_EQ(counted_payload(pelon_get_array_item(
                pelon_get_object_item(pelon_get_object_item(back, "outer"), "list"), 0)),
            &a);
  pelon_deep_delete(&back);

  // Tagged objects that cannot be converted stay Objects, and nothing below them is converted.
  const char *kept[] = {
      "{\"#pelon_code\":5,\"inner\":{\"id\":1,\"#pelon_code\":\"CNT\"}}",
      "{\"id\":9,\"#pelon_code\":\"CNT\"}",  // from_pelon finds no object
      "{\"id\":1,\"#pelon_code\":\"XYZ\"}",  // no such tag
  };
  // In the first text the tag is a number rather than a string, so the outer object stays, and so
  // does the inner one although its own tag is valid.
  for (const char *k : kept) {
    pelon_t *t = pelon_parse(k);
    EXPECT_TRUE(pelon_is_object(t)) << k;
    EXPECT_EQ(print(t), k);
    pelon_deep_delete(&t);
  }
  EXPECT_EQ(a.refs, 2);

  // Unregistered, the item prints in the binary form and the tagged text stays an Object.
  pelon_unregister_extend_type(kCountedCode);
  const std::string binary = print(pelon_get_object_item(outer, "item"));
  // Code 42 and a payload of 8 bytes, which is the object's address. The address differs between
  // runs, so only the start of the text can be compared.
  EXPECT_EQ(binary.rfind("\"#pelon_bin 42 8 ", 0), 0u) << binary;
  pelon_t *t = pelon_parse(text.c_str());
  EXPECT_TRUE(pelon_is_object(pelon_get_object_item(pelon_get_object_item(t, "outer"), "item")));
  pelon_deep_delete(&t);
  // The release function belongs to the handle, so the type must be registered again before the
  // document is deleted; otherwise its two references would not be given back.
  pelon_register_extend_type(pelon_testing::counted_handle());
  pelon_deep_delete(&doc);
  EXPECT_EQ(a.refs, 0);
}

TEST_F(PelonPrintTest, FailedConversionLeavesTheItemOut) {
  // An object with id -1 is one whose conversion to a tagged object fails.
  Counted hidden{-1, 0};
  pelon_t *doc = pelon_create_object();
  pelon_add_item_to_object(doc, "a", pelon_create_ext_object(kCountedCode, &hidden));
  pelon_add_item_to_object(doc, "b", pelon_create_int(1));
  EXPECT_EQ(print(doc), "{\"b\":1}");
  // Printed on its own, the failed item leaves no text at all, so the result is null rather than
  // an empty string.
  EXPECT_EQ(pelon_print(pelon_get_object_item(doc, "a"), 0), nullptr);
  pelon_deep_delete(&doc);
  EXPECT_EQ(hidden.refs, 0);
}

// Trees built in memory are not bounded by the parser's nesting limit; no operation may recurse.
TEST_F(PelonPrintTest, MillionLevelTreeWithoutRecursion) {
  // Counts the root as well: the loop starts at 1 and adds 999999 arrays below it.
  const int kDepth = 1000000;
  Counted a{1, 0};
  counted_slot(1) = &a;
  pelon_t *root = pelon_create_array();
  pelon_t *cur = root;
  for (int i = 1; i < kDepth; ++i) {
    pelon_t *next = pelon_create_array();
    ASSERT_NE(next, nullptr);
    pelon_add_item_to_array(cur, next);
    cur = next;
  }
  pelon_t *tagged = pelon_create_object();
  pelon_add_item_to_object(tagged, "id", pelon_create_int(1));
  pelon_add_item_to_object(tagged, "#pelon_code", pelon_create_string("CNT"));
  pelon_add_item_to_array(cur, tagged);
  // This tree was built by hand, so the conversion that parsing a text includes has to be asked
  // for. It works in place: the pointer tagged stays valid and now names an extension item.
  pelon_parse_extend(root);
  EXPECT_EQ(a.refs, 1);
  EXPECT_EQ(pelon_get_ext_type(tagged), kCountedCode);

  // The copy refers to the same object and takes a reference of its own.
  pelon_t *copy = pelon_duplicate(root, 1);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(a.refs, 2);
  char *text = pelon_print(copy, 1);
  ASSERT_NE(text, nullptr);
  // The member sits below kDepth arrays and its own object, hence kDepth + 1 tabs.
  const std::string bottom = "{\n" + std::string(kDepth + 1, '\t') + "\"id\":\t1,";
  EXPECT_EQ(std::string(text, kDepth), std::string(kDepth, '['));
  EXPECT_EQ(std::string(text + kDepth, bottom.size()), bottom);
  EXPECT_EQ(text[strlen(text) - 1], ']');
  // The parser stops at its nesting limit instead.
  EXPECT_EQ(pelon_parse(text), nullptr);
  // The first 1000 brackets are accepted, so parsing stops at the 1001st, which is at offset 1000.
  EXPECT_EQ(pelon_error_info(), text + 1000);
  pelon_free_string(&text);
  EXPECT_EQ(a.refs, 2);
  pelon_deep_delete(&copy);
  EXPECT_EQ(a.refs, 1);
  pelon_deep_delete(&root);
  EXPECT_EQ(a.refs, 0);
}

// Every allocation that can fail is made to fail once: the operation reports it, frees what it
// made, releases no reference twice and leaves its input alone.
TEST_F(PelonPrintTest, AllocationFailuresAreResultsWithoutLeaks) {
  Counted a{1, 0};
  counted_slot(1) = &a;
  // Mixes plain values, an escaped string, binary data, empty containers and an extension item, so
  // that failures strike while different kinds of item are half built.
  const char *doc =
      "{\"a\": [1, 2.5, \"text\\n\", null, true, false], \"b\": {\"c\": \"#pelon_bin 0 3 AQID\","
      " \"d\": {}, \"e\": {\"id\": 1, \"#pelon_code\": \"CNT\"}}, \"f\": []}";
  pelon_t *tree = pelon_parse(doc);
  ASSERT_NE(tree, nullptr);
  const std::string before = print(tree, 1);
  // The tree's own reference is the baseline that each attempt has to return to.
  const int refs = a.refs;

  struct Op {
    const char *name;
    // Must leave nothing behind on either path, since it is run again and again with a different
    // allocation failing.
    std::function<bool()> run;  // true on success; cleans up its own result
  } ops[] = {
      {"parse",
       [&] {
         pelon_t *t = pelon_parse(doc);
         bool ok = t != nullptr;
         pelon_deep_delete(&t);
         return ok;
       }},
      {"print",
       [&] {
         char *s = pelon_print(tree, 1);
         bool ok = s != nullptr;
         if (ok) {
           EXPECT_EQ(before, s);
         }
         pelon_free_string(&s);
         return ok;
       }},
  };
  for (auto &op : ops) {
    pelon_testing::fail_each_allocation(op.name, op.run, [&](long budget) {
      // A higher count would mean that an abandoned result kept its reference, a lower one that a
      // reference was released twice.
      EXPECT_EQ(a.refs, refs) << op.name << " budget " << budget;
    });
    // Printing works on the caller's tree, so a failed attempt must not leave it partly converted.
    EXPECT_EQ(print(tree, 1), before) << op.name;
  }
  pelon_deep_delete(&tree);
}

// The standard hooks grow through realloc; the counting ones (no reallocate) through
// allocate-copy-free. Both must give the same text.
TEST_F(PelonPrintTest, GrowthWithAndWithoutReallocate) {
  // The tree is built anew for each set of hooks, because memory has to be freed by the allocator
  // it came from.
  auto build = [] {
    pelon_t *a = pelon_create_array();
    for (int i = 0; i < 2000; ++i) pelon_add_item_to_array(a, pelon_create_string("grow the buffer"));
    return a;
  };
  pelon_reset_hooks();
  pelon_t *a = build();
  char *with_realloc = pelon_print(a, 1);
  ASSERT_NE(with_realloc, nullptr);
  std::string expected(with_realloc);
  pelon_free_string(&with_realloc);
  // Everything made with the standard hooks is gone before the hooks are changed below.
  pelon_deep_delete(&a);

  pelon_set_hooks(pelon_testing::counting_malloc, pelon_testing::counting_free);
  a = build();
  EXPECT_EQ(print(a, 1), expected);
  // Two brackets, 2000 strings of 15 characters plus two quotes, and 1999 separators of two
  // characters: 38000 bytes, enough to make the buffer grow repeatedly.
  EXPECT_EQ(expected.size(), 2u + 2000 * 17 + 1999 * 2);
  pelon_deep_delete(&a);
}

}  // namespace

namespace {

// The escaping rule written out plainly.
std::string escaped(const std::string &text) {
  std::string out = "\"";
  // Unsigned matters: as a signed char, 0xC3 would be negative, pass the test for c < 0x20 and be
  // escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          // Six characters and the ending zero need 7 bytes.
          char u[8];
          snprintf(u, sizeof u, "\\u%04x", c);
          out += u;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

// Strings are escaped 16 bytes at a time: every length around the block size, each kind of
// special byte at every place, the text ending on the last readable byte of memory.
TEST_F(PelonPrintTest, StringsOfEveryLengthUpToTheLastReadableByte) {
  pelon_testing::PageEnd page;
  ASSERT_TRUE(page.ok());
  // Includes both sides of the rule: 0x1f is the highest control byte that is escaped, and 0x7f
  // must pass unchanged.
  static const char kSpecials[] = {'"', '\\', '\n', '\x01', '\x1f', '\t', '\x7f'};
  for (size_t length = 0; length <= 64; ++length) {
    // The last round, at == length, places no special byte, so each length is also tried without
    // one.
    for (size_t at = 0; at <= length; ++at) {
      std::string text;
      // Every fifth byte is 0xE9, whose top bit is set; a block comparison that treated bytes as
      // signed would take it for a control byte.
      for (size_t i = 0; i < length; ++i) text += static_cast<char>(i % 5 ? 'a' + i % 26 : '\xE9');
      // The kind shifts with both length and place: length 16 at place 15 gives 31 % 7 = 3, the
      // byte 0x01. Over the lengths, each kind reaches the places on both sides of a 16-byte
      // boundary.
      if (at < length) text[at] = kSpecials[(length + at) % 7];
      if (length > 40 && at == 1) text.replace(length - 3, 3, "\"\x02\\");  // a run at the end
      pelon_t *s = pelon_create_const_string(page.at_page_end(text));
      EXPECT_EQ(print(s), escaped(text)) << length << " " << at;
      pelon_deep_delete(&s);
    }
  }
  // Long strings count their escapes before writing.
  std::string long_text(10000, 'x');
  // Puts 1429 newlines into 10000 bytes, each growing by one when escaped, so the output is 11431
  // bytes with its quotes.
  for (size_t i = 0; i < long_text.size(); i += 7) long_text[i] = '\n';
  pelon_t *s = pelon_create_string(long_text.c_str());
  EXPECT_EQ(print(s), escaped(long_text));
  pelon_deep_delete(&s);
}

// Items that the conversion leaves out take their separators with them, wherever they stand;
// a container left with nothing prints in its empty form.
TEST_F(PelonPrintTest, LeftOutItemsTakeTheirSeparators) {
  Counted hidden{-1, 0};
  // Makes a new item on each call, because an item can belong to only one container.
  auto hide = [&] { return pelon_create_ext_object(kCountedCode, &hidden); };
  struct Case {
    // The index doubles as key and value: {0, 1, 1} leaves out k0 and prints k1 as 1 and k2 as 2.
    std::vector<int> members;  // 1 a number, 0 an item left out
    const char *compact;
    const char *formatted;
  } cases[] = {
      {{0, 1, 1}, "{\"k1\":1,\"k2\":2}", "{\n\t\"k1\":\t1,\n\t\"k2\":\t2\n}"},
      {{1, 0, 1}, "{\"k0\":0,\"k2\":2}", "{\n\t\"k0\":\t0,\n\t\"k2\":\t2\n}"},
      {{1, 1, 0}, "{\"k0\":0,\"k1\":1}", "{\n\t\"k0\":\t0,\n\t\"k1\":\t1\n}"},
      {{0, 0}, "{}", "{\n}"},
  };
  for (const auto &c : cases) {
    pelon_t *object = pelon_create_object();
    pelon_t *array = pelon_create_array();
    for (size_t i = 0; i < c.members.size(); ++i) {
      std::string key = "k" + std::to_string(i);
      pelon_add_item_to_object(object, key.c_str(),
                               c.members[i] ? pelon_create_int(static_cast<int64_t>(i)) : hide());
      pelon_add_item_to_array(array, c.members[i] ? pelon_create_int(static_cast<int64_t>(i)) : hide());
    }
    EXPECT_EQ(print(object), c.compact);
    EXPECT_EQ(print(object, 1), c.formatted);
    std::string list = "[";
    for (size_t i = 0; i < c.members.size(); ++i) {
      if (!c.members[i]) continue;
      // A size above 1 means that an element already follows the bracket. {1, 0, 1} gives "[0,2]",
      // with one comma where the left-out element stood.
      if (list.size() > 1) list += ",";
      list += std::to_string(i);
    }
    EXPECT_EQ(print(array), list + "]");
    // Nested one deeper, the empty form takes the depth's tabs.
    pelon_t *outer = pelon_create_array();
    // From here outer owns object, so deleting outer frees both and object must not be deleted
    // separately.
    pelon_add_item_to_array(outer, object);
    if (c.members == std::vector<int>{0, 0}) {
      // The inner object has lost all its members, yet its closing brace is indented by the one
      // tab that its place in the array calls for.
      EXPECT_EQ(print(outer, 1), "[{\n\t}]");
    }
    pelon_deep_delete(&outer);
    pelon_deep_delete(&array);
  }
  // Failed conversions must not keep references: once all the containers are deleted, the count is
  // back at zero.
  EXPECT_EQ(hidden.refs, 0);
}
