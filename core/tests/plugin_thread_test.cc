#include <gtest/gtest.h>

#include "testing/threads.h"

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "plugin_test_support.h"

namespace {

using pelora::testing::run_together;

using pelora::testing::EnvTest;
using pelora::testing::LogCapture;
using pelora::testing::os_tid;
using pelora::testing::registry_names;

constexpr int kThreads = 4;

size_t count_lines(const LogCapture &log, const std::string &text) {
  size_t n = 0;
  for (const auto &t : log.texts()) n += t == text;
  return n;
}

using Threads = EnvTest;

TEST_F(Threads, ConcurrentTryLoadsRegisterThePlugInOnce) {
  LogCapture log;
  pelora_plugin_t *records[kThreads] = {};
  void *instances[kThreads] = {};
  run_together(kThreads, [&](int i) {
    records[i] = pelora_plugin_find_if_not_exist_try_load("tp_backend", &instances[i]);
  });
  ASSERT_NE(records[0], nullptr);
  for (int i = 1; i < kThreads; ++i) {
    EXPECT_EQ(records[i], records[0]);
    EXPECT_EQ(instances[i], instances[0]);
  }
  EXPECT_EQ(count_lines(log, "Load plug-in [tp_backend] OK!\n"), 1u);
  EXPECT_EQ(count_lines(log, "install tp_backend for [plugtest]\n"), 1u);
  EXPECT_FALSE(log.contains("ingored"));
  EXPECT_EQ(registry_names(), (std::vector<std::string>{"host", "tp_backend"}));
}

TEST_F(Threads, EachThreadBindsItsOwnDeviceAndReleasesItWhenItEnds) {
  LogCapture log;
  unsigned tids[kThreads] = {};
  int ids[kThreads] = {}, rcs[kThreads] = {};
  std::string names[kThreads];
  run_together(kThreads, [&](int i) {
    tids[i] = os_tid();
    rcs[i] = pelora_device_bind("tp_device", std::to_string(10 + i).c_str());
    ids[i] = pelora_device_get_id();
    names[i] = pelora_device_get_name() ? pelora_device_get_name() : "";
    // Leaves without unbinding: the thread key's destructor does it.
  });
  EXPECT_EQ(count_lines(log, "Load plug-in [tp_device] OK!\n"), 1u);
  EXPECT_EQ(count_lines(log, "Unbind device [tp_device]!\n"), static_cast<size_t>(kThreads));
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(rcs[i], 0);
    EXPECT_EQ(ids[i], 10 + i);
    EXPECT_EQ(names[i], "tp_device");
    // Unbound on the ending thread itself, before join returned.
    EXPECT_TRUE(log.has(PELORA_LOG_INF, "unbind tp_device " + std::to_string(10 + i) +
                                            " on thread " + std::to_string(tids[i]) + "\n"));
  }
  EXPECT_STREQ(pelora_device_get_name(), "host");  // the primary thread never bound
}

TEST_F(Threads, ThreadsWithoutABindingUseTheHostBinding) {
  const pelora_dev_hdl_t *seen[kThreads] = {};
  int types[kThreads] = {};
  run_together(kThreads, [&](int i) {
    seen[i] = pelora_device_get_handle();
    types[i] = pelora_device_get_type();
  });
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen[i], pelora_primary_hdl());
    EXPECT_EQ(types[i], 0);
  }
}

TEST_F(Threads, AttachKeepsItsOwnCopyAfterTheOtherThreadEnds) {
  std::promise<const pelora_dev_hdl_t *> bound;
  std::promise<void> attached;
  std::thread other([&] {
    bool ok = pelora_device_bind("tp_device", "21") == 0;
    bound.set_value(ok ? pelora_device_get_handle() : nullptr);
    attached.get_future().wait();
  });
  const pelora_dev_hdl_t *theirs = bound.get_future().get();
  EXPECT_NE(theirs, nullptr);
  EXPECT_EQ(theirs ? pelora_device_attach(theirs) : -1, 0);
  attached.set_value();
  other.join();  // releases the other thread's binding and its argument copy
  const pelora_dev_hdl_t *mine = pelora_device_get_handle();
  ASSERT_NE(mine, pelora_primary_hdl());
  EXPECT_EQ(mine->id, 21);
  EXPECT_STREQ(mine->args, "21");
  pelora_device_unbind();
}

// Readers of a record's type and texts while another thread loads and unloads the plug-in: a
// reader never touches a record whose library was closed under it.
TEST_F(Threads, RecordReadsRaceUnloads) {
  LogCapture quiet;
  const std::string path = pelora::testing::plugin_path("tp_backend.plp");
  std::atomic<bool> done{false};
  run_together(kThreads, [&](int i) {
    if (i == 0) {
      for (int n = 0; n < 1000; ++n) {
        pelora_plugin_load(path.c_str(), nullptr);
        pelora_plugin_unload("tp_backend");
      }
      done.store(true);
      return;
    }
    while (!done.load()) {
      const int type = pelora_plugin_get_type("tp_backend");
      EXPECT_TRUE(type == -1 || type == PELORA_PLUGIN_BACKEND) << type;
      // The texts are read a moment after the call, when the plug-in may be gone already.
      const char *v = pelora_plugin_version("tp_backend");
      const char *r = pelora_plugin_revision("tp_backend");
      std::this_thread::yield();
      if (v) { EXPECT_STREQ(v, "0.0.1"); }
      if (r) { EXPECT_STREQ(r, "test-revision"); }
    }
  });
  EXPECT_EQ(pelora_plugin_exist("tp_backend"), 0);
}

// Readers of a registered record while another thread loads the same file again and again, as
// an annotator that loads its helper on every open does: the record stays as it was.
TEST_F(Threads, LoadingARegisteredPlugInAgainLeavesItsRecordAlone) {
  LogCapture quiet;
  const std::string path = pelora::testing::plugin_path("tp_backend.plp");
  pelora_plugin_t *record = pelora_plugin_load(path.c_str(), nullptr);
  ASSERT_NE(record, nullptr);
  const void *ops = record->ops;
  std::atomic<bool> done{false};
  run_together(kThreads, [&](int i) {
    if (i == 0) {
      for (int n = 0; n < 300; ++n) EXPECT_EQ(pelora_plugin_load(path.c_str(), nullptr), record);
      done.store(true);
      return;
    }
    while (!done.load()) {
      const pelora_plugin_t *p = pelora_plugin_find("tp_backend", nullptr);
      ASSERT_EQ(p, record);
      EXPECT_EQ(p->type, PELORA_PLUGIN_BACKEND);
      EXPECT_EQ(p->ops, ops);
      EXPECT_STREQ(p->name, "tp_backend");
    }
  });
  EXPECT_EQ(count_lines(quiet, "register tp_backend\n"), 1u);
  pelora_plugin_unload("tp_backend");
}

}  // namespace
