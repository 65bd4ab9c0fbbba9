// Parsed items share blocks with their neighbours (and their keys and texts); each must still be
// detachable, changeable and deletable on its own, in any order (threads: pelon_block_thread_test).
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "testing/pelon_test_support.h"

namespace {

using pelon_testing::detach_all;
using pelon_testing::dump;
using pelon_testing::expected_record;
using pelon_testing::live_allocations;
using pelon_testing::PelonTest;
using pelon_testing::records;

class PelonBlockTest : public PelonTest {};

TEST_F(PelonBlockTest, ParsedItemsOutliveTheirTreeAndFreeOneByOne) {
  const int kCount = 3000;
  std::string text = records(kCount);
  pelon_t *root = pelon_parse(text.c_str());
  ASSERT_NE(root, nullptr);
  std::vector<pelon_t *> items = detach_all(root);
  ASSERT_EQ(items.size(), static_cast<size_t>(kCount));
  pelon_deep_delete(&root);

  std::vector<int> order(kCount);
  for (int i = 0; i < kCount; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  for (size_t k = 0; k < order.size(); ++k) {
    const int i = order[k];
    pelon_t *item = items[i];
    ASSERT_EQ(dump(item), expected_record(i));
    pelon_t *n = pelon_get_object_item(item, "n");
    switch (k % 4) {
      case 0: {
        // A created item takes a parsed member's place and key.
        ASSERT_EQ(pelon_replace_item_via_ptr(item, n, pelon_create_int(-i)), 1);
        break;
      }
      case 1: {
        // A parsed member moves to a created object under a new key; its parsed key is dropped.
        pelon_t *moved = pelon_detach_item_via_ptr(item, n);
        pelon_t *holder = pelon_create_object();
        pelon_add_item_to_object(holder, "moved", moved);
        pelon_t *back = pelon_detach_item_from_object(holder, "moved");
        pelon_deep_delete(&holder);
        pelon_add_item_to_object_with_const_name(item, "n", back);
        break;
      }
      case 2: {
        // A parsed member replaces one of a created object and takes that key.
        pelon_t *holder = pelon_create_object();
        pelon_add_item_to_object(holder, "slot", pelon_create_null());
        pelon_t *moved = pelon_detach_item_via_ptr(item, n);
        ASSERT_EQ(pelon_replace_item_via_ptr(holder, pelon_get_object_item(holder, "slot"), moved), 1);
        EXPECT_EQ(dump(holder), "{\"slot\":" + std::to_string(i) + "}");
        pelon_deep_delete(&holder);
        break;
      }
      default:
        break;
    }
    pelon_deep_delete(&items[i]);
    // The items not deleted yet still read whole: their blocks stay while they live.
    if (k % 500 == 0) {
      for (size_t rest = k + 1; rest < order.size(); ++rest) {
        ASSERT_EQ(dump(items[order[rest]]), expected_record(order[rest]));
      }
    }
    if (k + 1 < order.size()) {
      EXPECT_GT(live_allocations().load(), 0);
    }
  }
  EXPECT_EQ(live_allocations().load(), 0);
}

TEST_F(PelonBlockTest, ParsedKeysAndTextsCanBeReplacedByTheCaller) {
  pelon_t *root = pelon_parse("{\"a\":\"text\",\"b\":[1]}");
  ASSERT_NE(root, nullptr);
  pelon_t *a = pelon_get_object_item(root, "a");
  // The layout is public: a caller may put texts of its own (from the hooks) into parsed items.
  a->value.str = static_cast<char *>(pelon_testing::counting_malloc(4));
  memcpy(a->value.str, "new", 4);
  a->key = static_cast<char *>(pelon_testing::counting_malloc(2));
  memcpy(a->key, "z", 2);
  EXPECT_EQ(dump(root), "{\"z\":\"new\",\"b\":[1]}");
  pelon_deep_delete(&root);
  EXPECT_EQ(live_allocations().load(), 0);
}

TEST_F(PelonBlockTest, FailedParsesGiveEveryBlockBack) {
  std::string text = records(500);
  // Cut at every few bytes: each prefix fails somewhere inside a string, number or container.
  for (size_t cut = 1; cut < text.size(); cut += 97) {
    std::string prefix = text.substr(0, cut);
    EXPECT_EQ(pelon_parse(prefix.c_str()), nullptr) << cut;
    EXPECT_EQ(live_allocations().load(), 0) << cut;
  }
}

}  // namespace
