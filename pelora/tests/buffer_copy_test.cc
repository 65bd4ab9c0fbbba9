// Buffer copies: which device performs them with which kind, 2D geometry, asynchronous copies
// and their fallbacks, and what failures leave behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffer_test_support.h"

namespace {

using pelora::testing::BufferPtr;
using pelora::testing::BufferTest;
using pelora::testing::bytes_of;
using pelora::testing::fill;
using pelora::testing::journal_of;
using pelora::testing::LogCapture;
using pelora::testing::pattern;
using pelora::testing::SlotOff;
using testdev::Call;

// Large enough for one 2D copy to cover it exactly: a pitch and width of 16 over 4 rows is 64
// bytes, so the same byte check serves plain, 2D and append copies.
constexpr uint64_t kN = 64;

// Reads memory by address, whatever size the buffer reports, so tests can look past the bytes in
// use. The buffer must have data and n must not exceed its capacity.
std::vector<uint8_t> raw(const pelora_buffer_t *b, uint64_t n) {
  auto *p = static_cast<const uint8_t *>(pelora_buffer_raw_pointer(b));
  return std::vector<uint8_t>(p, p + n);
}

// The traces print these by value, so "2->4" means kDev to kDev2.
enum Side { kHost, kHostForeign, kDev, kDev6, kDev2 };
enum Op { kCopy, kCopyAsync, kCopy2D, kCopy2DAsync, kAppend };

// The array is indexed by the enumerator, so its order must follow Op. A new Op needs a name here
// too, or the lookup reads past the end.
const char *op_name(Op op) {
  static const char *names[] = {"copy", "copy_async", "copy2D", "copy2D_async", "append"};
  return names[op];
}

class CopyKind : public BufferTest {
 protected:
  // A buffer of kN bytes on one side; the calling thread stays on the host.
  BufferPtr make(Side side) {
    switch (side) {
      case kDev:
        return device_buffer(kN, "testdev", "5");
      case kDev6:
        return device_buffer(kN, "testdev", "6");
      case kDev2:
        return device_buffer(kN, "testdev2", "9");
      case kHostForeign: {
        // A host record of another instance: the interface cannot make one.
        BufferPtr b(pelora_buffer_alloc(kN, PELORA_MEM_HOST));
        // What counts is that this address differs from the host's own instance. Everything else
        // in the record stays that of an ordinary host buffer, so a refusal can come only from the
        // instance.
        b->hdl.instance = &foreign_instance_;
        return b;
      }
      case kHost:
        break;
    }
    return BufferPtr(pelora_buffer_alloc(kN, PELORA_MEM_HOST));
  }

  int foreign_instance_ = 0;
};

// src, dst, result, performer (nullptr: the host; name of the fake device otherwise), kind,
// the ids the copy is given and the id of the performer's binding.
struct KindCase {
  Side src, dst;
  int rc;
  // A null performer covers both the copy done by the host and the refused pairs. In those rows
  // the kind and the ids are not checked, because the loop moves on before it reads the journal.
  const char *performer;
  int kind;
  // A host side counts as id 0. The performer's id is compared on the await call of asynchronous
  // copies, where it can differ from src_id: from host to device the source is 0 but the await
  // carries 5.
  int src_id, dst_id, performer_id;
};

// Runs nine pairs of sides through five operations and reads the journals of the fake devices to
// see who copied. The same rule must hold for all five, so a change to the choice of device in one
// entry point shows up as a failing trace for that operation.
TEST_F(CopyKind, EveryCopyGoesToTheDeviceTheRuleNames) {
  const KindCase cases[] = {
      {kHost, kHost, 0, nullptr, PELORA_MEMCPY_DEVICE_TO_DEVICE, 0, 0, 0},
      {kHost, kDev, 0, "testdev", PELORA_MEMCPY_HOST_TO_DEVICE, 0, 5, 5},
      {kDev, kHost, 0, "testdev", PELORA_MEMCPY_DEVICE_TO_HOST, 5, 0, 5},
      {kDev, kDev, 0, "testdev", PELORA_MEMCPY_DEVICE_TO_DEVICE, 5, 5, 5},
      // one instance, two bindings: the source's binding performs
      {kDev6, kDev, 0, "testdev", PELORA_MEMCPY_DEVICE_TO_DEVICE, 6, 5, 6},
      // two devices: the destination's device uploads
      {kDev, kDev2, 0, "testdev2", PELORA_MEMCPY_HOST_TO_DEVICE, 5, 9, 9},
      {kDev2, kDev, 0, "testdev", PELORA_MEMCPY_HOST_TO_DEVICE, 9, 5, 5},
      // two host sides that are not one host: nobody copies
      {kHost, kHostForeign, -1, nullptr, 0, 0, 0, 0},
      {kHostForeign, kHost, -1, nullptr, 0, 0, 0, 0},
  };
  // Make both fake devices known first, so each case can check that the other stayed idle.
  BufferPtr d1 = make(kDev), d2 = make(kDev2);
  // Two states are enough for three device sides: kDev and kDev6 are two bindings of one instance
  // and share a journal, and only the ids tell them apart.
  testdev::State *devs[] = {journal_of(d1.get()), journal_of(d2.get())};
  for (const KindCase &c : cases) {
    for (Op op : {kCopy, kCopyAsync, kCopy2D, kCopy2DAsync, kAppend}) {
      SCOPED_TRACE(std::string(op_name(op)) + " " + std::to_string(c.src) + "->" +
                   std::to_string(c.dst));
      BufferPtr src = make(c.src), dst = make(c.dst);
      fill(src.get(), 40);
      // Size 0 leaves the capacity at kN. The append therefore starts at offset 0 and fits without
      // growing, so it makes a single device copy to the same address as the plain copy does.
      ASSERT_EQ(pelora_buffer_resize(dst.get(), 0), 0);
      // Must come after the buffers are made, since allocations are journalled as well and would
      // spoil the call counts below.
      for (testdev::State *d : devs) d->clear();
      testdev::State *performer = nullptr;
      for (testdev::State *d : devs) {
        if (c.performer && strcmp(d->name, c.performer) == 0) performer = d;
      }

      int rc = 0;
      int slot = testdev::kMemcpy;
      pelora_buffer_async_t *handle = nullptr;
      pelora_buffer_t *reported = nullptr;
      switch (op) {
        case kCopy:
          rc = pelora_buffer_copy(src.get(), dst.get());
          break;
        case kAppend:
          rc = pelora_buffer_append(dst.get(), src.get());
          break;
        case kCopy2D:
          slot = testdev::kMemcpy2D;
          // Rows touch each other, so the destination's new size is 16 x 4 = 64, the same as after
          // a plain copy.
          rc = pelora_buffer_copy2D(src.get(), 0, 0, 16, dst.get(), 0, 0, 16, 16, 4);
          break;
        case kCopyAsync:
        case kCopy2DAsync:
          slot = op == kCopyAsync ? testdev::kMemcpyAsync : testdev::kMemcpy2DAsync;
          rc = op == kCopyAsync ? pelora_buffer_copy_async(src.get(), dst.get(), &handle)
                                : pelora_buffer_copy2D_async(src.get(), 0, 0, 16, dst.get(), 0, 0,
                                                             16, 16, 4, &handle);
          // A refused start gives no handle, so there is nothing to await.
          if (rc != 0) break;
          if (performer) {  // the fake device copies only at the await
            EXPECT_EQ(pelora_buffer_size(dst.get()), 0u);
            // Size is still 0 at this point, so the check has to read the memory itself. It still
            // holds the zeros of the allocation.
            EXPECT_NE(raw(dst.get(), kN), pattern(kN, 40));
          }
          // The await is what publishes the new size, and it reports the destination the copy was
          // started with.
          rc = pelora_buffer_copy_await(handle, &reported);
          EXPECT_EQ(reported, dst.get());
          break;
      }
      ASSERT_EQ(rc, c.rc);
      if (rc != 0) {
        // A refusal must come before any byte or size changes. The handle is null here for the
        // synchronous operations too, because they never set it.
        EXPECT_EQ(pelora_buffer_size(dst.get()), 0u);
        EXPECT_EQ(raw(dst.get(), kN), std::vector<uint8_t>(kN, 0));
        EXPECT_EQ(handle, nullptr);
      } else {
        EXPECT_EQ(bytes_of(dst.get()), pattern(kN, 40));
      }
      // In a copy between two devices this also covers the source's device: for kDev to kDev2,
      // testdev must see no call although the bytes are its own, as testdev2 treats them as host
      // memory and uploads them.
      for (testdev::State *d : devs) {
        if (d == performer) continue;
        EXPECT_TRUE(d->journal().empty()) << d->name << " was called";
      }
      if (!performer) continue;
      auto calls = performer->journal();
      const bool async = op == kCopyAsync || op == kCopy2DAsync;
      // An asynchronous copy is journalled twice, at the start and at the await. Any further entry
      // would mean a hidden staging copy or allocation.
      ASSERT_EQ(calls.size(), async ? 2u : 1u);
      const Call &copy = calls[0];
      EXPECT_EQ(copy.slot, slot);
      EXPECT_EQ(copy.kind, c.kind);
      EXPECT_EQ(copy.src_id, c.src_id);
      EXPECT_EQ(copy.dst_id, c.dst_id);
      EXPECT_EQ(copy.src, pelora_buffer_raw_pointer(src.get()));
      EXPECT_EQ(copy.dst, pelora_buffer_raw_pointer(dst.get()));
      EXPECT_EQ(copy.size, kN);
      if (async) {
        EXPECT_EQ(calls[1].slot, testdev::kAwait);
        EXPECT_EQ(calls[1].src_id, c.performer_id);
      }
    }
  }
}

using Copy = BufferTest;

TEST_F(Copy, RefusalsLeaveTheDestinationUnchanged) {
  BufferPtr small(pelora_buffer_alloc(64, PELORA_MEM_HOST));
  BufferPtr big(pelora_buffer_alloc(100, PELORA_MEM_HOST));
  BufferPtr empty(pelora_buffer_alloc(0, PELORA_MEM_HOST));
  pelora_buffer_t no_data;  // capacity without data
  // The record lives on the stack and owns nothing, so it is not passed to pelora_buffer_free.
  pelora::lib::buffer_temp(&no_data, nullptr, 16, pelora_device_get_host());
  fill(small.get(), 1);
  fill(big.get(), 2);
  struct Case {
    const char *what;
    const pelora_buffer_t *src;
    pelora_buffer_t *dst;
    int rc;
  };
  // The fourth row also fixes the order of the checks: 64 bytes would not fit a capacity of 16
  // either, yet the result is -1 and not -3, so missing data is noticed before the sizes are
  // compared.
  const Case cases[] = {
      {"no source", nullptr, small.get(), -1},
      {"no destination", big.get(), nullptr, -1},
      {"source without data", &no_data, big.get(), -1},
      {"destination without data", small.get(), &no_data, -1},
      {"source above capacity", big.get(), small.get(), -3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pelora_buffer_copy(c.src, c.dst), c.rc);
    // Starts as an arbitrary non-null address that is not followed. Finding null afterwards proves
    // that a refused start clears the caller's handle instead of leaving it as it was.
    pelora_buffer_async_t *handle = reinterpret_cast<pelora_buffer_async_t *>(&no_data);
    EXPECT_EQ(pelora_buffer_copy_async(c.src, c.dst, &handle), c.rc);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(bytes_of(small.get()), pattern(64, 1));
  }
  // Source and destination are valid here, so the -1 is due to the missing place for the handle.
  EXPECT_EQ(pelora_buffer_copy_async(big.get(), big.get(), nullptr), -1);
  EXPECT_EQ(pelora_buffer_copy_await(nullptr, nullptr), -2);

  // An empty source empties the destination.
  EXPECT_EQ(pelora_buffer_copy(empty.get(), small.get()), 0);
  EXPECT_EQ(pelora_buffer_size(small.get()), 0u);
  // Both sides have null data, and the copy still succeeds: missing data is an error only when the
  // record claims bytes.
  EXPECT_EQ(pelora_buffer_copy(empty.get(), empty.get()), 0);
}

// Each step makes one device call fail or disappear, then checks that the destination still has
// size 3. That value differs from both 0 and 64, so a size that was reset or set too early is
// noticed.
TEST_F(Copy, DeviceFailuresAndMissingSlots) {
  BufferPtr src = device_buffer(kN), dst = device_buffer(kN);
  testdev::State *dev = journal_of(src.get());
  fill(src.get(), 5);
  ASSERT_EQ(pelora_buffer_resize(dst.get(), 3), 0);
  pelora_buffer_async_t *handle = nullptr;

  dev->fail_slot(testdev::kMemcpy, PELORA_E_PLUGIN_INTERNAL);
  EXPECT_EQ(pelora_buffer_copy(src.get(), dst.get()), PELORA_E_PLUGIN_INTERNAL);
  dev->fail_slot(testdev::kMemcpy, 0);
  EXPECT_EQ(pelora_buffer_size(dst.get()), 3u);

  dev->fail_slot(testdev::kMemcpyAsync, PELORA_E_AGAIN);
  EXPECT_EQ(pelora_buffer_copy_async(src.get(), dst.get(), &handle), PELORA_E_AGAIN);
  dev->fail_slot(testdev::kMemcpyAsync, 0);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(pelora_buffer_size(dst.get()), 3u);

  // A failing await drops the copy; the handle is gone all the same.
  ASSERT_EQ(pelora_buffer_copy_async(src.get(), dst.get(), &handle), 0);
  // Armed after the start, so the copy is already pending when the await fails. The size must not
  // be published in that case, and the handle must not be awaited again.
  dev->fail_slot(testdev::kAwait, PELORA_E_PLUGIN_INTERNAL);
  EXPECT_EQ(pelora_buffer_copy_await(handle, nullptr), PELORA_E_PLUGIN_INTERNAL);
  dev->fail_slot(testdev::kAwait, 0);
  EXPECT_EQ(pelora_buffer_size(dst.get()), 3u);

  {
    SlotOff off(&dev->ops->memcpy);
    EXPECT_EQ(pelora_buffer_copy(src.get(), dst.get()), -1000);
    // The append needs 3 + 64 = 67 bytes and the capacity is 64, so this one would have to grow
    // first. The missing copy slot is reported all the same and the size stays 3.
    EXPECT_EQ(pelora_buffer_append(dst.get(), src.get()), -1000);
    // memcpy is still off in this scope, and that matters: with memcpy_async alone missing, the
    // copy would fall back to memcpy and succeed.
    SlotOff off_async(&dev->ops->memcpy_async);
    EXPECT_EQ(pelora_buffer_copy_async(src.get(), dst.get(), &handle), -1000);
  }
  EXPECT_EQ(pelora_buffer_size(dst.get()), 3u);
  // Nothing may stay queued on the device, not even the copy whose await failed.
  EXPECT_EQ(dev->pending, 0);
}

// Callers need not know whether the device can copy asynchronously. The fallback copies at once
// but still hands out a handle, which has to be awaited like any other.
TEST_F(Copy, WithoutAsynchronousSlotsTheCopyCompletesAtOnce) {
  BufferPtr src = device_buffer(kN), dst = device_buffer(kN);
  testdev::State *dev = journal_of(src.get());
  fill(src.get(), 70);
  struct Case {
    const char *what;
    // Seen as void ** so that slots of different function types fit in one table. The operations
    // table belongs to the fake device, so each case puts the slot back.
    void **slot;  // the slot taken away
  };
  // In the second row memcpy_async is present but of no use, since its copy could not be awaited.
  // The journal must then show a plain memcpy.
  const Case cases[] = {
      {"no memcpy_async", reinterpret_cast<void **>(&dev->ops->memcpy_async)},
      {"no await", reinterpret_cast<void **>(&dev->ops->await)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(pelora_buffer_resize(dst.get(), 0), 0);
    void *saved = *c.slot;
    *c.slot = nullptr;
    dev->clear();
    pelora_buffer_async_t *handle = nullptr;
    ASSERT_EQ(pelora_buffer_copy_async(src.get(), dst.get(), &handle), 0);
    EXPECT_EQ(pelora_buffer_size(dst.get()), kN);  // before the await
    EXPECT_EQ(bytes_of(dst.get()), pattern(kN, 70));
    pelora_buffer_t *reported = nullptr;
    // Runs while the slot is still missing: awaiting a finished copy needs no device call, returns
    // 0 and still reports the destination.
    EXPECT_EQ(pelora_buffer_copy_await(handle, &reported), 0);
    *c.slot = saved;
    EXPECT_EQ(reported, dst.get());
    auto calls = dev->journal();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, testdev::kMemcpy);
  }
}

// Geometry of one 2D copy.
struct Rect2D {
  // Offsets, pitches and width are in bytes; a row number is multiplied by the pitch of its own
  // side. The first byte of a side is at offset + row x pitch.
  uint64_t src_offset, src_row, src_pitch, dst_offset, dst_row, dst_pitch, width, rows;
};

// The plain reference: rows rows of width bytes.
void copy2D_reference(const std::vector<uint8_t> &src, std::vector<uint8_t> *dst, const Rect2D &g) {
  // Writes width bytes per row and leaves the rest of the destination pitch alone, so the tests
  // also notice a copy that fills the gaps. With {3, 1, 16, 2, 2, 20, 12, 5}, source byte 3 + 1 x
  // 16 = 19 goes to destination byte 2 + 2 x 20 = 42.
  for (uint64_t r = 0; r < g.rows; ++r) {
    for (uint64_t x = 0; x < g.width; ++x) {
      (*dst)[g.dst_offset + (g.dst_row + r) * g.dst_pitch + x] =
          src[g.src_offset + (g.src_row + r) * g.src_pitch + x];
    }
  }
}

TEST_F(Copy, Copy2DExtentsTable) {
  constexpr uint64_t kSize = 200;
  struct Case {
    const char *what;
    Rect2D g;
    bool ok;
  };
  // The wrapping rows are chosen so that careless sums look small. With a pitch of UINT64_MAX / 2,
  // the third row starts at 2^64 - 2 and adding the width of 8 gives 6. A starting row of
  // UINT64_MAX plus 2 rows gives 1. An offset of UINT64_MAX - 5 plus 8 gives 2. Zero width does
  // not excuse an offset of 201 in a buffer of 200.
  const Case cases[] = {
      {"plain", {0, 0, 10, 0, 0, 20, 8, 5}, true},
      {"offsets and rows", {3, 2, 10, 5, 1, 12, 7, 4}, true},
      {"exact fit", {0, 0, 10, 0, 0, 10, 10, 20}, true},
      {"last byte of both", {190, 0, 1, 195, 0, 1, 1, 5}, true},
      {"no rows", {0, 0, 10, 0, 0, 10, 10, 0}, true},
      {"no width", {0, 0, 10, 0, 0, 10, 0, 3}, true},
      {"width above source pitch", {0, 0, 10, 0, 0, 20, 11, 2}, false},
      {"width above destination pitch", {0, 0, 20, 0, 0, 10, 11, 2}, false},
      {"source rows beyond its size", {0, 0, 10, 0, 0, 10, 10, 21}, false},
      {"destination pitch x rows beyond capacity", {0, 0, 10, 0, 0, 50, 8, 5}, false},
      {"source offset pushes the last row out", {150, 0, 10, 0, 0, 10, 8, 6}, false},
      {"destination row pushes the last row out", {0, 0, 10, 0, 15, 12, 8, 4}, false},
      {"source offset alone beyond the end", {201, 0, 10, 0, 0, 10, 0, 1}, false},
      {"pitch x rows wraps", {0, 0, UINT64_MAX / 2, 0, 0, 10, 8, 3}, false},
      {"starting row wraps", {0, UINT64_MAX, 10, 0, 0, 10, 8, 2}, false},
      {"offset wraps", {UINT64_MAX - 5, 0, 10, 0, 0, 10, 8, 1}, false},
  };
  const std::vector<uint8_t> source = pattern(kSize, 30);
  for (const Case &c : cases) {
    for (bool async : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (async ? " (async)" : ""));
      BufferPtr src(pelora_buffer_alloc(kSize, PELORA_MEM_HOST));
      BufferPtr dst(pelora_buffer_alloc(kSize, PELORA_MEM_HOST));
      fill(src.get(), 30);
      // No accepted row of the table ends with size 7, so the value shows whether the size was
      // touched.
      ASSERT_EQ(pelora_buffer_resize(dst.get(), 7), 0);
      const Rect2D &g = c.g;
      // Opened after the setup, so it holds only what the copy itself logs.
      LogCapture log;
      int rc;
      if (async) {
        pelora_buffer_async_t *handle = nullptr;
        rc = pelora_buffer_copy2D_async(src.get(), g.src_offset, g.src_row, g.src_pitch, dst.get(),
                                        g.dst_offset, g.dst_row, g.dst_pitch, g.width, g.rows,
                                        &handle);
        if (rc == 0) rc = pelora_buffer_copy_await(handle, nullptr);
      } else {
        rc = pelora_buffer_copy2D(src.get(), g.src_offset, g.src_row, g.src_pitch, dst.get(),
                                  g.dst_offset, g.dst_row, g.dst_pitch, g.width, g.rows);
      }
      std::vector<uint8_t> expected(kSize, 0);
      if (!c.ok) {
        EXPECT_EQ(rc, -1);
        // One message serves for every refusal here, including those where the source is too
        // short.
        EXPECT_TRUE(log.has(PELORA_LOG_ERR, "Destination buffer insufficient!\n"));
        EXPECT_EQ(pelora_buffer_size(dst.get()), 7u);
      } else {
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(log.lines().empty());
        // The new size is pitch x rows, without the offset and the starting row: 12 x 4 = 48 for
        // "offsets and rows", and 10 x 3 = 30 for "no width" although no byte moves. The
        // comparison below therefore reads the whole capacity and not just the bytes in use.
        EXPECT_EQ(pelora_buffer_size(dst.get()), g.dst_pitch * g.rows);
        copy2D_reference(source, &expected, g);
      }
      EXPECT_EQ(raw(dst.get(), kSize), expected);
    }
  }
}

TEST_F(Copy, Copy2DOnTheDeviceAndItsRowByRowFallback) {
  BufferPtr src = device_buffer(200), dst = device_buffer(200);
  testdev::State *dev = journal_of(src.get());
  fill(src.get(), 0);
  const Rect2D g{3, 1, 16, 2, 2, 20, 12, 5};
  std::vector<uint8_t> expected(200, 0);
  copy2D_reference(pattern(200, 0), &expected, g);
  // The library works out the starting addresses itself, source byte 19 and destination byte 42,
  // so the device sees neither offsets nor starting rows, just pointers, pitches, width and row
  // count.
  auto *s = static_cast<uint8_t *>(pelora_buffer_raw_pointer(src.get())) + 3 + 16;
  auto *d = static_cast<uint8_t *>(pelora_buffer_raw_pointer(dst.get())) + 2 + 40;
  auto run = [&] {
    return pelora_buffer_copy2D(src.get(), g.src_offset, g.src_row, g.src_pitch, dst.get(),
                                g.dst_offset, g.dst_row, g.dst_pitch, g.width, g.rows);
  };

  ASSERT_EQ(run(), 0);
  auto calls = dev->journal();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, testdev::kMemcpy2D);
  EXPECT_EQ(calls[0].src, s);
  EXPECT_EQ(calls[0].dst, d);
  EXPECT_EQ(calls[0].src_pitch, 16u);
  EXPECT_EQ(calls[0].dst_pitch, 20u);
  EXPECT_EQ(calls[0].width, 12u);
  EXPECT_EQ(calls[0].rows, 5u);
  EXPECT_EQ(raw(dst.get(), 200), expected);
  EXPECT_EQ(pelora_buffer_size(dst.get()), 100u);

  // Stays off until the end of the test, so everything below goes through the fallback.
  SlotOff off2D(&dev->ops->memcpy2D);
  ASSERT_EQ(pelora_buffer_set(dst.get(), 0), 0);
  dev->clear();
  ASSERT_EQ(run(), 0);
  calls = dev->journal();
  ASSERT_EQ(calls.size(), 5u);
  // Each row is its own memcpy of 12 bytes, with both addresses advancing by their own pitch: the
  // last row runs from source byte 83 to destination byte 122.
  for (uint64_t r = 0; r < 5; ++r) {
    EXPECT_EQ(calls[r].slot, testdev::kMemcpy);
    EXPECT_EQ(calls[r].src, s + r * 16);
    EXPECT_EQ(calls[r].dst, d + r * 20);
    EXPECT_EQ(calls[r].size, 12u);
    EXPECT_EQ(calls[r].kind, PELORA_MEMCPY_DEVICE_TO_DEVICE);
  }
  EXPECT_EQ(raw(dst.get(), 200), expected);

  // A failing row stops the copy and is reported; the size stays.
  ASSERT_EQ(pelora_buffer_resize(dst.get(), 9), 0);
  dev->clear();
  // The third argument is the number of calls that still succeed. Rows 0 and 1 are copied, row 2
  // fails, and rows 3 and 4 are not tried, which makes three journalled calls.
  dev->fail_slot(testdev::kMemcpy, PELORA_E_PLUGIN_INTERNAL, 2);
  EXPECT_EQ(run(), PELORA_E_PLUGIN_INTERNAL);
  dev->fail_slot(testdev::kMemcpy, 0);
  EXPECT_EQ(dev->of(testdev::kMemcpy).size(), 3u);
  EXPECT_EQ(pelora_buffer_size(dst.get()), 9u);

  // With neither the 2D copy nor the plain one there is no way left to copy, and the result is
  // -1000.
  SlotOff off(&dev->ops->memcpy);
  EXPECT_EQ(run(), -1000);
}

TEST_F(Copy, Copy2DAsyncCompletesAtTheAwait) {
  BufferPtr src = device_buffer(200), dst = device_buffer(200);
  testdev::State *dev = journal_of(src.get());
  fill(src.get(), 0);
  ASSERT_EQ(pelora_buffer_resize(dst.get(), 1), 0);
  // The source needs 20 x 8 = 160 bytes and the destination 16 x 8 = 128, which is also the size
  // expected after the copy.
  const Rect2D g{0, 0, 20, 0, 0, 16, 10, 8};
  std::vector<uint8_t> expected(200, 0);
  copy2D_reference(pattern(200, 0), &expected, g);
  auto start = [&](pelora_buffer_async_t **h) {
    return pelora_buffer_copy2D_async(src.get(), g.src_offset, g.src_row, g.src_pitch, dst.get(),
                                      g.dst_offset, g.dst_row, g.dst_pitch, g.width, g.rows, h);
  };

  pelora_buffer_async_t *handle = nullptr;
  ASSERT_EQ(start(&handle), 0);
  EXPECT_EQ(pelora_buffer_size(dst.get()), 1u);
  EXPECT_EQ(raw(dst.get(), 200), std::vector<uint8_t>(200, 0));
  // The copy is counted as pending on the device until the await, and until then neither the size
  // nor the bytes change.
  EXPECT_EQ(dev->pending, 1);
  ASSERT_EQ(pelora_buffer_copy_await(handle, nullptr), 0);
  EXPECT_EQ(pelora_buffer_size(dst.get()), 128u);
  EXPECT_EQ(raw(dst.get(), 200), expected);

  // Without the asynchronous 2D slot the device's 2D copy runs at once.
  ASSERT_EQ(pelora_buffer_set(dst.get(), 0), 0);
  // Has to follow the fill, which covers only the bytes in use. While the size is 128 it clears
  // all the copy wrote, up to byte 7 x 16 + 10 = 122; after this line it would clear a single
  // byte.
  ASSERT_EQ(pelora_buffer_resize(dst.get(), 1), 0);
  SlotOff off(&dev->ops->memcpy2D_async);
  dev->clear();
  ASSERT_EQ(start(&handle), 0);
  EXPECT_EQ(pelora_buffer_size(dst.get()), 128u);
  EXPECT_EQ(raw(dst.get(), 200), expected);
  EXPECT_EQ(pelora_buffer_copy_await(handle, nullptr), 0);
  auto calls = dev->journal();
  // One entry in total: the 2D copy at the start and no device call at the await.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, testdev::kMemcpy2D);

  // The geometry fits easily, so the refusal is due to the missing place for the handle.
  EXPECT_EQ(pelora_buffer_copy2D_async(src.get(), 0, 0, 10, dst.get(), 0, 0, 10, 10, 1, nullptr),
            -1);
}

}  // namespace
