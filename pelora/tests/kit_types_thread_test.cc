// The record of printed objects under threads: a parse racing the last release of the object it
// names, and many threads printing and reading back their own objects at once.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "kit_types_test_support.h"
#include "testing/threads.h"

namespace {

using kit_testing::doc_with;
using kit_testing::payload;
using kit_testing::print;
using kit_testing::ref_kinds;
using kit_testing::RefKind;

class KitTypesThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pelora_init("kit_types"), 0); }
  void TearDown() override { pelora_deinit(); }
};

// One thread lets the printed object go while another parses its text: the parse either holds a
// reference of its own on a live object or leaves the Object.
TEST_F(KitTypesThreadTest, AParseRacingTheLastReleaseNeverReachesAFreedObject) {
  for (const RefKind &k : ref_kinds()) {
    SCOPED_TRACE(k.tag);
    int converted = 0;
    for (int round = 0; round < 200; ++round) {
      void *object = k.make();
      pelon_t *doc = doc_with(pelon_create_ext_object(k.code, object));
      const std::string text = print(doc);
      k.drop(object);  // the document holds the last reference
      pelon_t *parsed = nullptr;
      pelora::testing::run_together(2, [&](int i) {
        if (i == 0) {
          pelon_deep_delete(&doc);
        } else {
          parsed = pelon_parse(text.c_str());
        }
      });
      pelon_t *v = pelon_get_object_item(parsed, "v");
      if (pelon_is_ext_object(v)) {
        ++converted;
        void *own = payload(v);
        EXPECT_EQ(k.refs(own), 1);  // its own reference is now the only one
      } else {
        EXPECT_TRUE(pelon_is_object(v));
      }
      pelon_deep_delete(&parsed);
    }
    // Both outcomes are fine; the count only shows which one the machine produced.
    RecordProperty(std::string(k.tag) + "_converted", converted);
  }
}

TEST_F(KitTypesThreadTest, ThreadsPrintAndReadBackTheirOwnObjects) {
  const std::vector<RefKind> kinds = ref_kinds();
  std::atomic<int> failures{0};
  // The parser keeps the position of the last failed parse process-wide, so parses take turns;
  // prints, look-ups against them and frees still overlap.
  std::mutex parsing;
  pelora::testing::run_together(4, [&](int t) {
    for (int round = 0; round < 3; ++round) {
      // Enough entries at once to make the record grow.
      std::vector<void *> objects;
      std::vector<pelon_t *> docs;
      std::vector<std::string> texts;
      for (int i = 0; i < 60; ++i) {
        const RefKind &k = kinds[(t + i) % kinds.size()];
        objects.push_back(k.make());
        docs.push_back(doc_with(pelon_create_ext_object(k.code, objects.back())));
        texts.push_back(print(docs.back()));
      }
      for (size_t i = 0; i < docs.size(); ++i) {
        const RefKind &k = kinds[(t + i) % kinds.size()];
        pelon_t *parsed;
        {
          std::lock_guard<std::mutex> turn(parsing);
          parsed = pelon_parse(texts[i].c_str());
        }
        void *own = nullptr;
        if (pelon_get_ext_data(pelon_get_object_item(parsed, "v"), &own) != 0 ||
            k.storage(own) != k.storage(objects[i])) {
          failures.fetch_add(1);
        }
        pelon_deep_delete(&parsed);
        pelon_deep_delete(&docs[i]);
        k.drop(objects[i]);
      }
    }
  });
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
