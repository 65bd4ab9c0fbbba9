// A device plug-in unloaded while objects made on it live: its code must stay mapped until the
// last of them is gone, and go then. vanishdev.plp is a real plug-in file whose code the system
// unmaps at the close, so a call into it after the close would crash.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pelora.h"
#include "testing/log_capture.h"

namespace {

using pelora::testing::LogCapture;

bool vanishdev_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/vanishdev.plp") != std::string::npos) return true;
  }
  return false;
}

// The plug-in's own lines and the core's closing line, in order.
std::vector<std::string> device_story(const LogCapture &log) {
  std::vector<std::string> out;
  for (const auto &l : log.lines()) {
    if (l.tag == "vd" || l.text.find("[vanishdev]") != std::string::npos) out.push_back(l.text);
  }
  return out;
}

class DeviceUnload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pelora_init("unload"), 0);
    ASSERT_FALSE(vanishdev_mapped());
  }
  void TearDown() override { pelora_deinit(); }
};

TEST_F(DeviceUnload, BuffersAndTheBindingKeepTheCodeUntilTheLastGoes) {
  LogCapture log;
  ASSERT_EQ(pelora_device_bind("vanishdev", nullptr), 0);
  pelora_buffer_t *b = pelora_buffer_alloc(64, PELORA_MEM_DEVICE);
  ASSERT_NE(b, nullptr);
  pelora_plugin_unload("vanishdev");
  EXPECT_EQ(pelora_plugin_exist("vanishdev"), 0);  // unregistered at once
  EXPECT_TRUE(vanishdev_mapped());
  EXPECT_EQ(pelora_buffer_set(b, 7), 0);  // still a working device
  EXPECT_EQ(pelora_buffer_free(&b), 0);
  EXPECT_TRUE(vanishdev_mapped());  // the thread is still bound to it
  pelora_device_unbind();
  EXPECT_FALSE(vanishdev_mapped());
  EXPECT_EQ(device_story(log),
            (std::vector<std::string>{
                "Load plug-in [vanishdev] OK!\n", "bind\n", "Bind device [vanishdev]!\n",
                "Unregistered plug-in [vanishdev]; it stays loaded while objects use it.\n",
                "free\n", "unbind\n", "Unbind device [vanishdev]!\n",
                "uninstall with 0 live blocks\n", "Unload extension plugin [vanishdev] OK!\n"}));
}

TEST_F(DeviceUnload, ObjectsOutliveShutDown) {
  ASSERT_EQ(pelora_device_bind("vanishdev", nullptr), 0);
  pelora_buffer_t *b = pelora_buffer_alloc(64, PELORA_MEM_DEVICE);
  pelora_buffer_t *view = pelora_buffer_slice(b, 16, 16);
  pelora_video_param_t param = {PELORA_PIXFMT_GRAY, 16, 16, {}};
  pelora_frame_pool_t *pool = pelora_frame_pool_alloc(PELORA_MEM_DEVICE, &param, 2);
  ASSERT_NE(view, nullptr);
  ASSERT_NE(pool, nullptr);
  pelora_deinit();  // unbinds this thread and unloads every plug-in
  LogCapture log;
  EXPECT_TRUE(vanishdev_mapped());
  EXPECT_EQ(pelora_buffer_free(&b), 1);  // the view still holds it
  pelora_frame_t *frame = pelora_frame_pool_get(pool);  // allocates on the device
  ASSERT_NE(frame, nullptr);
  pelora_frame_pool_free(&pool);
  EXPECT_EQ(pelora_buffer_free(&view), 0);
  EXPECT_TRUE(vanishdev_mapped());
  pelora_frame_free(&frame);
  EXPECT_FALSE(vanishdev_mapped());
  // The buffer's block and the pool entry's block.
  EXPECT_EQ(device_story(log), (std::vector<std::string>{"free\n", "free\n",
                                                         "uninstall with 0 live blocks\n",
                                                         "Unload extension plugin [vanishdev] OK!\n"}));
  ASSERT_EQ(pelora_init("unload"), 0);  // for TearDown
}

// The binding and the buffer belong to another thread; the unload and the free happen here.
TEST_F(DeviceUnload, BindingOnAnotherThread) {
  std::mutex mu;
  std::condition_variable cv;
  pelora_buffer_t *b = nullptr;
  bool made = false, go = false;
  std::thread owner([&] {
    ASSERT_EQ(pelora_device_bind("vanishdev", nullptr), 0);
    std::unique_lock<std::mutex> lock(mu);
    b = pelora_buffer_alloc(64, PELORA_MEM_DEVICE);
    made = true;
    cv.notify_all();
    cv.wait(lock, [&] { return go; });
    // Leaves bound: the thread's end releases the binding.
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return made; });
  }
  ASSERT_NE(b, nullptr);
  pelora_plugin_unload("vanishdev");
  EXPECT_EQ(pelora_buffer_free(&b), 0);
  EXPECT_TRUE(vanishdev_mapped());
  {
    std::lock_guard<std::mutex> lock(mu);
    go = true;
  }
  cv.notify_all();
  owner.join();
  EXPECT_FALSE(vanishdev_mapped());
}

}  // namespace
