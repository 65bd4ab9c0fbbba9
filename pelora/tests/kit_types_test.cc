// The kit's extension types: registration by pelora_init, the text forms, reference counting
// through create, duplicate and release, and "ptr" texts that name no live printed object.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "kit_types_test_support.h"
#include "testing/package_fixtures.h"
#include "testing/pelon_test_support.h"
#include "testing/log_capture.h"

namespace {

using kit_testing::doc_with;
using kit_testing::payload;
using kit_testing::print;
using kit_testing::ref_kinds;
using kit_testing::ref_text;
using kit_testing::RefKind;
using pelora::testing::LogCapture;

// Gives each test registered kit types at its start and a shut-down at its end, so no registration
// carries over to the next test. A test that shuts down in its body has to start up again before
// it returns, because TearDown will shut down once more. Tests that need the types absent for a
// while use plain TEST and make both calls themselves.
class KitTypesTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body but still run TearDown, so
  // pelora_deinit is reached even when start-up did not return 0.
  void SetUp() override { ASSERT_EQ(pelora_init("kit_types"), 0); }
  void TearDown() override { pelora_deinit(); }
};

// One expected registration. The tests look a type up by code and compare its tag and the set of
// callbacks it brings.
struct Registered {
  uint8_t code;
  const char *tag;
  bool counted;  // carries an object reference: duplicate and release are set
};
// The rows stand in the order pelora_init offers the types, not in code order: ARR with code 12
// comes before PTI with code 8. The second start-up's log is compared with this table row by row,
// so moving a row breaks that test even when codes and tags still match.
const Registered kRegistered[] = {
    {1, "FTR", true},  {2, "BUF", true},   {3, "PKT", true},   {4, "FRM", true},
    {5, "TSR", true},  {6, "MDL", true},   {12, "ARR", true},  {8, "PTI", false},
    {9, "PTF", false}, {10, "SIZ", false}, {11, "RCT", false}, {13, "UTF", false},
};

// Checks the handles after one start-up, then starts up a second time without shutting down, so
// that each type meets its own earlier registration, and finally shuts down to see the codes
// become free again.
TEST_F(KitTypesTest, InitRegistersTheTwelveAndAgainOffersEachInOrder) {
  for (const Registered &r : kRegistered) {
    pelon_extend_handle_t h = pelon_get_extend_handle(r.code);
    EXPECT_EQ(h.code, r.code);
    EXPECT_STREQ(h.tag, r.tag);
    EXPECT_TRUE(h.create && h.get && h.to_pelon && h.from_pelon) << r.tag;
    EXPECT_EQ(h.duplicate != nullptr, r.counted) << r.tag;
    // Duplicate and release come as a pair: a kind that counts references needs both, while a
    // value kind is copied and dropped as a plain block and has neither.
    EXPECT_EQ(h.release != nullptr, r.counted) << r.tag;
  }
  // Looking up a code with no registered type gives a handle whose code is 0. PELON_PLUGIN serves
  // as such a code here, since the kit leaves it unregistered.
  EXPECT_EQ(pelon_get_extend_handle(PELON_PLUGIN).code, 0);

  {
    // Opened after the fixture's start-up and closed before the shut-down, so the lines it holds
    // come from the second pelora_init alone.
    LogCapture log;
    // Refused registrations are logged but do not fail the start-up, which still returns 0.
    EXPECT_EQ(pelora_init("kit_types"), 0);
    std::vector<std::string> refused;
    for (const auto &l : log.lines()) {
      if (l.level == PELORA_LOG_ERR) refused.push_back(l.text);
    }
    std::vector<std::string> expected;
    for (const Registered &r : kRegistered) {
      // Both tags are the same because the occupant is the type itself. The first row gives "Fail
      // to register extension PelON type [FTR] as type code [1], it has been occupied by [FTR]!".
      expected.push_back(std::string("Fail to register extension PelON type [") + r.tag +
                         "] as type code [" + std::to_string(r.code) +
                         "], it has been occupied by [" + r.tag + "]!\n");
    }
    // Comparing whole vectors checks the number and order of the refusals as well as their
    // wording, and fails on any further error line.
    EXPECT_EQ(refused, expected);
  }

  // One shut-down clears the codes although start-up ran twice, so start-ups are not counted.
  pelora_deinit();
  for (const Registered &r : kRegistered) EXPECT_EQ(pelon_get_extend_handle(r.code).code, 0);
  ASSERT_EQ(pelora_init("kit_types"), 0);  // for TearDown
}

// Follows the reference count of one object through each step for every kind. The count goes 1 for
// the maker, 2 with the item, 3 with the parsed item, 4 with its copy, then back to 2 and 1 as the
// documents are deleted.
TEST_F(KitTypesTest, ReferenceKindsRoundTripThroughTextWithTheirCounts) {
  for (const RefKind &k : ref_kinds()) {
    SCOPED_TRACE(k.tag);
    void *object = k.make();
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(k.refs(object), 1);

    pelon_t *doc = doc_with(pelon_create_ext_object(k.code, object));
    // Creating an item takes a reference of its own and leaves the caller's in place, which is why
    // the caller still has to drop the object at the end.
    EXPECT_EQ(k.refs(object), 2);
    pelon_t *item = pelon_get_object_item(doc, "v");
    ASSERT_EQ(pelon_get_ext_type(item), k.code);
    void *held = payload(item);
    // Kinds with own_record set give each item a separate record over the same storage, so the
    // payload pointer differs from the object's. The other kinds hold the very pointer that was
    // passed in. The storage comparison on the next line has to hold for both.
    EXPECT_EQ(held != object, k.own_record);
    EXPECT_EQ(k.storage(held), k.storage(object));

    const std::string text = print(doc);
    // The text names the payload the item holds, not the object passed to create. For a kind with
    // its own record those are two addresses, so a reference built from the object would not
    // match.
    EXPECT_EQ(text, ref_text(held, k.tag));

    pelon_t *parsed = pelon_parse(text.c_str());
    ASSERT_NE(parsed, nullptr);
    pelon_t *back = pelon_get_object_item(parsed, "v");
    ASSERT_EQ(pelon_get_ext_type(back), k.code);
    EXPECT_STREQ(pelon_key(back), "v");
    void *read = payload(back);
    EXPECT_EQ(read != held, k.own_record);
    EXPECT_EQ(k.storage(read), k.storage(object));
    // The three holders are the test's own pointer, the item in doc and the item just parsed.
    // Reading the text back therefore takes a reference and does not borrow the one of the printed
    // item.
    EXPECT_EQ(k.refs(object), 3);

    // A copy holds a reference of its own.
    pelon_t *copy = pelon_duplicate(parsed, 1);
    ASSERT_NE(copy, nullptr);
    void *copied = payload(pelon_get_object_item(copy, "v"));
    EXPECT_EQ(copied != read, k.own_record);
    EXPECT_EQ(k.refs(object), 4);
    pelon_deep_delete(&copy);
    pelon_deep_delete(&parsed);
    // Deleting the copy and the parsed document gives back one reference each, from 4 to 2, and
    // leaves the printed item in doc intact for the next parse.
    EXPECT_EQ(k.refs(object), 2);
    // The same text again, while the printed item lives.
    parsed = pelon_parse(text.c_str());
    EXPECT_EQ(pelon_get_ext_type(pelon_get_object_item(parsed, "v")), k.code);
    pelon_deep_delete(&parsed);
    pelon_deep_delete(&doc);
    EXPECT_EQ(k.refs(object), 1);
    k.drop(object);
  }
}

TEST_F(KitTypesTest, AModelRoundTripsAndGoesWithItsLastHolder) {
  std::string bytes = pelora::testing::make_zip(
      {{"meta.json", R"({"version": {"major": 1, "minor": 0, "patch": 0}, "model_type": "x"})"}});
  // Counts calls of the release callback. The model's end is observed through it, since the model
  // must not be touched once its last reference is gone.
  int released = 0;
  pelora_model_t *model = nullptr;
  ASSERT_EQ(pelora_model_map_from_memory(
                &bytes[0], bytes.size(), [](void *user, void *) { ++*static_cast<int *>(user); },
                &released, &model),
            0);

  pelon_t *doc = doc_with(pelon_create_ext_object(PELON_MODEL, model));
  ASSERT_EQ(payload(pelon_get_object_item(doc, "v")), model);
  ASSERT_EQ(pelora_model_unload(&model), 0);  // the document's reference is left
  // The pointer is read again from the document because the unload call was handed the address of
  // model and dropped the reference that belonged to it.
  pelora_model_t *held = static_cast<pelora_model_t *>(payload(pelon_get_object_item(doc, "v")));
  const std::string text = print(doc);
  EXPECT_EQ(text, ref_text(held, "MDL"));

  pelon_t *parsed = pelon_parse(text.c_str());
  ASSERT_EQ(pelon_get_ext_type(pelon_get_object_item(parsed, "v")), PELON_MODEL);
  // A model has no record per item: the parsed item holds the same pointer that was printed.
  EXPECT_EQ(payload(pelon_get_object_item(parsed, "v")), held);
  pelon_t *copy = pelon_duplicate(parsed, 1);
  // With doc and parsed both deleted, the copy is the one remaining holder, so the checks that
  // follow show that its reference alone keeps the model alive and its text readable.
  pelon_deep_delete(&doc);
  pelon_deep_delete(&parsed);
  EXPECT_EQ(released, 0);
  EXPECT_STREQ(pelora_model_type(held), "x");
  // Still held by the copy: the text reads back.
  parsed = pelon_parse(text.c_str());
  EXPECT_EQ(pelon_get_ext_type(pelon_get_object_item(parsed, "v")), PELON_MODEL);
  pelon_deep_delete(&parsed);
  pelon_deep_delete(&copy);
  // Exactly one call: a value of 0 would mean a leaked reference, and 2 a double release.
  EXPECT_EQ(released, 1);

  // Gone with its last holder: the old text stays an Object.
  parsed = pelon_parse(text.c_str());
  EXPECT_TRUE(pelon_is_object(pelon_get_object_item(parsed, "v")));
  pelon_deep_delete(&parsed);
}

// A "ptr" Object that parsing must leave as it is, with the members it had.
void expect_left_alone(const std::string &text, const char *why) {
  // The text must already be in compact printed form, with its Object under "v", because the
  // function ends by comparing the reprinted document with it byte for byte.
  SCOPED_TRACE(std::string(why) + ": " + text);
  pelon_t *parsed = pelon_parse(text.c_str());
  ASSERT_NE(parsed, nullptr);
  pelon_t *v = pelon_get_object_item(parsed, "v");
  EXPECT_TRUE(pelon_is_object(v));
  // Extension type 0 marks a plain item. Together with the code member still being present, it
  // shows that no conversion took place, not even one that was started and given up.
  EXPECT_EQ(pelon_get_ext_type(v), 0);
  EXPECT_NE(pelon_get_object_item(v, PELON_CODE_KEY), nullptr);
  EXPECT_EQ(print(parsed), text);
  pelon_deep_delete(&parsed);
}

TEST_F(KitTypesTest, PtrTextsNamingNoLivePrintedObjectStayObjects) {
  LogCapture log;
  const char *tags[] = {"FTR", "BUF", "PKT", "FRM", "TSR", "MDL", "ARR"};
  int never_printed = 0;
  // Two made-up addresses, null, and the address of a real variable that was never printed. The
  // last one shows that pointing at valid memory is not enough for a text to be accepted.
  const void *addresses[] = {reinterpret_cast<void *>(0x123456789abcdef0ull),
                             reinterpret_cast<void *>(0x10), nullptr, &never_printed};
  for (const char *tag : tags) {
    for (const void *a : addresses) expect_left_alone(ref_text(a, tag), "foreign address");
    // The two halves let the loop put any "ptr" value between them. An address takes 8 bytes, so
    // the 3-byte and 12-byte values fail on length, the bare number on its type, and the last text
    // has no "ptr" member.
    const std::string start = R"({"v":{"ptr":)";
    const std::string end = std::string(R"(,"#pelon_code":")") + tag + "\"}}";
    expect_left_alone(start + R"("AAAA")" + end, "3 bytes");
    expect_left_alone(start + R"("AAAAAAAAAAAAAAAA")" + end, "12 bytes");
    expect_left_alone(start + "12345" + end, "not a String");
    expect_left_alone(std::string(R"({"v":{"#pelon_code":")") + tag + "\"}}", "no ptr");
  }
  EXPECT_TRUE(log.contains("is no live object printed by this process"));

  // Live objects of every kind, never printed, and each printed one under every other tag.
  for (const RefKind &k : ref_kinds()) {
    void *object = k.make();
    pelon_t *doc = doc_with(pelon_create_ext_object(k.code, object));
    void *held = payload(pelon_get_object_item(doc, "v"));
    // This has to come before the print on the next line. Printing is what makes an address
    // readable, so the same text would turn into an item afterwards.
    expect_left_alone(ref_text(held, k.tag), "never printed");
    ASSERT_EQ(print(doc), ref_text(held, k.tag));
    for (const char *other : tags) {
      // The object's own tag is skipped because that text does read back by now. Under the other
      // tags the address is live and printed but belongs to a different kind, so the tag has to
      // match as well.
      if (strcmp(other, k.tag) != 0) expect_left_alone(ref_text(held, other), "another kind");
    }
    pelon_deep_delete(&doc);
    k.drop(object);
  }
}

// Separates two ways for a printed address to die. With a record per item it ends with the item;
// with a shared object it ends with the last holder, which here is the pointer from make.
TEST_F(KitTypesTest, APrintedObjectThatWasFreedIsNotReadBack) {
  for (const RefKind &k : ref_kinds()) {
    SCOPED_TRACE(k.tag);
    void *object = k.make();
    pelon_t *doc = doc_with(pelon_create_ext_object(k.code, object));
    const std::string text = print(doc);
    pelon_deep_delete(&doc);
    if (k.own_record) {
      // The printed record was the item's own: gone with the item, though the object lives on.
      expect_left_alone(text, "record freed");
    } else {
      // Another holder keeps the object: still readable.
      pelon_t *parsed = pelon_parse(text.c_str());
      EXPECT_EQ(pelon_get_ext_type(pelon_get_object_item(parsed, "v")), k.code);
      pelon_deep_delete(&parsed);
    }
    k.drop(object);
    expect_left_alone(text, "object freed");
  }
}

// Memory reused at the printed address: live_objects_test.cc, with addresses of its own, since
// whether the allocator hands the same block out again differs between builds.
TEST_F(KitTypesTest, TextOfAFreedBufferNamesNothing) {
  pelora_buffer_t *first = pelora_buffer_alloc(48, 0);
  pelon_t *doc = doc_with(pelon_create_ext_object(PELON_BUFFER, first));
  const std::string text = print(doc);
  pelon_deep_delete(&doc);
  // The item's reference went with doc, so this gives up the last one and frees the buffer whose
  // address the text still carries.
  pelora_buffer_free(&first);
  expect_left_alone(text, "freed");
}

// A reference block carries one 8-byte address. Blocks of 0, 4 and 16 bytes can still be created
// for such a code, so the length is checked where the block is used: reading gives -1, printing
// leaves the member out and duplicating fails.
TEST_F(KitTypesTest, ReferenceBlocksOfAnotherLengthAreNeitherReadNorPrinted) {
  const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t codes[] = {1, 2, 3, 4, 5, 6, 12};
  for (uint8_t code : codes) {
    for (uint64_t length : {uint64_t{0}, uint64_t{4}, uint64_t{16}}) {
      SCOPED_TRACE(std::to_string(code) + " / " + std::to_string(length));
      pelon_t *doc = doc_with(pelon_create_binary(code, bytes, length));
      void *p = nullptr;
      EXPECT_EQ(pelon_get_ext_data(pelon_get_object_item(doc, "v"), &p), -1);
      EXPECT_EQ(print(doc), "{}");
      // Duplicating fails as a whole instead of leaving the item out as printing does, so a caller
      // has to be ready for a null copy.
      EXPECT_EQ(pelon_duplicate(doc, 1), nullptr);
      // Deletion must cope with these blocks too: their bytes are small test values, and releasing
      // them as an address would touch memory that is no object.
      pelon_deep_delete(&doc);  // nothing to release
    }
  }
  // The text form of such a block is refused: its payload would be an address.
  EXPECT_EQ(pelon_parse(R"("#pelon_bin 2 8 AQIDBAUGBwg=")"), nullptr);
}

// One value as the bytes its block must hold, with the exact text it prints to. The same text is
// parsed again to get the bytes back.
struct ValueCase {
  uint8_t code;
  std::vector<uint8_t> value;
  const char *text;  // the item printed as {"v": item}
};

// Copies the object's bytes as they lie in memory, padding included, so T has to be a plain struct
// whose bytes are its whole value.
template <typename T>
std::vector<uint8_t> bytes_of(const T &v) {
  const auto *p = reinterpret_cast<const uint8_t *>(&v);
  return std::vector<uint8_t>(p, p + sizeof v);
}

// Builds the block of a UTF item: the units followed by one zero unit. For u"hi" that is 3 units
// or 6 bytes, and for the empty string 2 bytes, so a valid block is not empty.
std::vector<uint8_t> utf16(std::u16string s) {
  s.push_back(0);
  const auto *p = reinterpret_cast<const uint8_t *>(s.data());
  return std::vector<uint8_t>(p, p + 2 * s.size());
}

TEST_F(KitTypesTest, ValueKindsPrintTheirMembersAndReadBackExactly) {
  const ValueCase cases[] = {
      {PELON_POINT2I, bytes_of(pelora_point2i_t{-3, 7}),
       R"({"v":{"x":-3,"y":7,"#pelon_code":"PTI"}})"},
      {PELON_POINT2I, bytes_of(pelora_point2i_t{INT32_MIN, INT32_MAX}),
       R"({"v":{"x":-2147483648,"y":2147483647,"#pelon_code":"PTI"}})"},
      {PELON_POINT2F, bytes_of(pelora_point2f_t{1.5f, -0.25f}),
       R"({"v":{"x":1.5,"y":-0.25,"#pelon_code":"PTF"}})"},
      // Floats widen exactly and narrow back to the same float.
      {PELON_POINT2F, bytes_of(pelora_point2f_t{0.1f, 3e38f}),
       R"({"v":{"x":0.10000000149011612,"y":3.0000000054977558e+38,"#pelon_code":"PTF"}})"},
      {PELON_SIZE2D, bytes_of(pelora_size2d_t{640, 480}),
       R"({"v":{"width":640,"height":480,"#pelon_code":"SIZ"}})"},
      {PELON_AREA2D, bytes_of(pelora_area2d_t{1, 2, 3, 4}),
       R"({"v":{"left":1,"top":2,"width":3,"height":4,"#pelon_code":"RCT"}})"},
      {PELON_WSTRING, utf16(u"hi"), R"({"v":{"utf8":"hi","#pelon_code":"UTF"}})"},
      {PELON_WSTRING, utf16(u""), R"({"v":{"utf8":"","#pelon_code":"UTF"}})"},
      {PELON_WSTRING, utf16(u"\u00e9\U0001F600\u4e2d"),
       "{\"v\":{\"utf8\":\"\xc3\xa9\xf0\x9f\x98\x80\xe4\xb8\xad\",\"#pelon_code\":\"UTF\"}}"},
  };
  for (const ValueCase &c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> value = c.value;
    // No length is passed, so the type has to work it out: from the struct for the fixed-size
    // kinds and from the zero unit for UTF. The length check below compares the result with the
    // table.
    pelon_t *doc = doc_with(pelon_create_ext_object(c.code, value.data()));
    pelon_t *item = pelon_get_object_item(doc, "v");
    ASSERT_EQ(pelon_get_ext_type(item), c.code);
    EXPECT_EQ(pelon_get_binary_length(item), value.size());
    const std::string text = print(doc);
    EXPECT_EQ(text, c.text);

    pelon_t *parsed = pelon_parse(text.c_str());
    pelon_t *back = pelon_get_object_item(parsed, "v");
    ASSERT_EQ(pelon_get_ext_type(back), c.code);
    // Four bytes more than the value, filled with 0xEE, so that a write past the end shows up in
    // the byte right after it.
    std::vector<uint8_t> read(value.size() + 4, 0xEE);
    void *dst = read.data();
    ASSERT_EQ(pelon_get_ext_data(back, &dst), 0);
    EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.begin() + value.size()), value);
    EXPECT_EQ(read[value.size()], 0xEE);  // nothing written beyond the value
    // Copies are copies of the block.
    pelon_t *copy = pelon_duplicate(parsed, 1);
    EXPECT_EQ(print(copy), text);
    dst = nullptr;
    // Value kinds copy into memory supplied by the caller, so a null destination is an error, not
    // a request for a pointer to the block.
    EXPECT_EQ(pelon_get_ext_data(back, &dst), -1);
    pelon_deep_delete(&copy);
    pelon_deep_delete(&parsed);
    pelon_deep_delete(&doc);
  }
}

// Reading is lenient about members. A missing one counts as 0, 2.9 is truncated to 2, and a String
// such as "7" gives 0 and is not converted. 4294967297 is 2 to the power 32 plus 1, so its low 32
// bits leave 1, while 1e300 exceeds the float range and becomes infinity with its sign kept.
TEST_F(KitTypesTest, ValueObjectsWithMissingOrOddMembersReadAsTheirNumbers) {
  struct Case {
    const char *text;
    uint8_t code;
    std::vector<uint8_t> value;
  };
  const Case cases[] = {
      {R"({"v":{"#pelon_code":"PTI"}})", PELON_POINT2I, bytes_of(pelora_point2i_t{0, 0})},
      {R"({"v":{"y":2.9,"#pelon_code":"PTI"}})", PELON_POINT2I, bytes_of(pelora_point2i_t{0, 2})},
      // Cut to 32 bits.
      {R"({"v":{"width":4294967297,"height":"7","#pelon_code":"SIZ"}})", PELON_SIZE2D,
       bytes_of(pelora_size2d_t{1, 0})},
      {R"({"v":{"x":1e300,"y":-1e300,"#pelon_code":"PTF"}})", PELON_POINT2F,
       bytes_of(pelora_point2f_t{HUGE_VALF, -HUGE_VALF})},
      {R"({"v":{"height":4,"left":1,"#pelon_code":"RCT"}})", PELON_AREA2D,
       bytes_of(pelora_area2d_t{1, 0, 0, 4})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    pelon_t *parsed = pelon_parse(c.text);
    pelon_t *v = pelon_get_object_item(parsed, "v");
    ASSERT_EQ(pelon_get_ext_type(v), c.code);
    std::vector<uint8_t> read(c.value.size());
    void *dst = read.data();
    ASSERT_EQ(pelon_get_ext_data(v, &dst), 0);
    EXPECT_EQ(read, c.value);
    pelon_deep_delete(&parsed);
  }
}

// Unlike reference blocks, value blocks are accepted from text at whatever length they state. The
// parsed item is an extension object, and the mismatch shows up on reading, which returns -1, and
// on printing, which leaves the member out.
TEST_F(KitTypesTest, ValueBlocksOfTheWrongLengthAreNeitherReadNorPrinted) {
  struct Case {
    const char *text;  // a block made from text
    // Error line that printing must log, or null where the log is not checked.
    const char *logged;
  };
  // In the UTF messages the first number counts 16-bit units including a closing zero, and the
  // second is the block's length in bytes. Four bytes without a zero are 2 units plus the missing
  // one, giving 3 vs 4; six bytes whose second unit is zero give 2 vs 6; an empty block gives 1 vs
  // 0.
  const Case cases[] = {
      {R"({"v":"#pelon_bin 11 2 AAA="})", nullptr},
      {R"({"v":"#pelon_bin 11 15 AAAAAAAAAAAAAAAAAAAA"})", nullptr},
      {R"({"v":"#pelon_bin 8 4 AAAAAA=="})", nullptr},
      {R"({"v":"#pelon_bin 9 16 AAAAAAAAAAAAAAAAAAAAAA=="})", nullptr},
      {R"({"v":"#pelon_bin 10 0 "})", nullptr},
      // UTF: odd, without its zero unit, bytes after the zero unit.
      {R"({"v":"#pelon_bin 13 3 aABp"})", "[pelon] wstring length error 2 vs 3\n"},
      {R"({"v":"#pelon_bin 13 4 aABpAA=="})", "[pelon] wstring length error 3 vs 4\n"},
      {R"({"v":"#pelon_bin 13 6 aAAAAGkA"})", "[pelon] wstring length error 2 vs 6\n"},
      {R"({"v":"#pelon_bin 13 0 "})", "[pelon] wstring length error 1 vs 0\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    pelon_t *parsed = pelon_parse(c.text);
    ASSERT_NE(parsed, nullptr);
    pelon_t *v = pelon_get_object_item(parsed, "v");
    ASSERT_TRUE(pelon_is_ext_object(v));
    uint8_t storage[32];
    memset(storage, 0xEE, sizeof storage);
    void *dst = storage;
    EXPECT_EQ(pelon_get_ext_data(v, &dst), -1);
    // A refused read leaves the destination as it was, so the fill byte is still there.
    EXPECT_EQ(storage[0], 0xEE);
    // Opened after the read, so the expected line has to come from the print that follows.
    LogCapture log;
    EXPECT_EQ(print(parsed), "{}");
    if (c.logged) {
      EXPECT_TRUE(log.has(PELORA_LOG_ERR, c.logged));
    }
    pelon_deep_delete(&parsed);
  }
}

TEST_F(KitTypesTest, Utf16TextThatDoesNotConvertIsLeftOutOrLeftAlone) {
  LogCapture log;
  // An unpaired surrogate.
  const uint16_t lone[] = {0x68, 0xD800, 0};
  // Creating the item succeeds because it needs just the position of the zero unit. The surrogate
  // is found when the text is converted for printing, and the member is then left out.
  pelon_t *doc = doc_with(pelon_create_ext_object(PELON_WSTRING, const_cast<uint16_t *>(lone)));
  EXPECT_EQ(print(doc), "{}");
  EXPECT_TRUE(log.has(PELORA_LOG_ERR, "[pelon] wstring to UTF-8 string error\n"));
  pelon_deep_delete(&doc);

  const char *no_text = R"({"v":{"utf8":5,"#pelon_code":"UTF"}})";
  pelon_t *parsed = pelon_parse(no_text);
  EXPECT_TRUE(pelon_is_object(pelon_get_object_item(parsed, "v")));
  EXPECT_TRUE(log.has(PELORA_LOG_ERR, "[pelon] no data field: [utf8] found\n"));
  pelon_deep_delete(&parsed);

  // The byte C3 opens a two-byte UTF-8 sequence, but "(" is no continuation byte. The string is
  // not repaired or cut: the whole Object stays unconverted.
  const char *ill_formed = "{\"v\":{\"utf8\":\"a\xc3(\",\"#pelon_code\":\"UTF\"}}";
  parsed = pelon_parse(ill_formed);
  ASSERT_NE(parsed, nullptr);
  EXPECT_TRUE(pelon_is_object(pelon_get_object_item(parsed, "v")));
  EXPECT_TRUE(log.has(PELORA_LOG_ERR, "UTF-8 string to wstring error, u8:a\xc3(\n"));
  pelon_deep_delete(&parsed);
}

// Every kit type in one document, printed and parsed with each allocation of the document model
// failing in turn: a print either fails as a whole or is complete, and nothing leaks a reference.
TEST(KitTypesMemory, RunningOutOfMemoryFailsThePrintAndLeaksNoReference) {
  // The counting hooks go in before start-up and come out after shut-down, so each block is freed
  // by the partner of the function that allocated it and the count at the end covers the
  // registrations too.
  pelon_set_hooks(pelon_testing::counting_malloc, pelon_testing::counting_free);
  ASSERT_EQ(pelora_init("kit_types"), 0);
  pelora_buffer_t *buffer = pelora_buffer_alloc(8, 0);
  pelora_frame_t *frame = pelora_frame_alloc(0, PELORA_PIXFMT_GRAY, 2, 2, nullptr, 0);
  pelora_size2d_t size = {3, 4};
  const uint16_t text16[] = {0x41, 0x42, 0};

  pelon_t *doc = pelon_create_object();
  pelon_add_item_to_object(doc, "b", pelon_create_ext_object(PELON_BUFFER, buffer));
  pelon_add_item_to_object(doc, "f", pelon_create_ext_object(PELON_FRAME, frame));
  pelon_add_item_to_object(doc, "s", pelon_create_ext_object(PELON_SIZE2D, &size));
  pelon_add_item_to_object(doc, "u",
                           pelon_create_ext_object(PELON_WSTRING, const_cast<uint16_t *>(text16)));
  // Printed while allocations still succeed. It is the reference for the print step, and it also
  // makes the buffer and frame addresses readable, which the parse step depends on.
  const std::string full = print(doc);
  ASSERT_NE(full.find("\"#pelon_code\":\"UTF\""), std::string::npos) << full;
  ASSERT_EQ(pelora_buffer_get_ref_cnt(buffer), 2);

  // The step returns false when it ran out of memory and true once it completed. After a try the
  // buffer must be back at 2 references, the test's own and the one in doc.
  pelon_testing::fail_each_allocation(
      "print",
      [&] {
        char *text = pelon_print(doc, 0);
        if (!text) return false;
        EXPECT_EQ(std::string(text), full);
        pelon_free_string(&text);
        return true;
      },
      [&](long) { EXPECT_EQ(pelora_buffer_get_ref_cnt(buffer), 2); });

  pelon_testing::fail_each_allocation(
      "parse",
      [&] {
        pelon_t *parsed = pelon_parse(full.c_str());
        // Two outcomes count as incomplete: no document at all, or a document in which some member
        // stayed a plain Object. Both have to leave the reference counts as they were.
        if (!parsed) return false;
        // A conversion that ran out of memory leaves its Object.
        bool all = pelon_is_ext_object(pelon_get_object_item(parsed, "b")) &&
                   pelon_is_ext_object(pelon_get_object_item(parsed, "f")) &&
                   pelon_is_ext_object(pelon_get_object_item(parsed, "s")) &&
                   pelon_is_ext_object(pelon_get_object_item(parsed, "u"));
        // Deleted before the result is returned, so that references taken by the members that did
        // convert are given back before the counts are checked.
        pelon_deep_delete(&parsed);
        return all;
      },
      [&](long) {
        EXPECT_EQ(pelora_buffer_get_ref_cnt(buffer), 2);
        EXPECT_EQ(pelora_frame_get_ref_cnt(frame), 2);
      });

  pelon_deep_delete(&doc);
  EXPECT_EQ(pelora_buffer_get_ref_cnt(buffer), 1);
  EXPECT_EQ(pelora_frame_get_ref_cnt(frame), 1);
  pelora_buffer_free(&buffer);
  pelora_frame_free(&frame);
  pelora_deinit();
  // Checked after shut-down, because registered types may hold blocks of the document model until
  // then.
  EXPECT_EQ(pelon_testing::live_allocations().load(), 0);
  pelon_reset_hooks();
}

}  // namespace

namespace {

// The block texts of the seven reference codes, with a payload that names no object at all.
std::vector<std::string> forged_texts() {
  std::vector<std::string> out;
  for (int code : {1, 2, 3, 4, 5, 6, 12}) {
    // Each text is an array of one block, so the tests reach the item by index and a left-out item
    // prints as "[]".
    out.push_back("[\"#pelon_bin " + std::to_string(code) + " 8 QUFBQUFBQUE=\"]");
  }
  return out;
}

// Blocks read from text while no type was registered hold no reference: once the types are
// there, their bytes are still never taken for an address (read, printed, copied or released).
TEST(KitTypesLifetime, BlocksParsedBeforeInitAreNeverUsedAsAddresses) {
  // Plain TEST is used because these texts must be parsed with no type registered. With the types
  // in place, a block text of a reference code is refused outright.
  std::vector<pelon_t *> forged;
  for (const std::string &text : forged_texts()) {
    forged.push_back(pelon_parse(text.c_str()));
    ASSERT_NE(forged.back(), nullptr) << text;
  }
  ASSERT_EQ(pelora_init("kit_types"), 0);
  // One more naming a live buffer, which an item of this process holds and printed by then.
  pelora_buffer_t *b = pelora_buffer_alloc(8, 0);
  // Shuts down again so that the text naming b is also parsed with no types registered. The buffer
  // itself lives on through the test's reference.
  pelora_deinit();
  const std::string named = "[\"#pelon_bin 2 8 " + kit_testing::ptr_text(b) + "\"]";
  pelon_t *naming = pelon_parse(named.c_str());
  ASSERT_NE(naming, nullptr);
  ASSERT_EQ(pelora_init("kit_types"), 0);
  pelon_t *real = doc_with(pelon_create_ext_object(PELON_BUFFER, b));
  // The result is not needed: the print is there to make b's address one that this process has
  // printed, the condition for the copy made further down.
  print(real);
  // One reference is the test's and one belongs to real. The block in naming holds the same
  // address but adds nothing to the count.
  EXPECT_EQ(pelora_buffer_get_ref_cnt(b), 2);

  LogCapture quiet;
  for (pelon_t *doc : forged) {
    pelon_t *item = pelon_get_array_item(doc, 0);
    SCOPED_TRACE(int(pelon_get_ext_type(item)));
    void *p = nullptr;
    EXPECT_EQ(pelon_get_ext_data(item, &p), -1);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(print(doc), "[]");  // left out
    EXPECT_EQ(pelon_duplicate(doc, 1), nullptr);
    pelon_deep_delete(&doc);  // nothing released
  }
  // The copy of the block naming b takes a reference of its own, which its delete gives back;
  // the block itself never took one, so its delete leaves b's count alone.
  pelon_t *copy = pelon_duplicate(naming, 1);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(pelora_buffer_get_ref_cnt(b), 3);
  pelon_deep_delete(&copy);
  pelon_deep_delete(&naming);
  EXPECT_EQ(pelora_buffer_get_ref_cnt(b), 2);
  pelon_deep_delete(&real);
  EXPECT_EQ(pelora_buffer_get_ref_cnt(b), 1);
  pelora_buffer_free(&b);
  pelora_deinit();
}

// Items made before shut-down still let their objects go (and copies still count) afterwards;
// the next start-up registers the full types again without a conflict.
TEST(KitTypesLifetime, ItemsDeletedAfterShutDownReleaseTheirObjects) {
  ASSERT_EQ(pelora_init("kit_types"), 0);
  // Keeps each item together with its object and kind, so the counts can still be read and the
  // object dropped after the types are gone.
  struct Made {
    RefKind kind;
    void *object;
    pelon_t *item;
  };
  std::vector<Made> made;
  for (const RefKind &k : ref_kinds()) {
    void *object = k.make();
    ASSERT_NE(object, nullptr) << k.tag;
    made.push_back({k, object, pelon_create_ext_object(k.code, object)});
    ASSERT_EQ(k.refs(object), 2) << k.tag;
  }
  // Shuts down while one item of each reference kind is still alive, so duplicating and deleting
  // below cannot depend on the types being registered.
  pelora_deinit();
  for (Made &m : made) {
    SCOPED_TRACE(m.kind.tag);
    pelon_t *copy = pelon_duplicate(m.item, 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(m.kind.refs(m.object), 3);
    pelon_deep_delete(&copy);
    pelon_deep_delete(&m.item);
    // Back to the test's own reference: the copy and the original each released theirs although
    // the types were no longer registered.
    EXPECT_EQ(m.kind.refs(m.object), 1);
    m.kind.drop(m.object);
  }
  // Captures the second start-up alone. A code still occupied would show up as an error line, as
  // it does when start-up runs twice without a shut-down.
  LogCapture log;
  ASSERT_EQ(pelora_init("kit_types"), 0);
  for (const auto &l : log.lines()) EXPECT_NE(l.level, PELORA_LOG_ERR) << l.text;
  for (const Registered &r : kRegistered) {
    // The absence of errors does not show that the types came back, so the table is looked up once
    // more, including a create callback for each.
    pelon_extend_handle_t h = pelon_get_extend_handle(r.code);
    EXPECT_STREQ(h.tag, r.tag);
    EXPECT_NE(h.create, nullptr) << r.tag;
  }
  pelora_deinit();
}

}  // namespace
