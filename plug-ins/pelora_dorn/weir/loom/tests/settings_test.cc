/*
 * Checks how an op's settings are stored, replaced and read back. The first group of tests drives
 * the bare list through its growth, replacement and failure paths, and the second goes through ops
 * of a toy module, whose table lists items with a type, a single or repeated kind and sometimes a
 * default. A read looks at the op's own entry first and falls back to the table only if there is
 * none. A write is checked against the table when the item is listed there. Texts and arrays are
 * copied on the way in, so the op does not depend on the caller's buffers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "loom.h"
#include "toy_module.h"

namespace {

// Lets a test leave early through a failed ASSERT without leaking the op.
struct op_deleter {
  void operator()(op_t *op) const { op_delete(op); }
};
using op_ptr = std::unique_ptr<op_t, op_deleter>;

// The workspaces are a member while the ops are locals of the test bodies, so each op is deleted
// before the module it was created from goes away.
class LoomOpSettings : public testing::Test {
 protected:
  op_ptr make(uint64_t typecode) { return op_ptr(op_create(ws.toy, typecode, 0, nullptr)); }
  toy_workspaces ws;
};

TEST(LoomSettingsList, GrowsByDoublingAndKeepsOrder) {
  settings_t *list = settings_new();
  ASSERT_TRUE(list);
  EXPECT_EQ(0u, list->capacity);
  // The capacity doubles only when an entry no longer fits: the fourth still fits into 4, and the
  // fifth takes it to 8. The setter receives the address of the list pointer so that growing can
  // replace the list.
  const uint64_t capacities[] = {1, 2, 4, 4, 8};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(settings_set_single(&list, 10 + i, LOOM_DT_INT32, i));
    EXPECT_EQ(capacities[i], list->capacity);
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(10 + i, list->entries[i].item);
  settings_shrink(&list);
  // Shrinking cuts the capacity from 8 to the 5 entries in use, and the entries can still be found
  // afterwards.
  EXPECT_EQ(5u, list->capacity);
  EXPECT_EQ(uint64_t{3}, settings_find(list, 13)->v.bits);
  // A missing item and a null list both give null, so a caller needs no separate test for an op
  // without settings.
  EXPECT_EQ(nullptr, settings_find(list, 99));
  EXPECT_EQ(nullptr, settings_find(nullptr, 10));
  settings_free(list);
}

TEST(LoomSettingsList, PresizedListRecordsNoCapacity) {
  settings_t *list = settings_new_with_capacity(8);
  ASSERT_TRUE(list);
  // Room reserved up front does not show in capacity. The first insertion therefore counts from 0
  // to 1, just as in a list created empty.
  EXPECT_EQ(0u, list->capacity);
  ASSERT_TRUE(settings_set_single(&list, 1, LOOM_DT_BOOL, 1));
  EXPECT_EQ(1u, list->capacity);
  settings_free(list);
}

TEST(LoomSettingsList, AListThatCannotGrowIsUnchanged) {
  settings_t *list = settings_new();
  ASSERT_TRUE(settings_set_single(&list, 1, LOOM_DT_INT8, 5));
  settings_t *before = list;
  // The count stays 1 and only the recorded capacity is inflated, which reaches the overflow path
  // without allocating anything large.
  list->capacity = SIZE_MAX / sizeof(setting_entry_t);  // doubling passes the address space
  EXPECT_FALSE(settings_grow(&list));
  EXPECT_EQ(before, list);
  EXPECT_EQ(1u, list->count);
  // Puts back the true capacity before the list is freed.
  list->capacity = 1;
  settings_free(list);
}

TEST(LoomSettingsList, ReplacingAnItemFreesTheOldValue) {
  settings_t *list = settings_new();
  const char *texts[] = {"alpha", "beta"};
  void *array = nullptr;
  // The list hands out its own slots for the caller to fill. The texts have to come from the heap,
  // because the list frees them when the entry is replaced.
  ASSERT_TRUE(settings_set_array(&list, 7, LOOM_DT_STR, 2, &array));
  char **slots = static_cast<char **>(array);
  slots[0] = strdup(texts[0]);
  slots[1] = strdup(texts[1]);
  // A text value replaces the repeated texts (ASan reports any leak), then a number the text.
  ASSERT_TRUE(settings_set_single(&list, 7, LOOM_DT_STR, reinterpret_cast<uintptr_t>("gamma")));
  EXPECT_STREQ("gamma", settings_find(list, 7)->v.str);
  ASSERT_TRUE(settings_set_single(&list, 7, LOOM_DT_UINT16, 9));
  EXPECT_EQ(1u, list->count);
  EXPECT_EQ(LOOM_DT_UINT16, list->entries[0].dtype);
  EXPECT_EQ(uint32_t{SETTING_ENTRY_SINGLE}, list->entries[0].kind);
  // An empty array is a valid value: the call succeeds, gives back a null pointer and still
  // replaces the number stored before.
  ASSERT_TRUE(settings_set_array(&list, 7, LOOM_DT_FLOAT32, 0, &array));
  EXPECT_EQ(nullptr, array);
  EXPECT_EQ(0u, list->entries[0].v.repeated.count);
  settings_free(list);
}

TEST_F(LoomOpSettings, OptionalDefaultsAndTypeMismatches) {
  op_ptr copy = make(TOY_COPY);
  ASSERT_TRUE(copy);
  float scale = 0;
  // Nothing was set on this op, so the value is the table's default. The default is bound to its
  // dtype too, which the next read shows by asking for another one.
  ASSERT_TRUE(op_setting_single_get(copy.get(), 4, LOOM_DT_FLOAT32, &scale));
  EXPECT_EQ(2.0f, scale);
  int32_t wrong = 0;
  EXPECT_FALSE(op_setting_single_get(copy.get(), 4, LOOM_DT_INT32, &wrong));
  // Reading a default does not store it, so the op still reports the item as not set.
  EXPECT_FALSE(op_setting_has(copy.get(), 4));

  op_ptr need = make(TOY_NEED);
  uint32_t required = 0;
  // This item is listed without a default, so reading it fails until a value has been set.
  EXPECT_FALSE(op_setting_single_get(need.get(), 1, LOOM_DT_UINT32, &required));
  ASSERT_TRUE(op_setting_single_set(need.get(), 1, LOOM_DT_UINT32, 77));
  ASSERT_TRUE(op_setting_single_get(need.get(), 1, LOOM_DT_UINT32, &required));
  EXPECT_EQ(77u, required);
  // An own value must match in dtype; the table is not consulted then.
  EXPECT_FALSE(op_setting_single_get(need.get(), 1, LOOM_DT_INT32, &wrong));
  int64_t wide = 0;
  // The default needs more than 32 bits, so a read that cut it short would be noticed.
  ASSERT_TRUE(op_setting_single_get(need.get(), 4, LOOM_DT_INT64, &wide));
  EXPECT_EQ(0x123456789, wide);
  // Unlisted items have no default.
  EXPECT_FALSE(op_setting_single_get(need.get(), 50, LOOM_DT_INT32, &wrong));
}

TEST_F(LoomOpSettings, SetRefusesListedItemsOfAnotherDtypeOrKind) {
  op_ptr need = make(TOY_NEED);
  EXPECT_FALSE(op_setting_single_set(need.get(), 2, LOOM_DT_INT32, 5));  // listed repeated
  EXPECT_FALSE(op_setting_single_set(need.get(), 1, LOOM_DT_INT32, 5));  // listed UINT32
  const int32_t values[] = {1, 2};
  EXPECT_FALSE(op_setting_array_set(need.get(), 1, LOOM_DT_UINT32, 2, values));  // not repeated
  EXPECT_FALSE(op_setting_array_set(need.get(), 2, LOOM_DT_UINT32, 2, values));  // listed INT32
  // A refused write leaves no entry behind, not even an empty one.
  EXPECT_FALSE(op_setting_has(need.get(), 1));
  EXPECT_FALSE(op_setting_has(need.get(), 2));
  // Unlisted items are accepted in any form.
  EXPECT_TRUE(op_setting_single_set(need.get(), 99, LOOM_DT_UINT8, 300));
  // The value was passed as 300 and is cut to the stored width: 300 & 0xFF = 44.
  uint8_t narrow = 0;
  ASSERT_TRUE(op_setting_single_get(need.get(), 99, LOOM_DT_UINT8, &narrow));
  EXPECT_EQ(300 & 0xFF, narrow);
  EXPECT_FALSE(op_setting_single_set(nullptr, 1, LOOM_DT_INT32, 1));
  EXPECT_FALSE(op_setting_single_set(need.get(), 98, 77, 1));  // not an element type
}

TEST_F(LoomOpSettings, ValuesComeBackInTheirWidth) {
  op_ptr any = make(TOY_ANY);
  // Each row stores -2 under its own item number and checks every byte that comes back. In two's
  // complement on a little-endian machine that is FE followed by FF up to the width.
  struct row {
    int32_t dtype;
    size_t width;
  } rows[] = {{LOOM_DT_INT8, 1},    {LOOM_DT_UINT8, 1},   {LOOM_DT_BOOL, 1},
              {LOOM_DT_INT16, 2},   {LOOM_DT_UINT16, 2},  {LOOM_DT_FLOAT16, 2},
              {LOOM_DT_INT32, 4},   {LOOM_DT_UINT32, 4},  {LOOM_DT_INT64, 8},
              {LOOM_DT_UINT64, 8}};
  int32_t item = 0;
  for (const row &r : rows) {
    SCOPED_TRACE(datatype_name(r.dtype));
    ++item;
    // The argument has to be as wide as the dtype: a plain int serves up to four bytes, and
    // eight-byte values are passed as long long.
    if (r.width == 8)
      ASSERT_TRUE(op_setting_single_set(any.get(), item, r.dtype, -2LL));
    else
      ASSERT_TRUE(op_setting_single_set(any.get(), item, r.dtype, -2));
    uint8_t out[16];
    // The filler bytes show any write past the value's width, which would damage a caller's
    // smaller variable.
    std::memset(out, 0xEE, sizeof(out));
    ASSERT_TRUE(op_setting_single_get(any.get(), item, r.dtype, out));
    for (size_t i = 0; i < sizeof(out); ++i) {
      uint8_t expect = 0xEE;
      // BOOL does not keep the raw byte. Any nonzero value is stored as 1, so -2 comes back as 1
      // and not as FE.
      if (i < r.width) expect = r.dtype == LOOM_DT_BOOL ? (i == 0 ? 1 : 0) : (i == 0 ? 0xFE : 0xFF);
      EXPECT_EQ(expect, out[i]) << "byte " << i;
    }
  }
  ASSERT_TRUE(op_setting_single_set(any.get(), 40, LOOM_DT_FLOAT32, 0.1));
  float f = 0;
  ASSERT_TRUE(op_setting_single_get(any.get(), 40, LOOM_DT_FLOAT32, &f));
  EXPECT_EQ(0.1f, f);
  ASSERT_TRUE(op_setting_single_set(any.get(), 41, LOOM_DT_FLOAT64, 0.1));
  double d = 0;
  ASSERT_TRUE(op_setting_single_get(any.get(), 41, LOOM_DT_FLOAT64, &d));
  EXPECT_EQ(0.1, d);
  char text[] = "label";
  ASSERT_TRUE(op_setting_single_set(any.get(), 42, LOOM_DT_STR, text));
  // Changing the caller's buffer after the call shows that the op kept its own copy of the text.
  text[0] = 'X';
  const char *got = nullptr;
  ASSERT_TRUE(op_setting_single_get(any.get(), 42, LOOM_DT_STR, &got));
  EXPECT_STREQ("label", got);
}

TEST_F(LoomOpSettings, ReplacingKeepsOneEntry) {
  op_ptr any = make(TOY_ANY);
  ASSERT_TRUE(op_setting_single_set(any.get(), 3, LOOM_DT_STR, "first"));
  ASSERT_TRUE(op_setting_single_set(any.get(), 3, LOOM_DT_STR, "second"));
  EXPECT_EQ(1u, any->settings->count);
  const char *got = nullptr;
  ASSERT_TRUE(op_setting_single_get(any.get(), 3, LOOM_DT_STR, &got));
  EXPECT_STREQ("second", got);
}

TEST_F(LoomOpSettings, Arrays) {
  op_ptr need = make(TOY_NEED);
  // Both outputs start with values that are not empty, so a getter that succeeded without writing
  // them would fail the checks below.
  uint64_t count = 99;
  const int32_t *values = reinterpret_cast<const int32_t *>(&count);
  // A repeated item never received: empty, whatever dtype is asked for.
  ASSERT_TRUE(op_setting_array_get(need.get(), 2, LOOM_DT_FLOAT64, &count, &values));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(nullptr, values);
  // Item 1 is listed as a single value and item 50 is not listed. Neither counts as an empty
  // array.
  EXPECT_FALSE(op_setting_array_get(need.get(), 1, LOOM_DT_UINT32, &count, &values));
  EXPECT_FALSE(op_setting_array_get(need.get(), 50, LOOM_DT_UINT32, &count, &values));

  const int32_t in[] = {4, -5, 6};
  ASSERT_TRUE(op_setting_array_set(need.get(), 2, LOOM_DT_INT32, 3, in));
  ASSERT_TRUE(op_setting_array_get(need.get(), 2, LOOM_DT_INT32, &count, &values));
  ASSERT_EQ(3u, count);
  EXPECT_EQ(-5, values[1]);
  EXPECT_NE(in, values);  // a copy
  EXPECT_FALSE(op_setting_array_get(need.get(), 2, LOOM_DT_UINT32, &count, &values));
  // Null outputs are accepted, so a caller can test for the item and its dtype alone.
  ASSERT_TRUE(op_setting_array_get(need.get(), 2, LOOM_DT_INT32, nullptr, nullptr));

  // Count 0 is stored empty and reported as not set.
  EXPECT_FALSE(op_setting_array_set(need.get(), 2, LOOM_DT_INT32, 0, in));
  // The false result above does not mean that nothing changed: the earlier three values are gone
  // and an empty entry stands in their place.
  EXPECT_TRUE(op_setting_has(need.get(), 2));
  ASSERT_TRUE(op_setting_array_get(need.get(), 2, LOOM_DT_INT32, &count, &values));
  EXPECT_EQ(0u, count);

  op_ptr any = make(TOY_ANY);
  const char *texts[] = {"x", "yz"};
  ASSERT_TRUE(op_setting_array_set(any.get(), 8, LOOM_DT_STR, 2, texts));
  char **copies = nullptr;
  ASSERT_TRUE(op_setting_array_get(any.get(), 8, LOOM_DT_STR, &count, &copies));
  ASSERT_EQ(2u, count);
  EXPECT_STREQ("yz", copies[1]);
  // For texts both the array and each string are copied, so the pointers differ although the
  // contents are equal.
  EXPECT_NE(texts[1], copies[1]);
  // A single value of a repeated entry's item is not a single value.
  const char *one = nullptr;
  EXPECT_FALSE(op_setting_single_get(any.get(), 8, LOOM_DT_STR, &one));
}

}  // namespace
