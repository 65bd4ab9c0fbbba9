/*
 * Exercises how a thread gets, queries and gives up a device binding. Starting the environment
 * loads the host plug-in and binds the thread to it; a device bound by name or attached from
 * another handle then takes the host's place until it is released, and the thread falls back to
 * the host. Refused calls must leave the current binding as it was, so the cases end by checking
 * the state as well as the return code. Without an environment there is no binding at all, not
 * even the host.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_test_support.h"

namespace {

using pelora::testing::EnvTest;
using pelora::testing::lifecycle_lines;
using pelora::testing::LogCapture;
using pelora::testing::os_tid;
using Strings = std::vector<std::string>;

// The state of a thread without a device of its own: the getters by handle, id, name and type all
// answer for the host, never with null. Cases call it after each refusal or release.
void expect_on_host() {
  const pelora_dev_hdl_t *host = pelora_device_get_host();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(pelora_device_get_handle(), host);
  EXPECT_EQ(pelora_current_hdl(), host);
  EXPECT_EQ(pelora_primary_hdl(), host);
  EXPECT_EQ(pelora_device_get_id(), 0);
  EXPECT_STREQ(pelora_device_get_name(), "host");
  EXPECT_EQ(pelora_device_get_type(), 0);
}

TEST(HostBinding, StartUpRegistersAndBindsTheHost) {
  LogCapture log;
  ASSERT_EQ(pelora_env_init("plugtest"), 0);
  EXPECT_EQ(lifecycle_lines(log), (Strings{"Load plug-in [host] OK!\n", "Bind device [host]!\n"}));
  const pelora_dev_hdl_t *host = pelora_device_get_host();
  ASSERT_NE(host, nullptr);
  // The handle refers to the registered plug-in and its instance, not to copies.
  EXPECT_EQ(host->plugin, pelora_plugin_find("host", nullptr));
  void *instance = nullptr;
  pelora_plugin_find("host", &instance);
  EXPECT_EQ(host->instance, instance);
  EXPECT_NE(host->instance, nullptr);
  EXPECT_EQ(host->id, 0);
  EXPECT_EQ(host->args, nullptr);
  expect_on_host();
  pelora_env_deinit();
}

using DeviceBinding = EnvTest;

TEST_F(DeviceBinding, RefusalsKeepTheThreadOnTheHost) {
  const std::string refused_bind = "bind tp_device [refuse] -> -1 on thread " +
                                   std::to_string(os_tid()) + "\n";
  struct Case {
    const char *name;
    const char *args;
    int rc;
    std::string fragment;  // some line contains it
    size_t bind_failed;    // number of ERR "Bind device [name] failed!" lines
  };
  // A refused name gives -1, but a plug-in that is no device and one that can not be found both
  // give -1000. When the device's own bind fails with -1, the caller gets -4 and the failure is
  // logged twice. Null and "" both give -1 but differ in the log.
  const Case cases[] = {
      {nullptr, nullptr, -1, "Invalid device name!\n", 0},
      {"host", nullptr, -1, "Host device has been binded automaticaly!\n", 0},
      {"tp_backend", nullptr, -1000, "Load plug-in [tp_backend] OK!\n", 1},  // not a device
      {"tp_nothing", nullptr, -1000, "[tp_nothing.plp]: ", 1},
      {"tp_device", "refuse", -4, refused_bind, 2},
      {"../tp_device", nullptr, -1, "Refuse to load", 1},
      {"", nullptr, -1, "Refuse to load", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    LogCapture log;
    EXPECT_EQ(pelora_device_bind(c.name, c.args), c.rc);
    EXPECT_TRUE(log.contains(c.fragment));
    // A null name and "" build the same text, "Bind device [] failed!"; it is expected not at all
    // for null and once for "".
    const std::string failed = "Bind device [" + std::string(c.name ? c.name : "") + "] failed!\n";
    size_t n = 0;
    // The comparison counts as 0 or 1, so n ends as the number of exactly matching error lines.
    for (const auto &l : log.lines()) n += l.level == PELORA_LOG_ERR && l.text == failed;
    EXPECT_EQ(n, c.bind_failed);
    expect_on_host();
  }
}

TEST_F(DeviceBinding, BindGetUnbindAndBindAgain) {
  const std::string tid = std::to_string(os_tid());
  LogCapture log;
  const char args[] = "3";
  ASSERT_EQ(pelora_device_bind("tp_device", args), 0);
  EXPECT_TRUE(log.has(PELORA_LOG_INF, "Bind device [tp_device]!\n"));
  const pelora_dev_hdl_t *h = pelora_device_get_handle();
  ASSERT_NE(h, nullptr);
  EXPECT_NE(h, pelora_device_get_host());
  EXPECT_EQ(pelora_current_hdl(), h);
  EXPECT_EQ(h->plugin, pelora_plugin_find("tp_device", nullptr));
  // The test device takes its id from the argument text, so "3" becomes id 3. This is how later
  // checks tell which arguments reached it.
  EXPECT_EQ(h->id, 3);
  ASSERT_NE(h->args, nullptr);
  EXPECT_STREQ(h->args, "3");
  EXPECT_NE(h->args, args);  // a copy
  EXPECT_EQ(pelora_device_get_id(), 3);
  EXPECT_STREQ(pelora_device_get_name(), "tp_device");
  EXPECT_EQ(pelora_device_get_type(), 1);

  // Double binds are refused, to the same device or another, and change nothing.
  for (const char *name : {"tp_device", "tp_device2"}) {
    // The arguments ask for id 4, so a refusal that had still touched the binding would show in
    // the id.
    log.clear();
    EXPECT_EQ(pelora_device_bind(name, "4"), -1);
    EXPECT_TRUE(log.has(PELORA_LOG_ERR, "Current thread has already bind a device!\n"));
    EXPECT_EQ(pelora_device_get_handle(), h);
    EXPECT_EQ(pelora_device_get_id(), 3);
  }
  EXPECT_EQ(pelora_device_bind("host", nullptr), -1);

  log.clear();
  pelora_device_unbind();
  // The device's own unbind runs first, on the thread that held the binding, and the core reports
  // the release afterwards.
  EXPECT_EQ(lifecycle_lines(log),
            (Strings{"unbind tp_device 3 on thread " + tid + "\n", "Unbind device [tp_device]!\n"}));
  expect_on_host();

  // Releasing without an own binding does nothing, the host binding included.
  log.clear();
  pelora_device_unbind();
  pelora_device_detach();
  EXPECT_TRUE(log.lines().empty());
  expect_on_host();

  // A release leaves the thread free to bind a different device. Null arguments stay null in the
  // handle, and the id is then 1.
  ASSERT_EQ(pelora_device_bind("tp_device2", nullptr), 0);
  EXPECT_EQ(pelora_device_get_id(), 1);
  EXPECT_EQ(pelora_device_get_handle()->args, nullptr);
  EXPECT_STREQ(pelora_device_get_name(), "tp_device2");
  log.clear();
  pelora_device_detach();
  EXPECT_EQ(lifecycle_lines(log), (Strings{"unbind tp_device2 1 on thread " + tid + "\n",
                                           "Unbind device [tp_device2]!\n"}));
  expect_on_host();
}

TEST_F(DeviceBinding, AttachBindsWithTheNameAndArgumentsOfAnotherBinding) {
  void *instance = nullptr;
  pelora_plugin_t *dev = pelora_plugin_find_if_not_exist_try_load("tp_device", &instance);
  ASSERT_NE(dev, nullptr);
  char args[] = "9";
  // Built by hand with id 0 but arguments "9". The new binding reports id 9, so attaching binds
  // afresh from name and arguments instead of taking over the given handle or its id.
  pelora_dev_hdl_t other{dev, instance, 0, args};
  ASSERT_EQ(pelora_device_attach(&other), 0);
  EXPECT_EQ(pelora_device_get_id(), 9);
  EXPECT_STREQ(pelora_device_get_name(), "tp_device");
  EXPECT_NE(pelora_device_get_handle(), &other);
  args[0] = '5';  // the binding keeps its own copy
  EXPECT_STREQ(pelora_device_get_handle()->args, "9");

  LogCapture log;
  EXPECT_EQ(pelora_device_attach(&other), -1);
  EXPECT_TRUE(log.has(PELORA_LOG_ERR, "Current thread has already bind a device!\n"));
  pelora_device_detach();
  expect_on_host();

  // Each lacks one of the two pointers that a handle needs; either gap is refused just like a null
  // handle.
  pelora_dev_hdl_t no_instance{dev, nullptr, 0, nullptr};
  pelora_dev_hdl_t no_plugin{nullptr, instance, 0, nullptr};
  // The casts give all three entries one type, without which the braced list could not be deduced.
  for (const pelora_dev_hdl_t *bad : {static_cast<const pelora_dev_hdl_t *>(nullptr),
                                      static_cast<const pelora_dev_hdl_t *>(&no_instance),
                                      static_cast<const pelora_dev_hdl_t *>(&no_plugin)}) {
    log.clear();
    EXPECT_EQ(pelora_device_attach(bad), -1);
    EXPECT_TRUE(log.has(PELORA_LOG_ERR, "Invalid device handle!\n"));
  }
  log.clear();
  // The primary handle is the host's, which is complete and so passes as a handle, but is turned
  // down with a warning instead of an error.
  EXPECT_EQ(pelora_device_attach(pelora_primary_hdl()), -1);
  EXPECT_TRUE(log.has(PELORA_LOG_WRN, "Host device has been binded automaticaly!\n"));
  expect_on_host();
}

TEST(DeviceWithoutEnvironment, BindAttachAndGettersAnswerWithoutCrashing) {
  LogCapture log;
  EXPECT_EQ(pelora_device_bind("tp_device", nullptr), -4);
  EXPECT_TRUE(log.has(PELORA_LOG_ERR, "pelora env not init\n"));
  log.clear();
  // This handle would be invalid in any case, yet the answer is -4 and not -1: the environment is
  // checked before the arguments.
  pelora_dev_hdl_t fake{nullptr, nullptr, 0, nullptr};
  EXPECT_EQ(pelora_device_attach(&fake), -4);
  EXPECT_EQ(pelora_device_attach(nullptr), -4);
  EXPECT_EQ(log.texts(), (Strings{"pelora env not init\n", "pelora env not init\n"}));
  // Releasing without an environment is allowed and does nothing.
  pelora_device_unbind();
  pelora_device_detach();
  EXPECT_EQ(pelora_device_get_handle(), nullptr);
  EXPECT_EQ(pelora_current_hdl(), nullptr);
  EXPECT_EQ(pelora_device_get_host(), nullptr);
  EXPECT_EQ(pelora_primary_hdl(), nullptr);
  // With nothing bound, id and type are -1, since 0 is a real value for both on the host.
  EXPECT_EQ(pelora_device_get_id(), -1);
  EXPECT_EQ(pelora_device_get_name(), nullptr);
  EXPECT_EQ(pelora_device_get_type(), -1);

  // Same after a shut-down.
  ASSERT_EQ(pelora_env_init("plugtest"), 0);
  pelora_env_deinit();
  EXPECT_EQ(pelora_device_get_handle(), nullptr);
  EXPECT_EQ(pelora_device_bind("tp_device", nullptr), -4);
}

}  // namespace
