// Items and tree operations through the exported interface.
#include <math.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "testing/pelon_test_support.h"
#include "testing/log_capture.h"

namespace {

using pelon_testing::dump;
using pelon_testing::PelonTest;

// Exercises the item calls with hand-written cases, a long random run mirrored in a plain vector,
// and operations repeated under forced allocation failure. Trees are built through the exported
// calls and then judged by their printed text, by their sibling links, or by both.
// expect_list_invariant is the shared link check, and expect_matches_model builds on it to compare
// a whole list with the vector after each random step. Ownership matters throughout: an item that
// a call refuses to adopt still has to be deleted by the test.
class PelonItemTest : public PelonTest {};

// Every list invariant the tree operations promise, for the children of parent.
void expect_list_invariant(const pelon_t *parent) {
  const pelon_t *first = pelon_child(parent);
  // An empty list has no links to walk, so the size is not compared here; callers that care check
  // it themselves.
  if (!first) return;
  const pelon_t *last = first;
  // The first child is already counted, so each next link adds one: three children take two passes
  // and end with n at 3.
  int n = 1;
  for (const pelon_t *c = first; c->next; c = c->next, ++n) {
    // A fatal failure in this helper only returns from the helper, so a caller that must stop has
    // to look at HasFatalFailure itself.
    ASSERT_EQ(c->next->prev, c) << "broken prev link after child " << n;
    last = c->next;
  }
  // Two forms are legal. After appends and replacements the first child's prev leads to the last
  // child, while a duplicated list leaves it NULL. Code that wants the end of the list must cope
  // with both.
  EXPECT_TRUE(first->prev == nullptr || first->prev == last)
      << "first child's prev is neither NULL nor the last child";
  EXPECT_EQ(pelon_array_size(parent), n);
}

TEST_F(PelonItemTest, CreatorsGiveKindAndValue) {
  // Both numeric getters run on every kind, so the two value columns also pin down that kinds
  // other than int and double read as 0.
  struct Case {
    pelon_t *item;
    int kind;
    double as_double;
    int64_t as_int;
  } cases[] = {
      {pelon_create_null(), PELON_TYPE_NULL, 0, 0},
      {pelon_create_true(), PELON_TYPE_TRUE, 0, 0},
      {pelon_create_false(), PELON_TYPE_FALSE, 0, 0},
      {pelon_create_bool(7), PELON_TYPE_TRUE, 0, 0},
      {pelon_create_bool(0), PELON_TYPE_FALSE, 0, 0},
      {pelon_create_int(-5), PELON_TYPE_INT, -5.0, -5},
      {pelon_create_double(2.5), PELON_TYPE_DOUBLE, 2.5, 2},
      {pelon_create_string("s"), PELON_TYPE_STRING, 0, 0},
      {pelon_create_array(), PELON_TYPE_ARRAY, 0, 0},
      {pelon_create_object(), PELON_TYPE_OBJECT, 0, 0},
      {pelon_create_binary(1, "ab", 2), PELON_TYPE_BINARY, 0, 0},
  };
  // Taken by reference because the delete call clears the pointer it is given, and the last check
  // in the loop reads that same pointer.
  for (auto &c : cases) {
    ASSERT_NE(c.item, nullptr);
    EXPECT_EQ(c.item->type, c.kind);
    EXPECT_EQ(pelon_get_double(c.item), c.as_double);
    EXPECT_EQ(pelon_get_int(c.item), c.as_int);
    EXPECT_EQ(pelon_is_number(c.item), c.kind == PELON_TYPE_INT || c.kind == PELON_TYPE_DOUBLE);
    EXPECT_EQ(pelon_is_bool(c.item), c.kind == PELON_TYPE_TRUE || c.kind == PELON_TYPE_FALSE);
    EXPECT_EQ(pelon_get_string(c.item) != nullptr, c.kind == PELON_TYPE_STRING);
    pelon_deep_delete(&c.item);
    EXPECT_EQ(c.item, nullptr);
  }
  // NULL text gives no item at all, not an empty string item.
  EXPECT_EQ(pelon_create_string(nullptr), nullptr);
  EXPECT_EQ(pelon_is_null(nullptr), 0);
  EXPECT_EQ(pelon_get_double(nullptr), 0.0);
}

TEST_F(PelonItemTest, GetIntTruncatesDoublesAndLogsTheCast) {
  pelora::testing::LogCapture log;
  pelora_log_set_level(PELORA_LOG_TRC);
  // Out-of-range values and NaN all give INT64_MIN, even large positive ones, so that result
  // cannot be told apart from a genuine -2^63. The last row's literal is already rounded to
  // 9007199254740992 before the call sees it.
  struct Case {
    double x;
    int64_t expected;
  } cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {-9223372036854775808.0, INT64_MIN},  // -2^63 is in range
      {9223372036854775807.0, INT64_MIN},   // rounds to 2^63, out of range
      {1e300, INT64_MIN},
      {-1e19, INT64_MIN},
      {NAN, INT64_MIN},
      {9007199254740993.0, 9007199254740992},
  };
  for (const auto &c : cases) {
    // Emptied for each case so that exactly one line is expected every time, including for the
    // values that do not fit.
    log.clear();
    pelon_t *item = pelon_create_double(c.x);
    EXPECT_EQ(pelon_get_int(item), c.expected) << c.x;
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, PELORA_LOG_TRC);
    EXPECT_EQ(lines[0].tag, "");
    EXPECT_EQ(lines[0].text, "[pelon_get_int] Cast double to int64.\n");
    pelon_deep_delete(&item);
  }
  log.clear();
  // Text that looks like a number is not parsed: the result is 0, and with no cast made nothing is
  // logged.
  pelon_t *s = pelon_create_string("12");
  EXPECT_EQ(pelon_get_int(s), 0);
  EXPECT_TRUE(log.lines().empty());
  pelon_deep_delete(&s);

  // 2^53 + 1 lies halfway between two doubles and rounds to the even one, 2^53, so reading a large
  // int as a double can lose its last digit.
  pelon_t *big = pelon_create_int((int64_t{1} << 53) + 1);
  EXPECT_EQ(pelon_get_double(big), 9007199254740992.0);
  pelon_deep_delete(&big);
}

TEST_F(PelonItemTest, BinaryBlockKeepsLowCodeBitsAndBytes) {
  const unsigned char bytes[4] = {1, 2, 3, 4};
  // Only the low eight bits of the code are kept: 300 is 256 + 44, so 44 is read back.
  pelon_t *b = pelon_create_binary(300, bytes, 4);
  EXPECT_EQ(pelon_get_binary_type(b), 44);
  EXPECT_EQ(pelon_get_binary_length(b), 4u);
  EXPECT_EQ(memcmp(pelon_get_binary_data(b), bytes, 4), 0);
  EXPECT_EQ(b->value.bin->code, 44);
  EXPECT_TRUE(pelon_is_binary(b));
  // With no source bytes the block is still made, and filled with zeros. Joining the three bytes
  // with OR shows a stray bit in any of them.
  pelon_t *blank = pelon_create_binary(0, nullptr, 3);
  const unsigned char *data = static_cast<const unsigned char *>(pelon_get_binary_data(blank));
  EXPECT_EQ(data[0] | data[1] | data[2], 0);
  pelon_t *s = pelon_create_string("x");
  EXPECT_EQ(pelon_get_binary_data(s), nullptr);
  EXPECT_EQ(pelon_get_binary_length(s), 0u);
  pelon_deep_delete(&b);
  pelon_deep_delete(&blank);
  pelon_deep_delete(&s);
}

TEST_F(PelonItemTest, ListLinksSurviveAppendInsertReplaceDetach) {
  pelon_t *a = pelon_create_array();
  for (int i = 0; i < 3; ++i) pelon_add_item_to_array(a, pelon_create_int(i));
  // Replace the last child, then append: the new last must be found through the first's prev.
  pelon_t *last = pelon_get_array_item(a, 2);
  EXPECT_EQ(pelon_replace_item_via_ptr(a, last, pelon_create_int(20)), 1);
  pelon_add_item_to_array(a, pelon_create_int(3));
  expect_list_invariant(a);
  EXPECT_EQ(dump(a), "[0,1,20,3]");

  pelon_t *keep = pelon_create_int(9);
  // A negative index changes neither the list nor the item, which is why the same item can be
  // inserted again two lines down.
  pelon_insert_item_in_array(a, -1, keep);  // caller keeps it
  EXPECT_EQ(pelon_array_size(a), 4);
  pelon_insert_item_in_array(a, 99, keep);  // past the end appends
  // Starting from [0,1,20,3,9], the insert at 0 gives [-1,0,1,20,3,9], and the insert at 2 then
  // puts 5 in front of the 1.
  pelon_insert_item_in_array(a, 0, pelon_create_int(-1));
  pelon_insert_item_in_array(a, 2, pelon_create_int(5));
  expect_list_invariant(a);
  EXPECT_EQ(dump(a), "[-1,0,5,1,20,3,9]");

  pelon_t *first = pelon_detach_from_array(a, 0);
  // The first detach leaves six items, so index 5 is the last one, the 9. After this only five
  // remain, and the same index is past the end.
  pelon_t *end = pelon_detach_from_array(a, 5);
  // Cleared links let a detached item be put into a list again without dragging old neighbours
  // along.
  EXPECT_EQ(first->next, nullptr);
  EXPECT_EQ(first->prev, nullptr);
  EXPECT_EQ(pelon_detach_from_array(a, 5), nullptr);
  EXPECT_EQ(pelon_detach_from_array(a, -1), nullptr);
  expect_list_invariant(a);
  EXPECT_EQ(dump(a), "[0,5,1,20,3]");
  // A pointer that is not a child is refused instead of corrupting both lists.
  EXPECT_EQ(pelon_detach_item_via_ptr(a, end), nullptr);
  // A refused replacement does not take the new item, so both loose items are still deleted here.
  EXPECT_EQ(pelon_replace_item_via_ptr(a, end, first), 0);
  pelon_deep_delete(&first);
  pelon_deep_delete(&end);

  // A list of one is the tight case: the replacement is both first and last, so its prev must
  // point to itself and not to the item it displaced.
  pelon_t *one = pelon_create_array();
  pelon_add_item_to_array(one, pelon_create_int(1));
  pelon_t *r = pelon_create_int(2);
  EXPECT_EQ(pelon_replace_item_via_ptr(one, pelon_child(one), r), 1);
  EXPECT_EQ(pelon_child(one), r);
  EXPECT_EQ(r->prev, r);
  EXPECT_EQ(r->next, nullptr);
  // Replacing an item with itself counts as success and must not free it, since the list still
  // holds it.
  EXPECT_EQ(pelon_replace_item_via_ptr(one, r, r), 1);
  // An array inside itself would be a cycle that no walk or delete could finish, so the call
  // returns 0.
  EXPECT_EQ(pelon_add_item_to_array(one, one), 0);
  EXPECT_EQ(pelon_add_item_to_array(one, nullptr), 0);
  pelon_deep_delete(&one);
  pelon_deep_delete(&a);
}

TEST_F(PelonItemTest, MemberKeysAndLookups) {
  pelon_t *o = pelon_create_object();
  pelon_add_item_to_object(o, "id", pelon_create_int(1));
  pelon_add_item_to_object(o, "nothing", nullptr);  // becomes a Null member
  pelon_add_item_to_object(o, "id", pelon_create_int(2));  // repeated keys are kept
  // The two lookups differ: pelon_has_child ignores case, while pelon_get_object_item needs the
  // exact key.
  EXPECT_EQ(pelon_has_child(o, "ID"), 1);
  EXPECT_EQ(pelon_get_object_item(o, "ID"), nullptr);
  EXPECT_EQ(pelon_get_int(pelon_get_object_item(o, "id")), 1);
  EXPECT_TRUE(pelon_is_null(pelon_get_object_item(o, "nothing")));
  EXPECT_EQ(dump(o), "{\"id\":1,\"nothing\":null,\"id\":2}");

  pelon_t *keep = pelon_create_int(5);
  // Both refused adds leave the item without a key and still owned by the test; it goes into the
  // object further down.
  pelon_add_item_to_object(o, nullptr, keep);  // nothing added, caller keeps it
  pelon_add_item_to_object(nullptr, "k", keep);
  EXPECT_EQ(pelon_array_size(o), 3);
  EXPECT_EQ(pelon_key(keep), nullptr);

  // Re-adding under another key frees the previous owned key.
  pelon_t *moved = pelon_detach_item_from_object(o, "id");
  EXPECT_STREQ(pelon_key(moved), "id");
  pelon_add_item_to_object(o, "renamed", moved);
  EXPECT_EQ(dump(o), "{\"nothing\":null,\"id\":2,\"renamed\":1}");
  pelon_delete_item_from_object(o, "id");
  // A key that is not there is ignored.
  pelon_delete_item_from_object(o, "missing");
  EXPECT_EQ(dump(o), "{\"nothing\":null,\"renamed\":1}");

  // The replacement takes the old item's key.
  EXPECT_EQ(pelon_replace_item_via_ptr(o, pelon_get_object_item(o, "renamed"), keep), 1);
  EXPECT_EQ(dump(o), "{\"nothing\":null,\"renamed\":5}");
  expect_list_invariant(o);

  pelon_t *arr = pelon_create_array();
  pelon_add_item_to_array(arr, pelon_create_int(1));
  EXPECT_EQ(pelon_get_object_item(arr, "x"), nullptr);
  EXPECT_EQ(pelon_empty(arr), 0);
  EXPECT_EQ(pelon_empty(nullptr), 1);
  // The item once held in keep now belongs to the object, so it gets no delete of its own.
  pelon_deep_delete(&arr);
  pelon_deep_delete(&o);
}

TEST_F(PelonItemTest, ConstKeysAndConstStringsStayWithTheCaller) {
  // Plain malloc: a free through the counting hook would drive the count below zero, and ASan
  // would catch a double free.
  char *key = static_cast<char *>(malloc(4));
  char *text = static_cast<char *>(malloc(6));
  strcpy(key, "key");
  strcpy(text, "const");
  pelon_t *o = pelon_create_object();
  pelon_t *s = pelon_create_const_string(text);
  // The reference flag shares the type field with the kind, so comparing the field with a bare
  // kind fails for such an item.
  EXPECT_EQ(s->type, PELON_TYPE_STRING | PELON_IS_REFERENCE);
  // Compares addresses, not text: the item must hold the caller's buffer itself.
  EXPECT_EQ(pelon_get_string(s), text);
  pelon_add_item_to_object_with_const_name(o, key, s);
  EXPECT_EQ(s->type & PELON_KEY_IS_CONST, PELON_KEY_IS_CONST);
  EXPECT_EQ(pelon_key(s), key);

  // A copy shares the constant key but owns a copy of the text.
  pelon_t *copy = pelon_duplicate(o, 1);
  pelon_t *cs = pelon_child(copy);
  EXPECT_EQ(pelon_key(cs), key);
  EXPECT_NE(pelon_get_string(cs), text);
  EXPECT_EQ(cs->type & PELON_IS_REFERENCE, 0);
  pelon_deep_delete(&copy);
  pelon_deep_delete(&o);
  // Both trees are gone by now, so reading the buffers shows that neither delete freed them. They
  // are released last because the trees pointed into them.
  EXPECT_STREQ(key, "key");
  EXPECT_STREQ(text, "const");
  free(key);
  free(text);
}

TEST_F(PelonItemTest, DuplicateShallowOrDeep) {
  pelon_t *root = pelon_create_object();
  pelon_t *inner = pelon_create_object();
  pelon_add_item_to_object(inner, "s", pelon_create_string("text"));
  pelon_add_item_to_object(inner, "b", pelon_create_binary(3, "xyz", 3));
  pelon_add_item_to_object(root, "inner", inner);

  // A shallow copy drops the children but keeps the key, as its own copy, since this key is owned
  // and not constant.
  pelon_t *flat = pelon_duplicate(inner, 0);
  EXPECT_TRUE(pelon_is_object(flat));
  EXPECT_EQ(pelon_child(flat), nullptr);
  EXPECT_STREQ(pelon_key(flat), "inner");
  EXPECT_NE(pelon_key(flat), pelon_key(inner));

  pelon_t *deep = pelon_duplicate(root, 1);
  EXPECT_EQ(dump(deep), dump(root));
  pelon_t *ds = pelon_get_object_item(pelon_get_object_item(deep, "inner"), "s");
  EXPECT_NE(pelon_get_string(ds), pelon_get_string(pelon_get_object_item(inner, "s")));
  EXPECT_NE(pelon_get_binary_data(pelon_get_object_item(pelon_child(deep), "b")),
            pelon_get_binary_data(pelon_get_object_item(inner, "b")));
  // Copied lists leave the first child's prev NULL; appending still finds the end.
  pelon_t *dinner = pelon_child(deep);
  EXPECT_EQ(pelon_child(dinner)->prev, nullptr);
  pelon_add_item_to_object(dinner, "n", pelon_create_int(1));
  expect_list_invariant(dinner);
  // The two copied members plus the appended one.
  EXPECT_EQ(pelon_array_size(dinner), 3);
  EXPECT_EQ(pelon_duplicate(nullptr, 1), nullptr);
  pelon_deep_delete(&flat);
  pelon_deep_delete(&deep);
  pelon_deep_delete(&root);
}

// Shallow delete frees the following siblings too, as a chain.
TEST_F(PelonItemTest, DeleteFreesTheWholeSiblingChain) {
  pelon_t *a = pelon_create_array();
  for (int i = 0; i < 4; ++i) {
    pelon_t *o = pelon_create_object();
    pelon_add_item_to_object(o, "v", pelon_create_string("x"));
    pelon_add_item_to_array(a, o);
  }
  pelon_t *chain = pelon_child(a);
  // Cutting the link first keeps the array from freeing the same four objects again when it is
  // deleted below.
  a->child = nullptr;
  pelon_shallow_delete(&chain);
  EXPECT_EQ(chain, nullptr);
  pelon_deep_delete(&a);
  pelon_t *none = nullptr;
  // Deleting through a pointer to NULL, or through a NULL pointer, must do nothing.
  pelon_deep_delete(&none);
  pelon_shallow_delete(nullptr);
}

// One entry of the model: what a member of the tree must look like.
struct Entry {
  // Kept apart from the text because a missing key and an empty key are different states: a
  // keyless member gains the empty key after a trip through print and parse.
  bool has_key;
  std::string key;
  int64_t value;
};

void expect_matches_model(const pelon_t *root, const std::vector<Entry> &model, int step) {
  SCOPED_TRACE("step " + std::to_string(step));
  expect_list_invariant(root);
  // Stops before the walk when the counts differ, so one missing item does not bring a run of
  // follow-on failures.
  ASSERT_EQ(pelon_array_size(root), static_cast<int>(model.size()));
  const pelon_t *c = pelon_child(root);
  for (size_t i = 0; i < model.size(); ++i, c = c->next) {
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(pelon_get_array_item(root, static_cast<int>(i)), c);
    // At most one value is handed out per step, so none exceeds 6000 and the trip through double
    // is exact.
    EXPECT_EQ(static_cast<int64_t>(pelon_get_double(c)), model[i].value);
    if (model[i].has_key) {
      ASSERT_NE(pelon_key(c), nullptr);
      EXPECT_EQ(pelon_key(c), model[i].key);
    } else {
      EXPECT_EQ(pelon_key(c), nullptr);
    }
  }
  EXPECT_EQ(c, nullptr);
  // Lookups find the first entry with the key.
  for (const auto &e : model) {
    if (!e.has_key) continue;
    const pelon_t *found = pelon_get_object_item(root, e.key.c_str());
    // The scan always ends, because the entry being looked up matches itself at the latest.
    size_t first = 0;
    while (!(model[first].has_key && model[first].key == e.key)) ++first;
    EXPECT_EQ(found, pelon_get_array_item(root, static_cast<int>(first)));
  }
}

TEST_F(PelonItemTest, RandomOperationsMatchAPlainModel) {
  static const char *const kKeys[] = {"a", "b", "c", "dd", "e"};
  // The fixed seed repeats the same sequence on every run, so a failing step number can be
  // reproduced.
  std::mt19937 rng(20240611);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  pelon_t *root = pelon_create_object();
  std::vector<Entry> model;
  std::vector<std::pair<pelon_t *, Entry>> loose;  // detached items with what they hold
  int64_t next_value = 1;
  // Moves the counter on, so the value just handed out is next_value - 1 wherever the model
  // records it.
  auto fresh = [&]() { return pelon_create_int(next_value++); };

  for (int step = 0; step < 6000; ++step) {
    int n = static_cast<int>(model.size());
    // With n = 4 the draw is 0 to 6 and the index -1 to 5. With an empty list it is -1 to 1, and
    // none of those is inside.
    int index = pick(n + 3) - 1;  // -1 .. n+1: before, inside and past the ends
    bool inside = index >= 0 && index < n;
    const char *key = kKeys[pick(5)];
    switch (pick(12)) {
      case 0: {  // add under an owned key
        pelon_t *item = fresh();
        pelon_add_item_to_object(root, key, item);
        model.push_back({true, key, next_value - 1});
        break;
      }
      case 1: {  // add under a constant key
        pelon_add_item_to_object_with_const_name(root, key, fresh());
        model.push_back({true, key, next_value - 1});
        break;
      }
      case 2: {  // append without a key
        pelon_add_item_to_array(root, fresh());
        model.push_back({false, "", next_value - 1});
        break;
      }
      case 3: {  // insert, keyless
        pelon_t *item = fresh();
        pelon_insert_item_in_array(root, index, item);
        // A negative index is refused and leaves the item with the test, so it is deleted and the
        // model stays as it was.
        if (index < 0) {
          pelon_deep_delete(&item);
        } else {
          // Past the end means append: with n = 4, index 5 is cut to 4, the model's end.
          model.insert(model.begin() + std::min(index, n), {false, "", next_value - 1});
        }
        break;
      }
      case 4: {  // detach by index, keep it for later
        pelon_t *item = pelon_detach_from_array(root, index);
        ASSERT_EQ(item != nullptr, inside);
        if (item) {
          EXPECT_EQ(item->next, nullptr);
          EXPECT_EQ(item->prev, nullptr);
          // The entry is copied before the erase, which would otherwise shift the next one into
          // its place.
          loose.push_back({item, model[index]});
          model.erase(model.begin() + index);
        }
        break;
      }
      case 5: {  // delete by index
        pelon_delete_item_from_array(root, index);
        if (inside) model.erase(model.begin() + index);
        break;
      }
      case 6: {  // delete or detach by key
        // The first match is found before the tree changes, because the call below must act on
        // that same member when a key is repeated.
        auto it = std::find_if(model.begin(), model.end(),
                               [&](const Entry &e) { return e.has_key && e.key == key; });
        if (pick(2)) {
          pelon_delete_item_from_object(root, key);
        } else {
          pelon_t *item = pelon_detach_item_from_object(root, key);
          ASSERT_EQ(item != nullptr, it != model.end());
          if (item) loose.push_back({item, *it});
        }
        if (it != model.end()) model.erase(it);
        break;
      }
      case 7: {  // replace by pointer: the replacement takes the old key
        if (!inside) break;
        pelon_t *r = fresh();
        ASSERT_EQ(pelon_replace_item_via_ptr(root, pelon_get_array_item(root, index), r), 1);
        // Only the value changes. The key stays as it was, and a keyless member stays keyless.
        model[index].value = next_value - 1;
        break;
      }
      case 8: {  // detach by pointer
        if (!inside) break;
        pelon_t *item = pelon_detach_item_via_ptr(root, pelon_get_array_item(root, index));
        ASSERT_NE(item, nullptr);
        loose.push_back({item, model[index]});
        model.erase(model.begin() + index);
        break;
      }
      case 9: {  // put a detached item back, with its key, at an index
        if (loose.empty()) break;
        auto back = loose.back();
        loose.pop_back();
        // Cut to 0 because a refused insert would leave the item in neither the tree nor the loose
        // list.
        int at = std::max(index, 0);
        pelon_insert_item_in_array(root, at, back.first);
        model.insert(model.begin() + std::min(at, n), back.second);
        break;
      }
      case 10: {  // a copied list: the first child's prev is NULL from here on
        pelon_t *copy = pelon_duplicate(root, 1);
        ASSERT_NE(copy, nullptr);
        // The original goes only after the copy is known to exist. Detached items are not part of
        // it and stay valid.
        pelon_deep_delete(&root);
        root = copy;
        break;
      }
      case 11: {  // a parsed list; keyless members read back with the empty key
        // Runs for about one in four of its turns, as it gives every keyless member a key and
        // would otherwise leave few keyless ones to test.
        if (pick(4) != 0) break;
        char *text = pelon_print(root, pick(2));
        ASSERT_NE(text, nullptr);
        pelon_t *parsed = pelon_parse(text);
        pelon_free_string(&text);
        ASSERT_NE(parsed, nullptr);
        pelon_deep_delete(&root);
        root = parsed;
        // Keyless entries already hold the empty text, so setting the flag is enough to describe
        // the parsed members.
        for (auto &e : model) e.has_key = true;
        break;
      }
    }
    expect_matches_model(root, model, step);
    // The break still reaches the cleanup below, and it keeps later steps from running on a tree
    // that no longer matches the model.
    if (HasFatalFailure()) break;
  }
  for (auto &l : loose) pelon_deep_delete(&l.first);
  pelon_deep_delete(&root);
}

// Every allocation that can fail is made to fail once: the operation reports it, frees what it
// made and leaves its input alone.
TEST_F(PelonItemTest, AllocationFailuresAreResultsWithoutLeaks) {
  // Built before any failure is forced, with nested, empty, string, binary and number items, so
  // that a copy has several kinds of allocation to lose.
  pelon_t *tree = pelon_create_object();
  pelon_t *list = pelon_create_array();
  pelon_add_item_to_array(list, pelon_create_string("text"));
  pelon_add_item_to_array(list, pelon_create_binary(0, "abc", 3));
  pelon_add_item_to_array(list, pelon_create_double(2.5));
  pelon_add_item_to_object(tree, "list", list);
  pelon_add_item_to_object(tree, "empty", pelon_create_object());
  const std::string before = dump(tree);

  struct Op {
    const char *name;
    std::function<bool()> run;  // true on success; cleans up its own result
  } ops[] = {
      {"duplicate",
       [&] {
         pelon_t *t = pelon_duplicate(tree, 1);
         bool ok = t != nullptr;
         if (ok) {
           EXPECT_EQ(dump(t), before);
         }
         pelon_deep_delete(&t);
         return ok;
       }},
      {"add member",
       [&] {
         pelon_t *o = pelon_create_object();
         if (!o) return false;
         pelon_t *item = pelon_create_int(1);
         pelon_add_item_to_object(o, "key", item);
         // Looking at the child shows whether the item was adopted. The test on item is needed
         // too: if the object stayed empty, a NULL item would equal its NULL child and pass as
         // success.
         bool ok = item && pelon_child(o) == item;
         // An item that was not adopted has no other owner. An adopted one is freed with the
         // object, so deleting it here as well would free it twice.
         if (!ok) pelon_deep_delete(&item);
         pelon_deep_delete(&o);
         return ok;
       }},
      {"binary",
       [&] {
         pelon_t *b = pelon_create_binary(1, "xy", 2);
         bool ok = b != nullptr;
         pelon_deep_delete(&b);
         return ok;
       }},
  };
  for (auto &op : ops) {
    pelon_testing::fail_each_allocation(op.name, op.run);
    // Checked after each operation, so damage to the shared input is blamed on the one that caused
    // it.
    EXPECT_EQ(dump(tree), before) << op.name;
  }
  pelon_deep_delete(&tree);
}

}  // namespace
