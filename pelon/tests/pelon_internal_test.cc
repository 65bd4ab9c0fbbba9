// The operations the libraries use among themselves (not exported): compare, member adders,
// references, array creators, case-insensitive edits, the print variants, base64 and minify.
#include "pelon_block.h"
#include "pelon_internal.h"
#include "pelon_number.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/pelon_forest.h"
#include "testing/pelon_test_support.h"

namespace {

using pelon_testing::Counted;
using pelon_testing::dump;
using pelon_testing::kCountedCode;
using pelon_testing::PelonTest;

// Drives the unexported operations directly, mostly by building or parsing a small tree, applying
// one operation and comparing the dumped text or the item's links. The base fixture counts
// allocations through hooks, so a leak on a success or failure path fails the test as well; a
// derived fixture gives those hooks up to watch how freed blocks are kept per thread. Number
// printing and reading are checked against printf, strtod and the slower general reader, over
// tables of edges and random values from fixed seeds.
class PelonInternalTest : public PelonTest {};

using pelon_testing::forest;

// Blocks are kept only for the standard allocator: these tests leave the counting hooks for it
// and put them back before the fixture counts.
class PelonBlockKeepTest : public PelonInternalTest {
 protected:
  void SetUp() override {
    PelonInternalTest::SetUp();
    // Trees made from here on come from the standard allocator, so a test must delete them before
    // its body ends: after TearDown swaps the hooks back, they would be freed through
    // counting_free.
    pelon_reset_hooks();
  }
  void TearDown() override {
    pelon_set_hooks(pelon_testing::counting_malloc, pelon_testing::counting_free);
    PelonInternalTest::TearDown();
  }
};

TEST_F(PelonBlockKeepTest, DeletedBlocksServeTheThreadsNextParse) {
  const std::string text = forest(300, 100);  // about 1.5 MB of items, below what is kept
  // Earlier tests on this thread may have left blocks behind, so the first parse is compared with
  // this reading and not with zero.
  const size_t before = pelon_block_kept_bytes();
  pelon_t *tree = pelon_parse(text.c_str());
  ASSERT_NE(tree, nullptr);
  EXPECT_LE(pelon_block_kept_bytes(), before);  // the parse took what was kept
  pelon_deep_delete(&tree);
  const size_t kept = pelon_block_kept_bytes();
  // 300 times 100 gives 30000 items, and the blocks kept must hold at least that many. They are
  // counted in whole full blocks, whatever part of the last one the items used.
  EXPECT_GE(kept, size_t{30000} * sizeof(pelon_t));
  EXPECT_EQ(kept % kPelonFullBlock, 0u);
  tree = pelon_parse(text.c_str());
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(pelon_block_kept_bytes(), 0u);  // the same document fits the same blocks
  EXPECT_EQ(print(tree), text);
  pelon_deep_delete(&tree);
  EXPECT_EQ(pelon_block_kept_bytes(), kept);
}

TEST_F(PelonBlockKeepTest, KeptBytesStayWithinTheLatestLargeParse) {
  const std::string large = forest(1000, 200);  // about 10 MB of items
  pelon_t *tree = pelon_parse(large.c_str());
  ASSERT_NE(tree, nullptr);
  // A later parse that took less lowers the bound to kPelonKeep: exactly that much stays.
  pelon_block_note_parse(kPelonFullBlock);
  pelon_deep_delete(&tree);
  // The match can be exact only while kPelonKeep is a whole number of full blocks, since kept
  // bytes grow by full blocks.
  EXPECT_EQ(pelon_block_kept_bytes(), kPelonKeep);
  // The large parse itself sets the bound: everything it took stays.
  tree = pelon_parse(large.c_str());
  ASSERT_NE(tree, nullptr);
  pelon_deep_delete(&tree);
  EXPECT_GT(pelon_block_kept_bytes(), size_t{200000} * sizeof(pelon_t));
  pelon_block_note_parse(kPelonFullBlock);  // leaves the next tests the usual bound
  // No delete happens between the two readings, so lowering the bound must itself drop the surplus
  // at once, without waiting for the next delete.
  EXPECT_EQ(pelon_block_kept_bytes(), kPelonKeep);
}

TEST_F(PelonBlockKeepTest, EachThreadKeepsWhatItDeletes) {
  const std::string text = forest(300, 100);
  const size_t before = pelon_block_kept_bytes();
  pelon_t *tree = pelon_parse(text.c_str());
  ASSERT_NE(tree, nullptr);
  const size_t after_parse = pelon_block_kept_bytes();
  // Both start at values that the checks below reject, so the results must really come from the
  // thread.
  size_t kept_there = 0, left_there = 1;
  std::thread other([&] {
    left_there = pelon_block_kept_bytes();
    // A tree may be deleted on a thread that did not parse it; its blocks then count for the
    // deleting thread, and the parsing thread's figure stays at after_parse.
    pelon_deep_delete(&tree);
    kept_there = pelon_block_kept_bytes();
  });
  other.join();
  EXPECT_EQ(left_there, 0u);
  EXPECT_GT(kept_there, 0u);
  EXPECT_EQ(pelon_block_kept_bytes(), after_parse);
  EXPECT_LE(after_parse, before);
}

TEST_F(PelonInternalTest, CallersHooksSeeEveryBlockFreed) {
  // The counting hooks are installed: the fixture finds nothing outstanding afterwards.
  const size_t before = pelon_block_kept_bytes();
  pelon_t *tree = pelon_parse(forest(300, 100).c_str());
  ASSERT_NE(tree, nullptr);
  // Shows that the parse really went through the hooks; otherwise the zero after the delete would
  // prove nothing.
  EXPECT_GT(pelon_testing::live_allocations().load(), 10);
  pelon_deep_delete(&tree);
  EXPECT_EQ(pelon_testing::live_allocations().load(), 0);
  EXPECT_EQ(pelon_block_kept_bytes(), before);
}

TEST_F(PelonInternalTest, CompareByKindValueAndMembers) {
  // Arrays compare by position and objects by key, so swapped elements differ while swapped
  // members do not. The pairs of unequal length appear in both orders because a comparison that
  // walks just one side would miss extra entries on the other. Repeated keys are covered too: a
  // second "a" with another value, or with no counterpart, makes the objects differ.
  struct Case {
    const char *a;
    const char *b;
    int case_sensitive;
    int equal;
  } cases[] = {
      {"[1, 2.5, \"x\", null, true, false]", "[1, 2.5, \"x\", null, true, false]", 1, 1},
      {"[1, 2]", "[1, 2, 3]", 1, 0},
      {"[1, 2, 3]", "[1, 2]", 1, 0},
      {"[1, 2]", "[2, 1]", 1, 0},
      {"{\"a\": 1, \"b\": [2]}", "{\"b\": [2], \"a\": 1}", 1, 1},
      {"{\"A\": 1}", "{\"a\": 1}", 1, 0},
      {"{\"A\": 1}", "{\"a\": 1}", 0, 1},
      {"{\"a\": 1}", "{\"a\": 1, \"b\": 2}", 1, 0},
      {"{\"a\": 1, \"b\": 2}", "{\"a\": 1}", 1, 0},
      {"{\"a\": 1, \"a\": 2}", "{\"a\": 1, \"a\": 3}", 1, 0},
      {"{\"a\": 1, \"a\": 2}", "{\"a\": 1}", 1, 0},
      {"{\"a\": {\"b\": [{\"c\": \"d\"}]}}", "{\"a\": {\"b\": [{\"c\": \"e\"}]}}", 1, 0},
      {"\"#pelon_bin 0 1 AA==\"", "\"#pelon_bin 0 1 AA==\"", 1, 0},  // binaries never equal
      {"[]", "{}", 1, 0},
      {"\"x\"", "\"x\"", 1, 1},
  };
  for (const auto &c : cases) {
    pelon_t *a = pelon_parse(c.a);
    pelon_t *b = pelon_parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    EXPECT_EQ(pelon_compare(a, b, c.case_sensitive), c.equal) << c.a << " / " << c.b;
    pelon_deep_delete(&a);
    pelon_deep_delete(&b);
  }
  pelon_t *i = pelon_create_int(1);
  pelon_t *d = pelon_create_double(1);
  pelon_t *nan = pelon_create_double(NAN);
  pelon_t *nan2 = pelon_create_double(NAN);
  pelon_t *bin = pelon_create_binary(0, "x", 1);
  pelon_t *arr = pelon_create_array();
  // Kinds are compared before values: an Int 1 and a Double 1 differ though the numbers are equal.
  EXPECT_EQ(pelon_compare(i, d, 1), 0);
  EXPECT_EQ(pelon_compare(nan, nan2, 1), 0);
  EXPECT_EQ(pelon_compare(nan, nan, 1), 1);  // the same item
  // The shortcut for comparing an item with itself, which makes the NaN item and the array equal
  // above and below, must not apply to a Binary.
  EXPECT_EQ(pelon_compare(bin, bin, 1), 0);
  EXPECT_EQ(pelon_compare(arr, arr, 1), 1);
  EXPECT_EQ(pelon_compare(nullptr, arr, 1), 0);
  // The loop variable is a copy, so deleting sets that copy to NULL and leaves i, d and the others
  // dangling; they must not be used after this.
  for (pelon_t *p : {i, d, nan, nan2, bin, arr}) pelon_deep_delete(&p);
}

// Nested objects are compared in both directions; that must not cost 2^depth.
TEST_F(PelonInternalTest, CompareOfDeepTrees) {
  // Two levels would read {"k": {"k": 1, "j": 2}, "j": 2}. If each of the 60 levels compared its
  // nested member once per direction, the innermost value would be reached 2^60 times and the test
  // would not finish.
  std::string nested;
  for (int k = 0; k < 60; ++k) nested += "{\"k\": ";
  nested += "1";
  for (int k = 0; k < 60; ++k) nested += ", \"j\": 2}";
  pelon_t *a = pelon_parse(nested.c_str());
  pelon_t *b = pelon_duplicate(a, 1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(pelon_compare(a, b, 1), 1);
  pelon_deep_delete(&a);
  pelon_deep_delete(&b);

  // A million levels are built by hand because the parser limits nesting. Comparing, copying or
  // deleting this tree with one call frame per level would exhaust the stack.
  pelon_t *root = pelon_create_array();
  pelon_t *cur = root;
  for (int k = 0; k < 1000000; ++k) {
    pelon_t *next = pelon_create_array();
    pelon_add_item_to_array(cur, next);
    cur = next;
  }
  pelon_add_item_to_array(cur, pelon_create_int(1));
  pelon_t *copy = pelon_duplicate(root, 1);
  EXPECT_EQ(pelon_compare(root, copy, 1), 1);
  // cur still points at the innermost array, so the only difference lies at the very bottom and
  // the comparison has to get there to see it.
  cur->child->value.i64 = 2;
  EXPECT_EQ(pelon_compare(root, copy, 1), 0);
  pelon_deep_delete(&copy);
  pelon_deep_delete(&root);
}

TEST_F(PelonInternalTest, MemberAddersAndCaseInsensitiveEdits) {
  pelon_t *o = pelon_create_object();
  EXPECT_TRUE(pelon_is_null(pelon_add_null_to_object(o, "n")));
  EXPECT_TRUE(pelon_is_true(pelon_add_true_to_object(o, "t")));
  EXPECT_TRUE(pelon_is_false(pelon_add_false_to_object(o, "f")));
  // A flag other than 0 gives True, not just 1.
  EXPECT_TRUE(pelon_is_true(pelon_add_bool_to_object(o, "b", 3)));
  EXPECT_EQ(pelon_get_double(pelon_add_double_to_object(o, "d", 1.5)), 1.5);
  EXPECT_EQ(pelon_get_int(pelon_add_int_to_object(o, "i", 7)), 7);
  EXPECT_STREQ(pelon_get_string(pelon_add_string_to_object(o, "s", "x")), "x");
  EXPECT_TRUE(pelon_is_raw(pelon_add_raw_to_object(o, "r", "[1]")));
  EXPECT_TRUE(pelon_is_object(pelon_add_object_to_object(o, "Obj")));
  EXPECT_TRUE(pelon_is_array(pelon_add_array_to_object(o, "arr")));
  // These three calls fail on a missing text, object or key; the dump below shows that they left
  // no half-made member behind.
  EXPECT_EQ(pelon_add_string_to_object(o, "none", nullptr), nullptr);
  EXPECT_EQ(pelon_add_int_to_object(nullptr, "i", 1), nullptr);
  EXPECT_EQ(pelon_add_int_to_object(o, nullptr, 1), nullptr);
  EXPECT_EQ(dump(o),
            "{\"n\":null,\"t\":true,\"f\":false,\"b\":true,\"d\":1.5,\"i\":7,\"s\":\"x\","
            "\"r\":<kind 512>,\"Obj\":{},\"arr\":[]}");

  EXPECT_EQ(pelon_get_object_item_case_insensitive(o, "OBJ"), pelon_get_object_item(o, "Obj"));
  EXPECT_TRUE(pelon_replace_item_in_object_case_insensitive(o, "obj", pelon_create_int(5)));
  EXPECT_STREQ(pelon_key(pelon_get_array_item(o, 8)), "obj");  // the given key, copied
  EXPECT_TRUE(pelon_replace_item_in_object(o, "arr", pelon_create_int(6)));
  // A failed replacement does not take ownership, so the item is kept in a variable and deleted
  // here. The exact lookup misses because the member is called "arr".
  pelon_t *unused = pelon_create_int(0);
  EXPECT_FALSE(pelon_replace_item_in_object(o, "ARR", unused));  // stays with the caller
  pelon_deep_delete(&unused);
  EXPECT_TRUE(pelon_replace_item_in_array(o, 0, pelon_create_int(-1)));
  EXPECT_EQ(pelon_key(pelon_child(o)), nullptr);  // an index replacement keeps its own key
  EXPECT_FALSE(pelon_replace_item_in_array(o, 99, nullptr));
  pelon_delete_item_from_object_case_insensitive(o, "I");
  pelon_t *s = pelon_detach_item_from_object_case_insensitive(o, "S");
  EXPECT_STREQ(pelon_get_string(s), "x");
  pelon_deep_delete(&s);
  // Ten members minus "i" and "s" leave eight. The first one has no key after the replacement by
  // index, and the dump shows that as an empty name.
  EXPECT_EQ(dump(o), "{\"\":-1,\"t\":true,\"f\":false,\"b\":true,\"d\":1.5,\"r\":<kind 512>,"
                     "\"obj\":5,\"arr\":6}");
  pelon_t *last = pelon_get_array_item(o, 7);
  // The first child's prev holds the last item of the list. Replacing and detaching members must
  // keep that link right, or a later append through it would go to the wrong place.
  EXPECT_EQ(pelon_child(o)->prev, last);
  pelon_deep_delete(&o);
}

TEST_F(PelonInternalTest, ReferencesReleaseAndFreeNothing) {
  ASSERT_EQ(pelon_register_extend_type(pelon_testing::counted_handle()), 0);
  Counted c{1, 0};
  pelon_t *owner = pelon_create_array();
  pelon_t *ext = pelon_create_ext_object(kCountedCode, &c);
  pelon_add_item_to_array(owner, ext);
  pelon_add_item_to_array(owner, pelon_create_string("kept"));

  pelon_t *refs = pelon_create_array();
  // The new item shows the same payload without taking a reference to it: c.refs is still 1 after
  // the referencing trees are gone.
  EXPECT_EQ(pelon_add_item_reference_to_array(refs, ext), 1);
  pelon_t *view = pelon_create_object();
  EXPECT_EQ(pelon_add_item_reference_to_object(view, "list", owner), 1);
  // This item borrows the owner's child list from its first element on, so it reports both
  // elements. The owner has to stay alive until the borrowing items are deleted.
  pelon_t *list_ref = pelon_create_array_reference(pelon_child(owner));
  pelon_t *object_ref = pelon_create_object_reference(pelon_child(owner));
  EXPECT_EQ(object_ref->type, PELON_TYPE_OBJECT | PELON_IS_REFERENCE);
  pelon_deep_delete(&object_ref);
  EXPECT_EQ(pelon_child(refs)->type, PELON_TYPE_BINARY | PELON_IS_REFERENCE);
  EXPECT_EQ(pelon_array_size(list_ref), 2);
  EXPECT_EQ(pelon_array_size(pelon_get_object_item(view, "list")), 2);
  pelon_deep_delete(&refs);
  pelon_deep_delete(&view);
  pelon_deep_delete(&list_ref);
  EXPECT_EQ(c.refs, 1);
  EXPECT_STREQ(pelon_get_string(pelon_get_array_item(owner, 1)), "kept");

  // A copy of a reference owns what it copied.
  pelon_t *ref = pelon_create_array();
  pelon_add_item_reference_to_array(ref, ext);
  // Duplicating drops the reference flag and runs the type's duplicate, so refs goes from 1 to 2.
  // Deleting the copy gives one back, deleting ref gives nothing back, and deleting the owner
  // brings the count to 0.
  pelon_t *copy = pelon_duplicate(pelon_child(ref), 1);
  EXPECT_EQ(copy->type, PELON_TYPE_BINARY);
  EXPECT_EQ(c.refs, 2);
  pelon_deep_delete(&copy);
  pelon_deep_delete(&ref);
  pelon_deep_delete(&owner);
  EXPECT_EQ(c.refs, 0);
}

TEST_F(PelonInternalTest, ArrayCreators) {
  // The fractions are exact in binary, so the float values widen to double without extra digits in
  // the text. INT64_MIN shows that integers do not pass through a double on the way.
  const double d[] = {1.5, -2};
  const float f[] = {0.5f, 3.25f};
  const int64_t i[] = {INT64_MIN, 7};
  const char *s[] = {"a", "b", "c"};
  pelon_t *arrays[] = {pelon_create_double_array(d, 2), pelon_create_float_array(f, 2),
                       pelon_create_int_array(i, 2), pelon_create_string_array(s, 3),
                       pelon_create_int_array(i, 0)};
  const char *expected[] = {"[1.5,-2]", "[0.5,3.25]", "[-9223372036854775808,7]",
                            "[\"a\",\"b\",\"c\"]", "[]"};
  for (int k = 0; k < 5; ++k) {
    ASSERT_NE(arrays[k], nullptr);
    EXPECT_EQ(dump(arrays[k]), expected[k]);
    if (pelon_child(arrays[k])) {
      // A list built by appending keeps its last item in the first child's prev, but these
      // creators leave it NULL. Code that finds the tail through prev has to allow for both.
      EXPECT_EQ(pelon_child(arrays[k])->prev, nullptr);
    }
    pelon_deep_delete(&arrays[k]);
  }
  EXPECT_EQ(pelon_create_int_array(i, -1), nullptr);
  EXPECT_EQ(pelon_create_string_array(nullptr, 1), nullptr);
  const char *with_null[] = {"a", nullptr};
  EXPECT_EQ(pelon_create_string_array(with_null, 2), nullptr);  // partial array freed
}

TEST_F(PelonInternalTest, RawItemsAndPrintVariants) {
  pelon_t *raw = pelon_create_raw("[1,2]");
  EXPECT_TRUE(pelon_is_raw(raw));
  EXPECT_EQ(pelon_get_string(raw), nullptr);
  EXPECT_EQ(pelon_create_raw(nullptr), nullptr);
  char *text = pelon_print(raw, 1);
  // Raw text is copied out as it is: the formatted print adds no blank after the comma.
  EXPECT_STREQ(text, "[1,2]");
  pelon_free_string(&text);
  pelon_free(raw->value.str);
  // The text was just freed through the hook, so the pointer is cleared to keep the delete below
  // from freeing it again.
  raw->value.str = nullptr;
  EXPECT_EQ(pelon_print(raw, 0), nullptr);
  pelon_deep_delete(&raw);

  pelon_t *invalid = pelon_new_item(pelon_current_hooks());
  EXPECT_TRUE(pelon_is_invalid(invalid));
  EXPECT_EQ(pelon_print(invalid, 0), nullptr);
  pelon_deep_delete(&invalid);

  pelon_t *doc = pelon_parse("{\"a\": [1, \"two\"], \"b\": {}}");
  const std::string expected = "{\"a\":[1,\"two\"],\"b\":{}}";
  // The text has 22 characters and the buffer 23, one for the terminating NUL. A length of 22 must
  // therefore fail even though the visible characters would fit.
  std::vector<char> buffer(expected.size() + 1, 'x');
  EXPECT_EQ(pelon_print_preallocated(doc, buffer.data(), static_cast<int>(buffer.size()), 0), 1);
  EXPECT_EQ(std::string(buffer.data()), expected);
  EXPECT_EQ(pelon_print_preallocated(doc, buffer.data(), static_cast<int>(buffer.size()) - 1, 0), 0);
  EXPECT_EQ(pelon_print_preallocated(doc, buffer.data(), -1, 0), 0);
  EXPECT_EQ(pelon_print_preallocated(doc, nullptr, 100, 0), 0);
  // The prebuffer is just a starting capacity: 0, 1 and 5 have to grow to hold the 23 bytes, 1000
  // does not, and the text is the same.
  for (int prebuffer : {0, 1, 5, 1000}) {
    char *p = pelon_print_buffered(doc, prebuffer, 0);
    EXPECT_STREQ(p, expected.c_str()) << prebuffer;
    pelon_free_string(&p);
  }
  EXPECT_EQ(pelon_print_buffered(doc, -1, 0), nullptr);
  pelon_deep_delete(&doc);

  // The variants print without the extension conversion.
  ASSERT_EQ(pelon_register_extend_type(pelon_testing::counted_handle()), 0);
  Counted c{1, 0};
  pelon_t *ext = pelon_create_ext_object(kCountedCode, &c);
  char *bin = pelon_print_buffered(ext, 16, 0);
  // rfind from position 0 matches at the very start or not at all, so this checks the prefix with
  // code 42 and length 8 and leaves the encoded bytes after it uncompared.
  EXPECT_EQ(std::string(bin).rfind("\"#pelon_bin 42 8 ", 0), 0u);
  pelon_free_string(&bin);
  pelon_deep_delete(&ext);
}

TEST_F(PelonInternalTest, Base64) {
  struct Case {
    const char *bytes;
    const char *text;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
               {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto &c : cases) {
    char *t = pelon_base64_encode(c.bytes, strlen(c.bytes));
    EXPECT_STREQ(t, c.text);
    // Starts at a value no case produces, so the empty text must really store 0.
    size_t n = 99;
    unsigned char *b = pelon_base64_decode(t, strlen(t), &n);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(n, strlen(c.bytes));
    EXPECT_EQ(memcmp(b, c.bytes, n), 0);
    EXPECT_EQ(b[n], 0);
    free(t);
    free(b);
  }
  // The 16 bits split into 111110, 111111 and 1111 padded to 111100, which are 62, 63 and 60. The
  // two alphabets differ only in 62 and 63, so these two bytes use both differing characters and
  // then the shared '8'.
  const unsigned char high[2] = {0xFB, 0xFF};
  char *std_text = pelon_base64_encode(high, 2);
  char *url_text = pelon_base64url_encode(high, 2);
  EXPECT_STREQ(std_text, "+/8=");
  EXPECT_STREQ(url_text, "-_8=");
  size_t n = 0;
  unsigned char *back = pelon_base64url_decode(url_text, 4, &n);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(memcmp(back, high, 2), 0);
  free(back);
  // A character of the other alphabet has no value here: the decode fails.
  EXPECT_EQ(pelon_base64_decode(url_text, 4, &n), nullptr);
  EXPECT_EQ(pelon_base64url_decode(std_text, 4, &n), nullptr);
  free(std_text);
  free(url_text);

  struct Lenient {
    const char *text;
    const char *bytes;
  } lenient[] = {
      {"Zm9v\nYmFy", "foobar"},  // line breaks and blanks are skipped
      {" Zm 9v ", "foo"},
      {"Zg==Zm9v", "f"},  // stops at the first '='
      {"Zm9vY", "foo"},   // a single leftover character gives nothing
      {"Zm*9v", "foo"},
  };
  for (const auto &l : lenient) {
    unsigned char *b = pelon_base64_decode(l.text, strlen(l.text), &n);
    ASSERT_NE(b, nullptr) << l.text;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b), n), l.bytes) << l.text;
    free(b);
  }
  unsigned char *limited = pelon_base64_decode("Zm9vYmFy", 4, &n);  // only length characters
  EXPECT_EQ(std::string(reinterpret_cast<char *>(limited), n), "foo");
  free(limited);
  EXPECT_EQ(pelon_base64_decode(nullptr, 4, &n), nullptr);
}

TEST_F(PelonInternalTest, Minify) {
  // Inside a string nothing is removed, and an escaped quote does not end it. Unfinished input
  // must stop at the terminator: an open comment drops the rest, an open string keeps its blanks,
  // and a backslash as the last character must not carry the scan past the NUL.
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {" { \"a\" :\t1 ,\r\n \"b\": [ 1, 2 ] } ", "{\"a\":1,\"b\":[1,2]}"},
      {"[1, // one\n 2] // end", "[1,2]"},
      {"[1, /* two\n */ 3]", "[1,3]"},
      {"\"keep  /* this */ // too\"", "\"keep  /* this */ // too\""},
      {"\"esc \\\" still in\" x", "\"esc \\\" still in\"x"},
      {"[1 /* never closed", "[1"},
      {"\"never closed  ", "\"never closed  "},
      {"\"ends in \\", "\"ends in \\"},
      {"a/b", "a/b"},
  };
  for (const auto &c : cases) {
    // The text is edited in place, so each literal is first copied, with its NUL, into writable
    // memory.
    std::vector<char> text(c.in, c.in + strlen(c.in) + 1);
    pelon_minify(text.data());
    EXPECT_STREQ(text.data(), c.out) << c.in;
  }
  pelon_minify(nullptr);
}

TEST_F(PelonInternalTest, ParseOptions) {
  const char *text = "[1, 2]  tail";
  const char *end = nullptr;
  pelon_t *t = pelon_parse_with_opts(text, &end, 0);
  ASSERT_NE(t, nullptr);
  // Offset 6 is just past the ']'. With require_end the two blanks are skipped as well, so the
  // failing call reports offset 8, the 't' of "tail", both through end and through the error
  // position.
  EXPECT_EQ(end, text + 6);
  pelon_deep_delete(&t);
  EXPECT_EQ(pelon_parse_with_opts(text, &end, 1), nullptr);
  EXPECT_EQ(end, text + 8);
  EXPECT_EQ(pelon_error_info(), text + 8);
  t = pelon_parse_with_opts("{} \n ", &end, 1);
  EXPECT_NE(t, nullptr);
  pelon_deep_delete(&t);
  EXPECT_EQ(pelon_parse_with_opts("[1,", &end, 0), nullptr);
  // The text stops where a value was expected, so end points at its terminator.
  EXPECT_STREQ(end, "");
}

}  // namespace

// Numbers print as the shorter of "%1.15g" and "%1.17g" that reads back, which the printer
// works out from the shortest digits: checked against printf itself over a table of edges and
// random bit patterns (subnormals, both exponent forms, every digit count).
TEST_F(PelonInternalTest, NumberTextMatchesPrintf) {
  // 0.1 reads back from 15 digits and stays "0.1". The sum 0.1 + 0.2 gives "0.3" at 15 digits,
  // which reads back as another double, so it takes 17 digits: "0.30000000000000004".
  auto reference = [](double x) {
    char b[64];
    snprintf(b, sizeof b, "%1.15g", x);
    double back = 0;
    if (sscanf(b, "%lg", &back) != 1 || back != x) snprintf(b, sizeof b, "%1.17g", x);
    return std::string(b);
  };
  std::vector<double> values = {0.0, -0.0, 0.1, 1.0 / 3, 1e15, -1e15, 1e16, 1e17, 1e21, 1e22,
                                1e-4, 1e-5, 0.00012345, 123456789012345.6, 9007199254740993.0,
                                5e-324, 2.2250738585072014e-308, 2.2250738585072009e-308,
                                1.7976931348623157e308, -0x0.0850dabc56d3cp-1022, 0x0.00a4b10bdb88p-1022,
                                // the ends of the exact range, carries, and ties at 17 digits
                                9.9999999999999995e-12, 1e-11, 1e-12, 9.999999999999999e42, 1e43,
                                1e44, 0.99999999999999999, 999999999999999.9, 9999999999999998.0,
                                1e16 + 2, 123456789012345680.0, 0.1 + 0.2, 5e-5, 2.5, 0.125,
                                123456789012345.625, 12345678901234.5625, -98765432109876.375};
  std::mt19937_64 rng(21);
  for (int i = 0; i < 100000; ++i) {
    uint64_t bits = rng();
    double x;
    memcpy(&x, &bits, sizeof x);
    // Random bits can also form NaN or infinity, which have no number text to compare.
    if (isfinite(x)) values.push_back(x);
    // A whole number between -1000000 and 1000000 scaled by 2^-60 to 2^19: few significant bits
    // over a wide range of magnitudes.
    values.push_back(ldexp(static_cast<double>(rng() % 2000001) - 1e6, static_cast<int>(rng() % 80) - 60));
    // full 53-bit mantissas from 1e-16 to 1e45, and short decimals, both printed digit counts
    values.push_back(ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 250) - 105));
    values.push_back(static_cast<double>(rng() % 100000) / 977.0);
    values.push_back(static_cast<double>(static_cast<int64_t>(rng() % 2000000) - 1000000) *
                     pow(10.0, static_cast<int>(rng() % 60) - 30));
  }
  for (double x : values) {
    char out[32];
    size_t n = pelon_format_number(x, out);
    ASSERT_EQ(std::string(out, n), reference(x)) << std::hexfloat << x;
  }
}

// is_int picks which of the two values counts; the other one is ignored.
struct ArrayNumber {
  bool is_int;
  int64_t i;
  double d;
};

// Ints and doubles are mixed in one table so that a single array switches between the two forms,
// with non-finite values, which print as null, in between ordinary numbers.
const ArrayNumber kNumbers[] = {
    {true, 0, 0},      {true, -7, 0},     {true, 999999999999999, 0}, {true, 1000000000000000, 0},
    {true, INT64_MIN, 0}, {false, 0, -0.0}, {false, 0, 0.1},          {false, 0, 1.0 / 3},
    {false, 0, 1e15},  {false, 0, -1e300}, {false, 0, NAN},           {false, 0, INFINITY},
    {false, 0, 5e-324}, {false, 0, 123456.0}, {false, 0, -2.5e-7},
};

// An array of numbers prints as its items' own texts joined, compact and formatted, whatever room
// the buffer has left: every value of a table in a row (non-finite ones among them), into growing
// buffers and into preallocated ones of exactly the length and one byte less.
TEST_F(PelonInternalTest, ArraysOfNumbersPrintAsTheirItemsJoined) {
  for (int formatted = 0; formatted < 2; ++formatted) {
    pelon_t *array = pelon_create_array();
    std::string want = "[";
    for (int round = 0; round < 3; ++round) {
      for (const auto &c : kNumbers) {
        pelon_t *item = c.is_int ? pelon_create_int(c.i) : pelon_create_double(c.d);
        char *text = pelon_print(item, 0);
        ASSERT_NE(text, nullptr);
        // While want holds just the "[" no separator is due. The formatted form puts a blank after
        // each comma and no line breaks.
        if (want.size() > 1) want += formatted ? ", " : ",";
        want += text;
        pelon_free_string(&text);
        pelon_add_item_to_array(array, item);
      }
    }
    want += "]";
    char *text = pelon_print(array, formatted);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text, want);
    pelon_free_string(&text);
    // Starting at 1 or 30 bytes makes the buffer grow in the middle of the array, while the last
    // size fits the text and its NUL exactly.
    for (int prebuffer : {1, 30, static_cast<int>(want.size()) + 1}) {
      text = pelon_print_buffered(array, prebuffer, formatted);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text, want) << "prebuffer " << prebuffer;
      pelon_free_string(&text);
    }
    std::string buffer(want.size() + 1, 'x');
    ASSERT_EQ(pelon_print_preallocated(array, &buffer[0], static_cast<int>(buffer.size()), formatted), 1);
    EXPECT_EQ(buffer.c_str(), want);
    EXPECT_EQ(pelon_print_preallocated(array, &buffer[0], static_cast<int>(want.size()), formatted), 0);
    pelon_deep_delete(&array);
  }
}

// The integer writer gives printf's digits at every digit count's ends and at the extremes.
TEST_F(PelonInternalTest, IntegerTextMatchesPrintf) {
  std::vector<int64_t> values = {0, INT64_MAX, INT64_MIN, INT64_MIN + 1};
  // The limit keeps 10 * p - 1 and the step itself in range: the last p is 10^17, and the 10^18
  // that ends the loop still fits.
  for (int64_t p = 1; p <= INT64_MAX / 10; p *= 10) {
    for (int64_t v : {p - 1, p, p + 1, 10 * p - 1}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  std::mt19937_64 rng(5);
  // Shifting by 0 to 63 bits spreads the values over short and long numbers; unshifted values
  // would nearly all have 18 to 20 digits.
  for (int i = 0; i < 20000; ++i) values.push_back(static_cast<int64_t>(rng() >> (rng() % 64)));
  for (int64_t v : values) {
    char want[32], got[32];
    snprintf(want, sizeof want, "%lld", static_cast<long long>(v));
    size_t n = pelon_format_integer(v, got);
    ASSERT_EQ(std::string(got, n), want);
    // The count leaves out the NUL, but the writer must still put one there.
    ASSERT_EQ(got[n], '\0');
  }
}

// The parser's one-pass number reading gives the value and length of the general reading of the
// whole run of number characters, and strtod's value: a table of the forms and edges of its
// exact path, then random texts of every digit count.
TEST_F(PelonInternalTest, NumberScanMatchesGeneralReading) {
  auto check = [](const std::string &text) {
    size_t run = 0;
    while (run < text.size() && strchr("0123456789+-.eE", text[run])) ++run;
    double want = 7, got = 7;
    size_t want_used = pelon_read_number(text.c_str(), run, &want);
    // The scan gets the end of the whole text, while the general reader gets just the run of
    // number characters, so the scan has to find for itself where the number stops.
    size_t used = pelon_scan_number(text.c_str(), text.c_str() + text.size(), &got);
    EXPECT_EQ(used, want_used) << text;
    if (used && want_used) {
      // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
      EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << text << ": " << got << " vs " << want;
      // and strtod's value where it reads the same characters (it also reads hex forms)
      char *stop = nullptr;
      double ref = strtod(text.c_str(), &stop);
      if (stop == text.c_str() + used) {
        EXPECT_EQ(memcmp(&got, &ref, sizeof got), 0) << text;
      }
    }
  };
  // Several entries sit on either side of a limit. 9007199254740992 is 2^53 and the next integer
  // has no double of its own; 1e22 is the largest power of ten that a double holds exactly; 1e309
  // overflows and 1e-400 underflows.
  const char *const table[] = {
      "0", "-0", "-0.0", "0.0e0", "7", "123", "000123", "-000", "1.", "1.e5", "1.5.3", "1e", "1e+",
      "1e-", "1E5", "1e+5,", "2.5e-3]", "9007199254740992", "9007199254740993", "-9007199254740993",
      "999999999999999", "9999999999999999", "1234567890123456789", "12345678901234567890",
      "1234567890123456789.5", "0.1234567890123456789", "0.12345678901234567891", "1e22", "1e23",
      "3e-22", "3e-23", "9007199254740992e22", "9007199254740992e-22", "1.7976931348623157e308",
      "1e309", "-1e309", "1e-400", "4.9e-324", "2.2250738585072011e-308", "1e99999", "1e100000",
      "0e100000", "123abc", "1-2", "1+2", "1e5e3", "1.5E+07x", "-", "-x", "-.5", "-inf", "-nan",
      "0x10", "1.0000000000000000000000000001", "0.30000000000000004", "100.5", "-7.25e+2",
  };
  for (const char *text : table) check(text);
  std::mt19937_64 rng(31);
  for (int i = 0; i < 200000; ++i) {
    std::string s = rng() % 2 ? "-" : "";
    // One to 21 digits, leading zeros included, goes past the 19 digits that always fit in 64
    // bits; the fraction may be empty, as in "12.".
    int whole = static_cast<int>(rng() % 21) + 1;
    for (int k = 0; k < whole; ++k) s += static_cast<char>('0' + rng() % 10);
    if (rng() % 2) {
      s += '.';
      for (int k = static_cast<int>(rng() % 21); k > 0; --k) {
        s += static_cast<char>('0' + rng() % 10);
      }
    }
    if (rng() % 3 == 0) {
      s += rng() % 2 ? 'e' : 'E';
      if (rng() % 2) s += rng() % 2 ? '-' : '+';
      s += std::to_string(rng() % 40);
    }
    check(s);
  }
  // Exact halfway cases, where only the tie rule decides: integers between doubles 2 apart and
  // more (up to 19 digits), and halves between doubles 1 apart, in both exponent forms.
  for (int i = 0; i < 20000; ++i) {
    // A double holds 53 significant bits, so an odd 54-bit integer lies exactly between two of
    // them. The smallest such value, 9007199254740993, must round to the neighbour with the even
    // mantissa, 9007199254740992.
    uint64_t odd = (rng() >> 10) | (uint64_t{1} << 53) | 1;  // 54 bits
    uint64_t tie = odd << (rng() % 10);                        // the midpoint of two doubles
    std::string digits = std::to_string(tie);
    check(digits);
    // The same value with the point after the first digit: 9007199254740993 becomes
    // 9.007199254740993e15, which must round the same way.
    check(digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(digits.size() - 1));
    uint64_t half = (rng() >> 11) | (uint64_t{1} << 52);  // doubles 1 apart, the midpoint ends .5
    check(std::to_string(half) + ".5");
    // Again the same midpoint, now starting with "0.": 4503599627370496.5 is written
    // 0.45035996273704965e16, the exponent being the number of digits in half.
    check("0." + std::to_string(half) + "5e" + std::to_string(std::to_string(half).size()));
  }
}
