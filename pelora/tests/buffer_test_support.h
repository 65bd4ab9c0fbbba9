// Shared by the buffer and pool tests: the environment fixture, the fake devices' journals and
// byte helpers.
#ifndef PELORA_TESTS_BUFFER_TEST_SUPPORT_H
#define PELORA_TESTS_BUFFER_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/threads.h"
#include "buffer_internal.h"
#include "pelora.h"
#include "testdev.h"
#include "testing/log_capture.h"

namespace pelora::testing {

struct BufferFree {
  void operator()(pelora_buffer_t *b) const { pelora_buffer_free(&b); }
};
using BufferPtr = std::unique_ptr<pelora_buffer_t, BufferFree>;

inline std::vector<uint8_t> bytes_of(const pelora_buffer_t *b) {
  auto *p = static_cast<const uint8_t *>(pelora_buffer_raw_pointer(b));
  return p ? std::vector<uint8_t>(p, p + pelora_buffer_size(b)) : std::vector<uint8_t>{};
}

// Writes seed, seed + 1, ... over the whole capacity. The fake devices keep their memory in the
// host heap, so tests may look at device bytes directly.
inline void fill(pelora_buffer_t *b, uint8_t seed) {
  auto *p = static_cast<uint8_t *>(pelora_buffer_raw_pointer(b));
  for (uint64_t i = 0; i < pelora_buffer_capacity(b); ++i) p[i] = static_cast<uint8_t>(seed + i);
}

inline std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i);
  return v;
}

inline testdev::State *journal_of(const pelora_buffer_t *b) {
  return testdev::state_of(pelora_buffer_dev_hdl(b));
}

// Every case starts the environment; the fake devices used by a case must end it without faults
// and, once every buffer is gone, without live blocks.
class BufferTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pelora_env_init("buftest"), 0); }
  void TearDown() override {
    for (testdev::State *s : devices_) {
      EXPECT_EQ(s->faults, 0) << s->name;
      EXPECT_EQ(s->live_blocks(), 0u) << s->name;
      EXPECT_EQ(s->pending, 0) << s->name;
    }
    pelora_env_deinit();
  }

  // Binds the calling thread to a fake device; its journal starts empty.
  testdev::State *bind(const char *name = "testdev", const char *args = "5") {
    EXPECT_EQ(pelora_device_bind(name, args), 0);
    testdev::State *s = testdev::state_of(pelora_device_get_handle());
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    s->clear();
    bool seen = false;
    for (testdev::State *d : devices_) seen |= d == s;
    if (!seen) devices_.push_back(s);
    return s;
  }

  // A device buffer of n bytes on a fake device, made on the calling thread, which is left
  // unbound again.
  BufferPtr device_buffer(uint64_t n, const char *name = "testdev", const char *args = "5") {
    testdev::State *s = bind(name, args);
    BufferPtr b(pelora_buffer_alloc(n, PELORA_MEM_DEVICE));
    EXPECT_NE(b, nullptr);
    pelora_device_unbind();
    if (s) s->clear();
    return b;
  }

  std::vector<testdev::State *> devices_;
};

// Clears a slot of a fake device's table while in scope: SlotOff off(&dev->ops->memcpy);
template <typename Fn>
class SlotOff {
 public:
  explicit SlotOff(Fn *slot) : slot_(slot), saved_(*slot) { *slot_ = nullptr; }
  ~SlotOff() { *slot_ = saved_; }
  SlotOff(const SlotOff &) = delete;
  SlotOff &operator=(const SlotOff &) = delete;

 private:
  Fn *slot_;
  Fn saved_;
};

}  // namespace pelora::testing

#endif
