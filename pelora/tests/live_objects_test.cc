// The record of printed objects on its own (from libpelora's archive), with addresses of the
// test's choosing: they are only compared, never read. So "memory reused at a printed address"
// is the same address for sure, in every build.
#include <gtest/gtest.h>

#include "live_objects.h"
#include "pelora/pelon_types.h"

namespace {

using namespace pelora::lib;

void *take(void *object, pelora_buffer_t *) { return object; }

TEST(LiveObjects, ReusedAddressCountsOnlyOnceTheNewObjectIsPrinted) {
  alignas(16) static char object_memory[256], anchor_memory[256];
  void *object = object_memory;
  auto *anchor = reinterpret_cast<pelora_buffer_t *>(anchor_memory);
  struct Case {
    const char *what;
    uint8_t code;
    pelora_buffer_t *anchor;  // the buffer whose end ends the entry, NULL for a record
  } cases[] = {
      {"buffer", PELON_BUFFER, static_cast<pelora_buffer_t *>(object)},
      {"feature over its buffer", PELON_FEATURE, anchor},
      {"frame record", PELON_FRAME, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto gone = [&] {
      if (c.anchor) {
        live_buffer_gone(c.anchor);
      } else {
        live_record_gone(c.code, object);
      }
    };
    EXPECT_EQ(live_take(c.code, object, take), nullptr);  // never printed
    ASSERT_EQ(live_note_printed(c.code, object, c.anchor), 0);
    EXPECT_EQ(live_take(c.code, object, take), object);
    EXPECT_EQ(live_take(PELON_TENSOR, object, take), nullptr);  // printed under another code
    gone();
    EXPECT_EQ(live_take(c.code, object, take), nullptr);  // the old text names nothing
    // A new object at the very same address: unknown until it is printed itself.
    ASSERT_EQ(live_note_printed(c.code, object, c.anchor), 0);
    EXPECT_EQ(live_take(c.code, object, take), object);
    gone();
    EXPECT_EQ(live_take(c.code, object, take), nullptr);
  }
}

}  // namespace
