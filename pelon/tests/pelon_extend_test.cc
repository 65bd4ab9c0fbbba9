// Extension type registry: registration, lookups, release walk and duplicate fix-up.
#include "testing/pelon_test_support.h"
#include "testing/log_capture.h"

namespace {

using pelon_testing::Counted;
using pelon_testing::counted_handle;
using pelon_testing::counted_payload;
using pelon_testing::dump;
using pelon_testing::kCountedCode;
using pelon_testing::PelonTest;

// Runs the extension type registry against a type that counts references, so a create without its
// matching release shows up as a wrong count. The fixture registers the type before each test, and
// document() builds a tree holding one payload at two depths and another payload once. The tests
// look handles up, swap or remove them, and read the refs fields after copying, replacing and
// deleting. The payloads are locals of the test and the trees hold pointers to them, so trees are
// deleted before the test returns.
class PelonExtendTest : public PelonTest {
 protected:
  // The code must be free at this point: an occupied one returns -4, so the assertion also catches
  // a handle that an earlier test left in the registry.
  void SetUp() override {
    PelonTest::SetUp();
    ASSERT_EQ(pelon_register_extend_type(counted_handle()), 0);
  }
  // {"list": [1, <ext a>, {"inner": <ext a>}], "other": <ext b>}
  pelon_t *document(Counted *a, Counted *b) {
    // Creating an item takes one reference, so a tree from here leaves a.refs at 2 and b.refs at
    // 1. The second a sits inside an object inside the array, which makes a release or copy walk
    // descend two levels to find it.
    pelon_t *root = pelon_create_object();
    pelon_t *list = pelon_create_array();
    pelon_add_item_to_array(list, pelon_create_int(1));
    pelon_add_item_to_array(list, pelon_create_ext_object(kCountedCode, a));
    pelon_t *inner = pelon_create_object();
    pelon_add_item_to_object(inner, "inner", pelon_create_ext_object(kCountedCode, a));
    pelon_add_item_to_array(list, inner);
    pelon_add_item_to_object(root, "list", list);
    pelon_add_item_to_object(root, "other", pelon_create_ext_object(kCountedCode, b));
    return root;
  }
};

TEST_F(PelonExtendTest, OccupiedCodeIsRefusedWithTheRegisteredTag) {
  pelora::testing::LogCapture log;
  pelon_extend_handle_t second = counted_handle();
  second.tag = "NEW";
  EXPECT_EQ(pelon_register_extend_type(second), -4);
  EXPECT_TRUE(log.has(PELORA_LOG_ERR,
                      "Fail to register extension PelON type [NEW] as type code [42], it has been "
                      "occupied by [CNT]!\n"));
  EXPECT_STREQ(pelon_get_extend_handle(kCountedCode).tag, "CNT");

  // Code 0 stands for every non-extension item and is not taken.
  pelon_extend_handle_t zero = counted_handle();
  zero.code = 0;
  EXPECT_EQ(pelon_register_extend_type(zero), -1);
  // Code 5 is free, so this second -1 can only come from the NULL tag.
  zero.code = 5;
  zero.tag = nullptr;
  EXPECT_EQ(pelon_register_extend_type(zero), -1);
  EXPECT_EQ(pelon_get_extend_handle(5).code, 0);
}

TEST_F(PelonExtendTest, LookupsUseTheLowEightBitsAndTheNewestHandle) {
  // 42 + 256 is 298, and 298 & 0xFF is 42 again.
  pelon_extend_handle_t h = pelon_get_extend_handle(kCountedCode + 256);
  EXPECT_EQ(h.code, kCountedCode);
  EXPECT_EQ(h.create, pelon_testing::counted_create);
  pelon_unregister_extend_type(kCountedCode + 256);  // above 255 matches nothing
  EXPECT_EQ(pelon_get_extend_handle(kCountedCode).code, kCountedCode);

  pelon_extend_handle_t none = pelon_get_extend_handle(9);
  EXPECT_EQ(none.code, 0);
  EXPECT_STREQ(none.tag, "");
  EXPECT_EQ(none.create, nullptr);
  EXPECT_EQ(none.release, nullptr);

  pelon_extend_handle_t replacement = counted_handle();
  replacement.tag = "CN2";
  replacement.duplicate = nullptr;
  // Setting replaces what is registered and returns the former handle, where registering would
  // refuse the occupied code.
  pelon_extend_handle_t old = pelon_set_extend_handle(replacement);
  EXPECT_STREQ(old.tag, "CNT");
  EXPECT_STREQ(pelon_get_extend_handle(kCountedCode).tag, "CN2");
  EXPECT_EQ(pelon_get_extend_handle(kCountedCode).duplicate, nullptr);

  pelon_extend_handle_t nine = counted_handle();
  nine.code = 9;
  nine.tag = "NIN";
  EXPECT_EQ(pelon_set_extend_handle(nine).code, 0);  // nothing was there
  EXPECT_STREQ(pelon_get_extend_handle(777).tag, "NIN");  // 777 & 0xFF == 9
  pelon_unregister_extend_type(9);
  EXPECT_EQ(pelon_get_extend_handle(9).code, 0);

  pelon_unregister_all_extend_type();
  EXPECT_EQ(pelon_get_extend_handle(kCountedCode).code, 0);
  Counted c{1, 0};
  // With no handle for the code the create fails before it touches the payload, so refs stays 0.
  EXPECT_EQ(pelon_create_ext_object(kCountedCode, &c), nullptr);
  EXPECT_EQ(c.refs, 0);
}

TEST_F(PelonExtendTest, CreateGetAndTypeOfExtensionItems) {
  Counted c{1, 0};
  pelon_t *item = pelon_create_ext_object(kCountedCode + 512, &c);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(c.refs, 1);
  EXPECT_EQ(pelon_get_ext_type(item), kCountedCode);
  EXPECT_EQ(pelon_is_ext_object(item), 1);
  EXPECT_EQ(pelon_is_binary(item), 1);
  void *data = nullptr;
  EXPECT_EQ(pelon_get_ext_data(item, &data), 0);
  EXPECT_EQ(data, &c);
  EXPECT_EQ(pelon_get_ext_data(item, nullptr), -1);

  pelon_t *plain = pelon_create_binary(0, "x", 1);
  pelon_t *text = pelon_create_string("x");
  EXPECT_EQ(pelon_get_ext_data(plain, &data), -1);
  EXPECT_EQ(pelon_is_ext_object(plain), 0);
  EXPECT_EQ(pelon_is_ext_object(text), 0);
  EXPECT_EQ(pelon_get_ext_type(text), 0);
  pelon_deep_delete(&plain);
  pelon_deep_delete(&text);

  // A shallow delete skips the release and leaves the reference behind.
  pelon_t *copy = pelon_duplicate(item, 0);
  // Even a copy without children goes through the type's duplicate operation, which takes a
  // reference of its own.
  EXPECT_EQ(c.refs, 2);
  pelon_shallow_delete(&copy);
  EXPECT_EQ(c.refs, 2);
  pelon_deep_delete(&item);
  EXPECT_EQ(c.refs, 1);
}

TEST_F(PelonExtendTest, ReleaseWalkAndDuplicateFixUpKeepCountsRight) {
  Counted a{1, 0}, b{2, 0};
  pelon_t *doc = document(&a, &b);
  EXPECT_EQ(a.refs, 2);
  EXPECT_EQ(b.refs, 1);

  pelon_t *copy = pelon_duplicate(doc, 1);
  EXPECT_EQ(a.refs, 4);
  EXPECT_EQ(b.refs, 2);
  EXPECT_EQ(dump(copy), dump(doc));
  // The copy's blocks were rebuilt by the type, not shared.
  EXPECT_NE(pelon_get_object_item(copy, "other")->value.bin,
            pelon_get_object_item(doc, "other")->value.bin);
  EXPECT_EQ(counted_payload(pelon_get_object_item(copy, "other")), &b);

  // Deleting and replacing members release what they drop.
  pelon_delete_item_from_object(copy, "other");
  EXPECT_EQ(b.refs, 1);
  pelon_t *list = pelon_get_object_item(copy, "list");
  pelon_replace_item_via_ptr(list, pelon_get_array_item(list, 1), pelon_create_null());
  EXPECT_EQ(a.refs, 3);
  // Index 2 is the object wrapping the second a: the release has to reach into the dropped subtree
  // to bring the count from 3 to 2.
  pelon_delete_item_from_array(list, 2);
  EXPECT_EQ(a.refs, 2);
  pelon_deep_delete(&copy);
  pelon_deep_delete(&doc);
  EXPECT_EQ(a.refs, 0);
  EXPECT_EQ(b.refs, 0);

  // Without a duplicate operation the byte copy stands.
  pelon_extend_handle_t plain = counted_handle();
  plain.duplicate = nullptr;
  plain.release = nullptr;
  pelon_set_extend_handle(plain);
  // Creating still counts, so refs goes from 0 to 1; the copy then holds the same pointer
  // uncounted, and neither delete lowers it.
  pelon_t *one = pelon_create_ext_object(kCountedCode, &a);
  pelon_t *same = pelon_duplicate(one, 1);
  EXPECT_EQ(a.refs, 1);
  EXPECT_EQ(counted_payload(same), &a);
  pelon_deep_delete(&one);
  pelon_deep_delete(&same);
}

// A type whose duplicate fails makes the whole copy fail; nothing is released twice or leaked.
TEST_F(PelonExtendTest, FailingDuplicateFailsTheCopy) {
  Counted a{1, 0}, b{2, 0};
  pelon_t *doc = document(&a, &b);
  // A lambda must capture nothing to convert to a plain function pointer, so it reads the refused
  // payload from a static. The assignment is separate because an initializer would run only once,
  // while b may have another address on a repeated run.
  static Counted *refuse;
  refuse = &b;
  pelon_extend_handle_t picky = counted_handle();
  picky.duplicate = [](const pelon_t *item) -> pelon_t * {
    Counted *c = counted_payload(item);
    return c == refuse ? nullptr : pelon_testing::counted_create(c);
  };
  pelon_set_extend_handle(picky);
  EXPECT_EQ(pelon_duplicate(doc, 1), nullptr);
  // References taken for copies of a before the failure must have been given back.
  EXPECT_EQ(a.refs, 2);
  EXPECT_EQ(b.refs, 1);
  pelon_deep_delete(&doc);
  EXPECT_EQ(a.refs, 0);
  EXPECT_EQ(b.refs, 0);
}

}  // namespace
