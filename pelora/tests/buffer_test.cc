// Buffers: creation, lifetime, views, size changes and fills.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "buffer_test_support.h"

namespace {

using pelora::testing::BufferPtr;
using pelora::testing::BufferTest;
using pelora::testing::bytes_of;
using pelora::testing::fill;
using pelora::testing::LogCapture;
using pelora::testing::pattern;
using pelora::testing::SlotOff;

// Built on plain TEST and not on the fixture, so no environment has been set up. Making an empty
// buffer succeeds in CreationTable with these same arguments, so the null here is due to the
// missing environment alone.
TEST(BufferWithoutEnvironment, CreatorsGiveNullQuietly) {
  LogCapture log;
  EXPECT_EQ(pelora_buffer_alloc(16, PELORA_MEM_HOST), nullptr);
  EXPECT_EQ(pelora_buffer_make(nullptr, 0, PELORA_MEM_HOST, nullptr, nullptr), nullptr);
  EXPECT_TRUE(log.lines().empty());
}

// Null is an ordinary argument throughout the interface: queries answer with a neutral value,
// creators and views with null, and operations with -1.
TEST(BufferNull, AccessorsAndOperationsAcceptNull) {
  EXPECT_EQ(pelora_buffer_raw_pointer(nullptr), nullptr);
  EXPECT_EQ(pelora_buffer_size(nullptr), 0u);
  EXPECT_EQ(pelora_buffer_capacity(nullptr), 0u);
  EXPECT_EQ(pelora_buffer_get_ref_cnt(nullptr), 0);
  EXPECT_EQ(pelora_buffer_dev_hdl(nullptr), nullptr);
  EXPECT_EQ(pelora_buffer_mem_type(nullptr), -1);
  EXPECT_EQ(pelora_buffer_mem_device_id(nullptr), -1);
  EXPECT_EQ(pelora_buffer_mem_device_name(nullptr), nullptr);
  EXPECT_EQ(pelora_buffer_ref(nullptr), nullptr);
  pelora_buffer_t *none = nullptr;
  EXPECT_EQ(pelora_buffer_free(nullptr), -1);
  // Free takes the address of the caller's pointer, so there are two kinds of null and both give
  // -1. As a free also clears that pointer, freeing again through the same variable ends here.
  EXPECT_EQ(pelora_buffer_free(&none), -1);
  EXPECT_EQ(pelora_buffer_duplicate(nullptr), nullptr);
  EXPECT_EQ(pelora_buffer_map(nullptr), nullptr);
  EXPECT_EQ(pelora_buffer_resize(nullptr, 1), -1);
  EXPECT_EQ(pelora_buffer_shrink(nullptr), -1);
  EXPECT_EQ(pelora_buffer_set(nullptr, 0), -1);
  EXPECT_EQ(pelora_buffer_append(nullptr, nullptr), -1);
  EXPECT_EQ(pelora_buffer_append_and_free(nullptr, nullptr), -1);
  EXPECT_EQ(pelora_buffer_append_data(nullptr, "x", 1), -1);
}

using Buffer = BufferTest;

TEST_F(Buffer, CreationTable) {
  // Static storage lets the lambdas of the table name it without a capture, and keeps it alive for
  // as long as any buffer over it.
  static char caller_bytes[32];
  struct Case {
    const char *what;
    // Kept as a function so that the buffer is made inside the loop, where the log is already
    // being captured.
    std::function<pelora_buffer_t *()> create;
    bool made;
    uint64_t size;
    bool has_data;
    std::string error;  // the ERR line expected, if any
  };
  // Data and size must come together: both absent gives an empty buffer, and one without the other
  // gives none. Device memory also needs a device bound to the calling thread, which this test
  // does not have.
  const Case cases[] = {
      {"alloc 0", [] { return pelora_buffer_alloc(0, PELORA_MEM_HOST); }, true, 0, false, ""},
      {"alloc 100", [] { return pelora_buffer_alloc(100, PELORA_MEM_HOST); }, true, 100, true, ""},
      {"make empty",
       [] { return pelora_buffer_make(nullptr, 0, PELORA_MEM_HOST, nullptr, nullptr); }, true, 0,
       false, ""},
      {"make over memory",
       [] { return pelora_buffer_make(caller_bytes, 32, PELORA_MEM_HOST, nullptr, nullptr); }, true,
       32, true, ""},
      {"make size without data",
       [] { return pelora_buffer_make(nullptr, 16, PELORA_MEM_HOST, nullptr, nullptr); }, false, 0,
       false, ""},
      {"make data without size",
       [] { return pelora_buffer_make(caller_bytes, 0, PELORA_MEM_HOST, nullptr, nullptr); }, false,
       0, false, ""},
      {"alloc type 2", [] { return pelora_buffer_alloc(16, 2); }, false, 0, false,
       "Invalid device type!\n"},
      {"alloc type -1", [] { return pelora_buffer_alloc(16, -1); }, false, 0, false,
       "Invalid device type!\n"},
      {"make type 2", [] { return pelora_buffer_make(caller_bytes, 32, 2, nullptr, nullptr); },
       false, 0, false, "Invalid device type!\n"},
      {"alloc device unbound", [] { return pelora_buffer_alloc(16, PELORA_MEM_DEVICE); }, false, 0,
       false, "Device environment not initialized!\n"},
      {"make device unbound",
       [] { return pelora_buffer_make(caller_bytes, 32, PELORA_MEM_DEVICE, nullptr, nullptr); },
       false, 0, false, "Device environment not initialized!\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    BufferPtr b(c.create());
    ASSERT_EQ(b != nullptr, c.made);
    if (c.error.empty()) {
      EXPECT_TRUE(log.lines().empty());
    } else {
      EXPECT_TRUE(log.has(PELORA_LOG_ERR, c.error));
    }
    // Refused rows end here, since the checks below need a buffer.
    if (!b) continue;
    EXPECT_EQ(pelora_buffer_size(b.get()), c.size);
    EXPECT_EQ(pelora_buffer_capacity(b.get()), c.size);
    EXPECT_EQ(pelora_buffer_raw_pointer(b.get()) != nullptr, c.has_data);
    EXPECT_EQ(pelora_buffer_get_ref_cnt(b.get()), 1);
    EXPECT_EQ(pelora_buffer_mem_type(b.get()), PELORA_MEM_HOST);
    EXPECT_STREQ(pelora_buffer_mem_device_name(b.get()), "host");
    EXPECT_EQ(pelora_buffer_mem_device_id(b.get()), 0);
    EXPECT_EQ(pelora_buffer_dev_hdl(b.get())->plugin, pelora_device_get_host()->plugin);
    // Singles out the allocation of 100 bytes. The buffer made over memory takes the caller's
    // bytes as they are, so zero-filling is not expected of it.
    if (c.has_data && c.size == 100) {
      EXPECT_EQ(bytes_of(b.get()), std::vector<uint8_t>(100, 0));  // zero-filled
    }
  }
}

// A buffer carries its own copy of what it needs to reach its device, so it can be freed on a
// thread that is no longer bound to that device.
TEST_F(Buffer, DeviceMemoryComesFromTheBoundDeviceAndGoesBackToIt) {
  testdev::State *dev = bind("testdev", "5");
  pelora_buffer_t *b = pelora_buffer_alloc(64, PELORA_MEM_DEVICE);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(pelora_buffer_mem_type(b), PELORA_MEM_DEVICE);
  EXPECT_STREQ(pelora_buffer_mem_device_name(b), "testdev");
  EXPECT_EQ(pelora_buffer_mem_device_id(b), 5);
  auto calls = dev->journal();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, testdev::kCalloc);
  EXPECT_EQ(calls[0].size, 64u);
  // The journal keeps the id of the binding an allocation was made for in src_id.
  EXPECT_EQ(calls[0].src_id, 5);
  // Host memory on a bound thread is still the host's.
  BufferPtr host(pelora_buffer_alloc(8, PELORA_MEM_HOST));
  EXPECT_STREQ(pelora_buffer_mem_device_name(host.get()), "host");
  EXPECT_EQ(dev->journal().size(), 1u);

  // The buffer keeps its binding, argument text included, after the thread lets go of it.
  void *data = pelora_buffer_raw_pointer(b);
  // From here on the thread's binding is gone. If the free looked at the thread instead of the
  // buffer, it would miss the device or arrive with another id than 5.
  pelora_device_unbind();
  EXPECT_STREQ(pelora_buffer_dev_hdl(b)->args, "5");
  dev->clear();
  EXPECT_EQ(pelora_buffer_free(&b), 0);
  // The address was saved beforehand because the free clears b. The journal must show that very
  // block going back, once.
  auto frees = dev->of(testdev::kFree);
  ASSERT_EQ(frees.size(), 1u);
  EXPECT_EQ(frees[0].dst, data);
  EXPECT_EQ(frees[0].src_id, 5);
}

struct ReleaseLog {
  int calls = 0;
  void *arg = nullptr;
  pelora_buffer_t *buffer = nullptr;
  void *data = nullptr;
};

// Asks the buffer for its data from within the callback, which works only if the release runs
// while the record is still intact and still names the old memory.
void log_release(void *arg, pelora_buffer_t *b) {
  auto *log = static_cast<ReleaseLog *>(arg);
  ++log->calls;
  log->arg = arg;
  log->buffer = b;
  log->data = pelora_buffer_raw_pointer(b);
}

TEST_F(Buffer, ReferencesAndTheReleaseOfTheLastOne) {
  char bytes[16];
  ReleaseLog rl;
  pelora_buffer_t *b = pelora_buffer_make(bytes, sizeof bytes, PELORA_MEM_HOST, log_release, &rl);
  ASSERT_NE(b, nullptr);
  pelora_buffer_t *second = pelora_buffer_ref(b);
  EXPECT_EQ(second, b);
  EXPECT_EQ(pelora_buffer_get_ref_cnt(b), 2);
  // The result is the number of references left, so 1 means the buffer lives on and 0 means it was
  // released. Either way the caller's pointer is cleared.
  EXPECT_EQ(pelora_buffer_free(&second), 1);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(pelora_buffer_raw_pointer(b), bytes);
  EXPECT_EQ(rl.calls, 0);
  // Kept for comparing addresses only. After the free below the record is gone and must not be
  // read through this pointer.
  pelora_buffer_t *seen = b;
  EXPECT_EQ(pelora_buffer_free(&b), 0);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(rl.calls, 1);
  EXPECT_EQ(rl.arg, &rl);
  EXPECT_EQ(rl.buffer, seen);
  EXPECT_EQ(rl.data, bytes);
}

// A slice needs at least one byte and has to end within the parent's size. Each case also watches
// the parent's count, since a slice holds a reference and a refused one must not.
TEST_F(Buffer, SliceBoundsTable) {
  BufferPtr parent(pelora_buffer_alloc(100, PELORA_MEM_HOST));
  fill(parent.get(), 0);
  struct Case {
    uint64_t offset, length;
    bool ok;
  };
  // The wrapping rows catch a check that simply adds: UINT64_MAX + 2 gives 1, and UINT64_MAX - 10
  // + 20 gives 9, both well below 100. Length 0 is refused even at offset 0.
  const Case cases[] = {
      {0, 100, true},
      {99, 1, true},
      {40, 60, true},
      {0, 0, false},
      {100, 0, false},
      {100, 1, false},
      {1, 100, false},
      {50, 51, false},
      {0, 101, false},
      // offset + length wraps around to a small number
      {UINT64_MAX, 2, false},
      {2, UINT64_MAX, false},
      {UINT64_MAX - 10, 20, false},
      {UINT64_MAX, UINT64_MAX, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    LogCapture log;
    BufferPtr s(pelora_buffer_slice(parent.get(), c.offset, c.length));
    ASSERT_EQ(s != nullptr, c.ok);
    if (!c.ok) {
      EXPECT_TRUE(log.has(PELORA_LOG_ERR, "[pelora_buffer_slice] invalid parameters.\n"));
      // A refusal must not leave a reference behind, or the parent would never be released.
      EXPECT_EQ(pelora_buffer_get_ref_cnt(parent.get()), 1);
      continue;
    }
    EXPECT_EQ(pelora_buffer_raw_pointer(s.get()),
              static_cast<uint8_t *>(pelora_buffer_raw_pointer(parent.get())) + c.offset);
    EXPECT_EQ(pelora_buffer_size(s.get()), c.length);
    EXPECT_EQ(pelora_buffer_capacity(s.get()), c.length);
    // One reference for the test and one for the slice. The slice goes at the end of each round,
    // so the next one starts from 1 again.
    EXPECT_EQ(pelora_buffer_get_ref_cnt(parent.get()), 2);
  }
  EXPECT_EQ(pelora_buffer_get_ref_cnt(parent.get()), 1);

  LogCapture log;
  BufferPtr empty(pelora_buffer_alloc(0, PELORA_MEM_HOST));
  EXPECT_EQ(pelora_buffer_slice(empty.get(), 0, 0), nullptr);
  EXPECT_EQ(pelora_buffer_slice(nullptr, 0, 1), nullptr);
  // One line for each of the two refusals above, the empty parent and the null one.
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(Buffer, SliceOutlivesItsParentAndStaysOnItsDevice) {
  BufferPtr parent = device_buffer(64);
  testdev::State *dev = pelora::testing::journal_of(parent.get());
  fill(parent.get(), 10);
  // The calling thread is on the host now; the view still belongs to the parent's device.
  pelora_buffer_t *p = parent.release();
  // The parent was taken out of its smart pointer so that its free can be called and checked by
  // hand below.
  BufferPtr s(pelora_buffer_slice(p, 8, 16));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(pelora_buffer_mem_type(s.get()), PELORA_MEM_DEVICE);
  EXPECT_STREQ(pelora_buffer_mem_device_name(s.get()), "testdev");
  EXPECT_EQ(pelora_buffer_dev_hdl(s.get())->instance, dev);
  // The result 1 is the slice's own reference: the parent's record and memory stay, and the device
  // sees no free yet.
  EXPECT_EQ(pelora_buffer_free(&p), 1);
  EXPECT_TRUE(dev->of(testdev::kFree).empty());
  // Patterns count upwards from their seed, so byte 8 of a fill that started at 10 is 18.
  EXPECT_EQ(bytes_of(s.get()), pattern(16, 18));
  s.reset();
  // Dropping the slice drops the last reference on the parent as well. The slice has no block of
  // its own, hence a single free.
  EXPECT_EQ(dev->of(testdev::kFree).size(), 1u);
}

TEST_F(Buffer, MapGoesThroughTheDeviceAndWritesBackAtRelease) {
  BufferPtr host(pelora_buffer_alloc(16, PELORA_MEM_HOST));
  EXPECT_EQ(pelora_buffer_map(host.get()), nullptr);  // the host cannot map

  BufferPtr parent = device_buffer(32);
  testdev::State *dev = pelora::testing::journal_of(parent.get());
  fill(parent.get(), 1);
  pelora_buffer_t *view = pelora_buffer_map(parent.get());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(pelora_buffer_mem_type(view), PELORA_MEM_HOST);
  EXPECT_EQ(pelora_buffer_size(view), 32u);
  // The fake device maps through a separate shadow. Writes to the view stay invisible to the
  // parent until the unmap, which is what makes the write-back testable.
  EXPECT_NE(pelora_buffer_raw_pointer(view), pelora_buffer_raw_pointer(parent.get()));
  EXPECT_EQ(bytes_of(view), pattern(32, 1));
  EXPECT_EQ(pelora_buffer_get_ref_cnt(parent.get()), 2);
  auto maps = dev->of(testdev::kMap);
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].dst, pelora_buffer_raw_pointer(parent.get()));

  fill(view, 100);
  // Saved first, because the free clears view and the unmap call must be matched against this
  // address.
  void *mapped = pelora_buffer_raw_pointer(view);
  EXPECT_EQ(pelora_buffer_free(&view), 0);
  auto unmaps = dev->of(testdev::kUnmap);
  ASSERT_EQ(unmaps.size(), 1u);
  EXPECT_EQ(unmaps[0].dst, mapped);
  // The parent now holds what was written through the view, so the unmap ran before the view let
  // go of the parent.
  EXPECT_EQ(bytes_of(parent.get()), pattern(32, 100));
  EXPECT_EQ(pelora_buffer_get_ref_cnt(parent.get()), 1);

  // A device that refuses to map gives no view and keeps no reference.
  dev->fail_slot(testdev::kMap, 1);
  EXPECT_EQ(pelora_buffer_map(parent.get()), nullptr);
  // The count shows that a reference taken for the view, if any, was given back when the device
  // refused.
  EXPECT_EQ(pelora_buffer_get_ref_cnt(parent.get()), 1);
  dev->fail_slot(testdev::kMap, 0);
}

TEST_F(Buffer, MappedViewWithoutUnmapStillLetsGoOfItsParent) {
  BufferPtr parent = device_buffer(32);
  testdev::State *dev = pelora::testing::journal_of(parent.get());
  pelora_buffer_t *view = pelora_buffer_map(parent.get());
  ASSERT_NE(view, nullptr);
  void *mapped = pelora_buffer_raw_pointer(view);
  {
    // Covers just the free. The slot has to be back before the last line of the test, which calls
    // it to drop the shadow.
    SlotOff off(&dev->ops->unmap);
    pelora_buffer_free(&view);
  }
  EXPECT_EQ(pelora_buffer_get_ref_cnt(parent.get()), 1);
  dev->ops->unmap(dev, mapped);  // the fake device's shadow, which nobody unmapped
}

// Changing the size within the capacity is bookkeeping and must not reach the device. Going beyond
// it replaces the block, and the journal shows in which order.
TEST_F(Buffer, ResizeWithinAndBeyondTheCapacity) {
  testdev::State *dev = bind();
  BufferPtr b(pelora_buffer_alloc(32, PELORA_MEM_DEVICE));
  fill(b.get(), 7);
  void *old = pelora_buffer_raw_pointer(b.get());
  dev->clear();

  EXPECT_EQ(pelora_buffer_resize(b.get(), 10), 0);
  EXPECT_EQ(pelora_buffer_size(b.get()), 10u);
  EXPECT_EQ(pelora_buffer_resize(b.get(), 32), 0);
  EXPECT_EQ(pelora_buffer_capacity(b.get()), 32u);
  EXPECT_TRUE(dev->journal().empty());

  ASSERT_EQ(pelora_buffer_resize(b.get(), 10), 0);
  // Allocates exactly the 100 bytes asked for, without the spare room an append adds. The old
  // block is freed last, after its bytes have been copied, so a failure before that can still
  // leave the buffer as it was.
  ASSERT_EQ(pelora_buffer_resize(b.get(), 100), 0);
  EXPECT_EQ(pelora_buffer_size(b.get()), 100u);
  EXPECT_EQ(pelora_buffer_capacity(b.get()), 100u);
  void *now = pelora_buffer_raw_pointer(b.get());
  auto calls = dev->journal();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].slot, testdev::kCalloc);
  EXPECT_EQ(calls[0].size, 100u);
  // The whole old block moves, not only the bytes in use.
  EXPECT_EQ(calls[1].slot, testdev::kMemcpy);
  EXPECT_EQ(calls[1].kind, PELORA_MEMCPY_DEVICE_TO_DEVICE);
  EXPECT_EQ(calls[1].size, 32u);
  EXPECT_EQ(calls[1].src, old);
  EXPECT_EQ(calls[1].dst, now);
  EXPECT_EQ(calls[2].slot, testdev::kFree);
  EXPECT_EQ(calls[2].dst, old);
  std::vector<uint8_t> expected = pattern(32, 7);
  // Bytes 10 to 31 were out of use at the time of the growth and still come back with their old
  // values, as the whole block of 32 moved. Bytes 32 to 99 are the zeros of the new allocation.
  expected.resize(100, 0);
  EXPECT_EQ(bytes_of(b.get()), expected);
}

// Growing a buffer over caller memory ends the caller's part in it: the release callback runs at
// the resize, after the bytes were copied, and not a second time when the buffer is freed.
TEST_F(Buffer, ResizeOfCallerMemoryRunsTheCallerReleaseAndOwnsTheNewBlock) {
  char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ReleaseLog rl;
  pelora_buffer_t *b = pelora_buffer_make(bytes, 8, PELORA_MEM_HOST, log_release, &rl);
  ASSERT_EQ(pelora_buffer_resize(b, 16), 0);
  EXPECT_EQ(rl.calls, 1);
  EXPECT_EQ(rl.data, bytes);  // released while data still named the old block
  EXPECT_NE(pelora_buffer_raw_pointer(b), bytes);
  EXPECT_EQ(bytes_of(b), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(pelora_buffer_free(&b), 0);  // the heap block goes back to the host device
  EXPECT_EQ(rl.calls, 1);
}

// A growth must have its new block allocated and filled before it gives up the old one. Each case
// breaks one of these steps and expects pointer, size, capacity and bytes as before.
TEST_F(Buffer, FailedResizeLeavesTheBufferAsItWas) {
  testdev::State *dev = bind();
  BufferPtr b(pelora_buffer_alloc(32, PELORA_MEM_DEVICE));
  fill(b.get(), 3);
  void *data = pelora_buffer_raw_pointer(b.get());
  struct Case {
    const char *what;
    int slot;      // made to fail
    bool remove;   // removed instead
    int rc;
  };
  // The result depends on the step: a failing copy passes on the device's own code, a failing
  // allocation becomes -1, and a missing slot gives -1000.
  const Case cases[] = {
      {"copy fails", testdev::kMemcpy, false, PELORA_E_PLUGIN_INTERNAL},
      {"no memory", testdev::kCalloc, false, -1},
      {"no calloc", testdev::kCalloc, true, -1000},
      {"no memcpy", testdev::kMemcpy, true, -1000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Treats the operations table as an array of pointers indexed by the slot constant. This holds
    // only while those constants follow the order of the table.
    void **slot = reinterpret_cast<void **>(dev->ops) + c.slot;
    void *saved = *slot;
    if (c.remove) {
      *slot = nullptr;
    } else {
      dev->fail_slot(c.slot, PELORA_E_PLUGIN_INTERNAL);
    }
    EXPECT_EQ(pelora_buffer_resize(b.get(), 1000), c.rc);
    *slot = saved;
    // Disarms the failure; a case that removed the slot did not arm one, and this changes nothing
    // for it.
    dev->fail_slot(c.slot, 0);
    EXPECT_EQ(pelora_buffer_raw_pointer(b.get()), data);
    EXPECT_EQ(pelora_buffer_size(b.get()), 32u);
    EXPECT_EQ(pelora_buffer_capacity(b.get()), 32u);
    EXPECT_EQ(bytes_of(b.get()), pattern(32, 3));
    // Just the buffer's own block. When the copy fails, the new block of 1000 bytes is already
    // allocated and has to be given back.
    EXPECT_EQ(dev->live_blocks(), 1u);
  }
}

// Shrinking cuts the capacity down to the size in use. It needs a block that the buffer owns, so
// views and caller memory are refused.
TEST_F(Buffer, ShrinkGivesDeviceMemoryBackAndLeavesOtherMemoryAlone) {
  testdev::State *dev = bind();
  BufferPtr b(pelora_buffer_alloc(100, PELORA_MEM_DEVICE));
  fill(b.get(), 0);
  dev->clear();
  EXPECT_EQ(pelora_buffer_shrink(b.get()), 0);  // nothing spare
  EXPECT_TRUE(dev->journal().empty());

  ASSERT_EQ(pelora_buffer_resize(b.get(), 40), 0);
  dev->fail_slot(testdev::kRealloc, 1);
  // A failing realloc leaves the old block valid, so the buffer keeps it together with its
  // capacity of 100.
  EXPECT_EQ(pelora_buffer_shrink(b.get()), -1);
  EXPECT_EQ(pelora_buffer_capacity(b.get()), 100u);
  dev->fail_slot(testdev::kRealloc, 0);
  // The failed attempt was journalled too, and would make the count below 2.
  dev->clear();
  EXPECT_EQ(pelora_buffer_shrink(b.get()), 0);
  auto reallocs = dev->of(testdev::kRealloc);
  ASSERT_EQ(reallocs.size(), 1u);
  EXPECT_EQ(reallocs[0].size, 40u);
  EXPECT_EQ(pelora_buffer_capacity(b.get()), 40u);
  EXPECT_EQ(bytes_of(b.get()), pattern(40, 0));

  // With nothing in use the block is freed, not reallocated to 0 bytes, and the buffer is left
  // without data.
  ASSERT_EQ(pelora_buffer_resize(b.get(), 0), 0);
  EXPECT_EQ(pelora_buffer_shrink(b.get()), 0);
  EXPECT_EQ(pelora_buffer_raw_pointer(b.get()), nullptr);
  EXPECT_EQ(pelora_buffer_capacity(b.get()), 0u);
  EXPECT_EQ(dev->of(testdev::kFree).size(), 1u);

  // Views and caller memory were never the device's to free or reallocate.
  BufferPtr parent(pelora_buffer_alloc(64, PELORA_MEM_DEVICE));
  BufferPtr slice(pelora_buffer_slice(parent.get(), 0, 32));
  char bytes[16];
  BufferPtr caller(pelora_buffer_make(bytes, 16, PELORA_MEM_HOST, nullptr, nullptr));
  dev->clear();
  // Each is tried at size 4 and at size 0, the two paths that would otherwise realloc or free.
  // Both must be refused before the device is called, and the data pointer must survive.
  for (pelora_buffer_t *view : {slice.get(), caller.get()}) {
    ASSERT_EQ(pelora_buffer_resize(view, 4), 0);
    EXPECT_EQ(pelora_buffer_shrink(view), -1000);
    ASSERT_EQ(pelora_buffer_resize(view, 0), 0);
    EXPECT_EQ(pelora_buffer_shrink(view), -1000);
    EXPECT_NE(pelora_buffer_raw_pointer(view), nullptr);
  }
  EXPECT_TRUE(dev->journal().empty());
}

TEST_F(Buffer, SetFillsTheBytesInUse) {
  testdev::State *dev = bind();
  BufferPtr b(pelora_buffer_alloc(64, PELORA_MEM_DEVICE));
  ASSERT_EQ(pelora_buffer_resize(b.get(), 20), 0);
  dev->clear();
  EXPECT_EQ(pelora_buffer_set(b.get(), 0xab), 0);
  auto sets = dev->of(testdev::kMemset);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].size, 20u);
  EXPECT_EQ(sets[0].dst, pelora_buffer_raw_pointer(b.get()));
  auto *p = static_cast<uint8_t *>(pelora_buffer_raw_pointer(b.get()));
  // Reads one byte beyond the 20 in use. Byte 20 must still be the zero of the allocation, which
  // shows that the fill follows the size and not the capacity of 64.
  EXPECT_EQ(std::vector<uint8_t>(p, p + 21), [] {
    std::vector<uint8_t> v(21, 0xab);
    v[20] = 0;
    return v;
  }());

  dev->fail_slot(testdev::kMemset, PELORA_E_PLUGIN_INTERNAL);
  EXPECT_EQ(pelora_buffer_set(b.get(), 1), PELORA_E_PLUGIN_INTERNAL);
  dev->fail_slot(testdev::kMemset, 0);
  ASSERT_EQ(pelora_buffer_resize(b.get(), 0), 0);
  dev->clear();
  EXPECT_EQ(pelora_buffer_set(b.get(), 1), 0);
  // With no bytes in use the fill succeeds without calling the device.
  EXPECT_TRUE(dev->journal().empty());
  SlotOff off(&dev->ops->memset);
  // The size is still 0 here, so the missing slot is noticed before the shortcut for empty
  // buffers. The result is -1, unlike the -1000 of a missing copy slot.
  EXPECT_EQ(pelora_buffer_set(b.get(), 1), -1);
}

TEST_F(Buffer, AppendGrowsGeometrically) {
  // Traced through the steps: 10 bytes give max(128, 20) = 128; 118 more fill that exactly; one
  // more needs 129 and gives 258; 200 more need 329 and give 658. The last step appends nothing
  // and changes nothing.
  struct Step {
    uint64_t append;
    uint64_t size, capacity;  // afterwards
  };
  // Capacity max(128, 2 x the size needed) whenever the bytes do not fit.
  const Step steps[] = {{10, 10, 128}, {118, 128, 128}, {1, 129, 258}, {200, 329, 658},
                        {0, 329, 658}};
  BufferPtr b(pelora_buffer_alloc(0, PELORA_MEM_HOST));
  std::vector<uint8_t> expected;
  uint8_t seed = 0;
  for (const Step &s : steps) {
    SCOPED_TRACE(s.append);
    // The seed moves on by 17 each time, so a part written at the wrong offset or taken from an
    // earlier step does not match.
    std::vector<uint8_t> part = pattern(s.append, seed += 17);
    ASSERT_EQ(pelora_buffer_append_data(b.get(), part.data(), part.size()), 0);
    expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(pelora_buffer_size(b.get()), s.size);
    EXPECT_EQ(pelora_buffer_capacity(b.get()), s.capacity);
    EXPECT_EQ(bytes_of(b.get()), expected);
  }
  BufferPtr empty(pelora_buffer_alloc(0, PELORA_MEM_HOST));
  EXPECT_EQ(pelora_buffer_append(b.get(), empty.get()), 0);
  EXPECT_EQ(pelora_buffer_size(b.get()), 329u);
}

TEST_F(Buffer, AppendFromItselfAcrossAGrowth) {
  // The source lies in the block that the growth replaces.
  BufferPtr b(pelora_buffer_alloc(100, PELORA_MEM_HOST));
  fill(b.get(), 0);
  // Needs 200 bytes in a block of 100, so it must grow. The source's address and size have to hold
  // until its bytes are copied, so the old block may be freed only after that, and the size may
  // change only at the end.
  ASSERT_EQ(pelora_buffer_append(b.get(), b.get()), 0);
  std::vector<uint8_t> expected = pattern(100, 0);
  expected.insert(expected.end(), expected.begin(), expected.end());
  EXPECT_EQ(bytes_of(b.get()), expected);

  BufferPtr c(pelora_buffer_alloc(100, PELORA_MEM_HOST));
  fill(c.get(), 0);
  // Here the source is a different record over the same block, so comparing the two buffer
  // pointers is not enough to notice the overlap. The test does not read tail after the append.
  BufferPtr tail(pelora_buffer_slice(c.get(), 60, 40));
  ASSERT_EQ(pelora_buffer_append(c.get(), tail.get()), 0);
  expected = pattern(100, 0);
  std::vector<uint8_t> t = pattern(40, 60);
  expected.insert(expected.end(), t.begin(), t.end());
  EXPECT_EQ(bytes_of(c.get()), expected);
}

// An append that grows makes two copies, the old bytes and then the new ones. The old block must
// remain the buffer's until both have succeeded.
TEST_F(Buffer, FailedAppendLeavesTheDestinationAsItWas) {
  testdev::State *dev = bind();
  BufferPtr dst(pelora_buffer_alloc(100, PELORA_MEM_DEVICE));
  BufferPtr src(pelora_buffer_alloc(50, PELORA_MEM_DEVICE));
  fill(dst.get(), 1);
  fill(src.get(), 2);
  ASSERT_EQ(pelora_buffer_resize(dst.get(), 90), 0);
  void *data = pelora_buffer_raw_pointer(dst.get());
  struct Case {
    uint64_t n;
    int copies_before;  // device copies that succeed before the failing one
  };
  // Within the capacity; the growth's own copy failing; the appended bytes failing after it.
  for (const Case &c : {Case{10, 0}, Case{50, 0}, Case{50, 1}}) {
    SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.copies_before));
    ASSERT_EQ(pelora_buffer_resize(src.get(), c.n), 0);
    // With 90 bytes in use and a capacity of 100, 10 more fit and the one copy fails. 50 more need
    // 140 and grow: with 0 the move of the old bytes fails, with 1 that move succeeds and the copy
    // of the appended bytes fails.
    dev->fail_slot(testdev::kMemcpy, PELORA_E_PLUGIN_INTERNAL, c.copies_before);
    pelora_buffer_t *s = src.get();
    EXPECT_EQ(pelora_buffer_append_and_free(dst.get(), &s), PELORA_E_PLUGIN_INTERNAL);
    dev->fail_slot(testdev::kMemcpy, 0);
    // After a failure the source still belongs to the caller, who may try again; it is neither
    // freed nor cleared.
    EXPECT_EQ(s, src.get());
    EXPECT_EQ(pelora_buffer_raw_pointer(dst.get()), data);
    EXPECT_EQ(pelora_buffer_size(dst.get()), 90u);
    EXPECT_EQ(pelora_buffer_capacity(dst.get()), 100u);
    // Brings the spare bytes 90 to 99 back into view, to show that the failed append did not write
    // there either. The size is put back to 90 below for the next case.
    ASSERT_EQ(pelora_buffer_resize(dst.get(), 100), 0);
    EXPECT_EQ(bytes_of(dst.get()), pattern(100, 1));
    ASSERT_EQ(pelora_buffer_resize(dst.get(), 90), 0);
    // One block for dst and one for src.
    EXPECT_EQ(dev->live_blocks(), 2u);  // no block left behind
  }
  // Success takes the caller's reference on the source.
  pelora_buffer_t *s = pelora_buffer_ref(src.get());
  EXPECT_EQ(pelora_buffer_append_and_free(dst.get(), &s), 0);
  EXPECT_EQ(s, nullptr);
  // The extra reference taken above is used up by the append, and the one held by src remains.
  EXPECT_EQ(pelora_buffer_get_ref_cnt(src.get()), 1);
  // The source still has the 50 bytes of the last case, and 90 + 50 = 140.
  EXPECT_EQ(pelora_buffer_size(dst.get()), 140u);
}

// Both records claim far more bytes than the 16 they point to, so the append has to refuse them
// from the numbers alone, before it copies.
TEST_F(Buffer, AppendSizesThatWouldOverflowAreRefused) {
  BufferPtr b(pelora_buffer_alloc(16, PELORA_MEM_HOST));
  // Records the interface cannot make: sizes near the 64-bit limit, never read.
  pelora_buffer_t huge;
  pelora::lib::buffer_temp(&huge, pelora_buffer_raw_pointer(b.get()), UINT64_MAX - 4,
                           pelora_buffer_dev_hdl(b.get()));
  // 16 + (UINT64_MAX - 4) wraps to 11, which would seem to fit the capacity of 16.
  EXPECT_EQ(pelora_buffer_append(b.get(), &huge), -1);
  pelora_buffer_t half;
  pelora::lib::buffer_temp(&half, pelora_buffer_raw_pointer(b.get()), (UINT64_MAX >> 1) + 1,
                           pelora_buffer_dev_hdl(b.get()));
  // Here the sum, 2^63 + 16, still fits 64 bits, but doubling it for the new capacity would wrap
  // to 32.
  EXPECT_EQ(pelora_buffer_append(b.get(), &half), -1);  // twice the size would wrap
  EXPECT_EQ(pelora_buffer_size(b.get()), 16u);
  EXPECT_EQ(pelora_buffer_capacity(b.get()), 16u);
}

TEST_F(Buffer, AppendDataIsInTheDestinationsOwnMemory) {
  testdev::State *dev = bind();
  BufferPtr dst(pelora_buffer_alloc(0, PELORA_MEM_DEVICE));
  BufferPtr other(pelora_buffer_alloc(24, PELORA_MEM_DEVICE));
  fill(other.get(), 50);
  dev->clear();
  // The pointer is taken to be in the same memory as the destination, so a device buffer is given
  // a device address and the copy runs within the device.
  ASSERT_EQ(pelora_buffer_append_data(dst.get(), pelora_buffer_raw_pointer(other.get()), 24), 0);
  auto copies = dev->of(testdev::kMemcpy);
  // A growth from an empty buffer has no old bytes to move, so the appended bytes are the only
  // copy.
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].kind, PELORA_MEMCPY_DEVICE_TO_DEVICE);
  EXPECT_EQ(bytes_of(dst.get()), pattern(24, 50));
  // Null is refused when it should supply bytes, and accepted for a length of 0.
  EXPECT_EQ(pelora_buffer_append_data(dst.get(), nullptr, 8), -1);
  EXPECT_EQ(pelora_buffer_append_data(dst.get(), nullptr, 0), 0);
  EXPECT_EQ(pelora_buffer_size(dst.get()), 24u);
}

TEST_F(Buffer, DuplicateCopiesIntoNewMemoryOfTheSameType) {
  BufferPtr host(pelora_buffer_alloc(40, PELORA_MEM_HOST));
  fill(host.get(), 9);
  ASSERT_EQ(pelora_buffer_resize(host.get(), 30), 0);
  BufferPtr copy(pelora_buffer_duplicate(host.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(pelora_buffer_raw_pointer(copy.get()), pelora_buffer_raw_pointer(host.get()));
  // Follows the 30 bytes in use and not the source's capacity of 40, so the duplicate has no spare
  // room.
  EXPECT_EQ(pelora_buffer_capacity(copy.get()), 30u);
  EXPECT_EQ(bytes_of(copy.get()), pattern(30, 9));

  BufferPtr empty(pelora_buffer_alloc(0, PELORA_MEM_HOST));
  BufferPtr empty_copy(pelora_buffer_duplicate(empty.get()));
  // A buffer without bytes gives an empty duplicate; null would mean failure.
  ASSERT_NE(empty_copy, nullptr);
  EXPECT_EQ(pelora_buffer_size(empty_copy.get()), 0u);

  testdev::State *dev = bind();
  BufferPtr d(pelora_buffer_alloc(16, PELORA_MEM_DEVICE));
  fill(d.get(), 4);
  dev->clear();
  BufferPtr dcopy(pelora_buffer_duplicate(d.get()));
  ASSERT_NE(dcopy, nullptr);
  EXPECT_EQ(pelora_buffer_mem_type(dcopy.get()), PELORA_MEM_DEVICE);
  EXPECT_EQ(bytes_of(dcopy.get()), pattern(16, 4));
  auto copies = dev->of(testdev::kMemcpy);
  ASSERT_EQ(copies.size(), 1u);
  // The bytes move within the device, without a detour through host memory.
  EXPECT_EQ(copies[0].kind, PELORA_MEMCPY_DEVICE_TO_DEVICE);

  dev->fail_slot(testdev::kMemcpy, PELORA_E_PLUGIN_INTERNAL);
  EXPECT_EQ(pelora_buffer_duplicate(d.get()), nullptr);  // and the new block went back
  dev->fail_slot(testdev::kMemcpy, 0);
  // The blocks of d and dcopy. A third would be the one allocated for the duplicate that failed.
  EXPECT_EQ(dev->live_blocks(), 2u);
}

}  // namespace
