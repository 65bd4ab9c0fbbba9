// The once-per-process fill, each case in its own process (every case runs as its own ctest).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "testing/log_capture.h"
#include "testing/threads.h"
#include "variant_dict.h"
#include "wordguard_engine.h"

// Allocation failure on demand: after `allocations_left` more allocations, the next one throws.
static std::atomic<long> allocations_left{-1};

void *operator new(size_t size) {
  if (allocations_left.load() >= 0 && allocations_left.fetch_sub(1) == 0) throw std::bad_alloc();
  if (void *p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The pair above allocates with malloc, so free is the matching release.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

namespace wordguard {
namespace {

TEST(VariantDictFill, RunsOnceWhenEightThreadsConstructEnginesAtOnce) {
  pelora::testing::LogCapture log;
  pelora::testing::run_together(8, [](int i) {
    const std::string n = std::to_string(i);
    wordguard_engine engine("k\tv" + n + "\nbad" + n + "\n");
  });
  // Every text holds one bad line: one message means one fill.
  EXPECT_EQ(log.lines().size(), 1u);
  const variant_dict &d = the_variant_dict();
  ASSERT_EQ(d.first_fields.size(), 1u);
  const std::u16string value = variant_of(u"k");
  ASSERT_EQ(value.size(), 2u);
  EXPECT_EQ(value[0], u'v');
  EXPECT_EQ(reverse_variant_of(value), u"k");
}

TEST(VariantDictFill, AFillThatThrowsIsRunAgain) {
  const std::string text = "a\tb\nc\td\ne\tf\n";
  for (long fail_at : {0L, 1L, 5L, 12L}) {
    allocations_left = fail_at;
    EXPECT_THROW(wordguard_engine engine(text), std::bad_alloc) << "failing allocation " << fail_at;
    allocations_left = -1;
    // Nothing of the failed fill is left behind.
    EXPECT_TRUE(the_variant_dict().first_fields.empty());
    EXPECT_EQ(variant_of(u"a"), u"a");
  }
  wordguard_engine engine(text);
  EXPECT_EQ(variant_of(u"a"), u"b");
  EXPECT_EQ(reverse_variant_of(u"f"), u"e");
  EXPECT_EQ(the_variant_dict().first_fields.size(), 3u);
  wordguard_engine later("a\tz\n");
  EXPECT_EQ(variant_of(u"a"), u"b");
}

}  // namespace
}  // namespace wordguard
