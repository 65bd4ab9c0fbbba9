/*
 * Checks the life of the process-wide environment: who may start and end it, under which product
 * name, and what it logs. The first successful start fixes the name and the primary thread; later
 * starts are accepted only for the same name, and only that thread can shut down. After a
 * shut-down the name is null again and any name may follow, so each case ends its environment
 * itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "pelora.h"
#include "testing/log_capture.h"

namespace {

using pelora::testing::LogCapture;

TEST(Env, ProductNameFollowsTheLifecycle) {
  EXPECT_EQ(pelora_env_product_name(), nullptr);
  ASSERT_EQ(pelora_env_init("alpha"), 0);
  ASSERT_NE(pelora_env_product_name(), nullptr);
  EXPECT_STREQ(pelora_env_product_name(), "alpha");
  pelora_env_deinit();
  EXPECT_EQ(pelora_env_product_name(), nullptr);
}

TEST(Env, InitLogsTheProductAndDeinitSaysGoodbye) {
  LogCapture log;
  ASSERT_EQ(pelora_env_init("alpha"), 0);
  EXPECT_TRUE(log.has(PELORA_LOG_INF, "Initialized for product [alpha]!\n"));
  pelora_env_deinit();
  EXPECT_TRUE(log.has(PELORA_LOG_INF, "Deinitialized for product [alpha]!\n"));
}

TEST(Env, SecondInitWithTheSameNameChangesNothingAndLogsNothing) {
  ASSERT_EQ(pelora_env_init("alpha"), 0);
  const char *first = pelora_env_product_name();
  {
    LogCapture log;
    // Lowers the threshold to TRC, so that an empty capture means nothing was logged and not that
    // it was filtered out.
    pelora_log_set_level(PELORA_LOG_TRC);
    EXPECT_EQ(pelora_env_init("alpha"), 0);
    EXPECT_TRUE(log.lines().empty());
  }
  // Compares pointers, not text: a name handed out earlier stays valid across the repeated start.
  EXPECT_EQ(pelora_env_product_name(), first);
  pelora_env_deinit();
}

TEST(Env, InitForAnotherProductIsRefusedAndTheFirstNameStays) {
  ASSERT_EQ(pelora_env_init("alpha"), 0);
  {
    LogCapture log;
    EXPECT_EQ(pelora_env_init("beta"), -1);
    EXPECT_TRUE(log.has(PELORA_LOG_ERR,
                        "Can not initialize for [beta], since pelora has initialized for [alpha]!\n"));
  }
  EXPECT_STREQ(pelora_env_product_name(), "alpha");
  pelora_env_deinit();
}

TEST(Env, MissingNameIsRefused) {
  for (const char *name : {static_cast<const char *>(nullptr), ""}) {
    LogCapture log;
    EXPECT_EQ(pelora_env_init(name), -1);
    EXPECT_TRUE(log.has(PELORA_LOG_ERR, "Product name not specified!\n"));
    // A refused start leaves no half-started environment behind.
    EXPECT_EQ(pelora_env_product_name(), nullptr);
  }
}

TEST(Env, NameLengthLimitIs127Characters) {
  // 127 characters and the terminator make 128 bytes; one more character is refused, not cut
  // short.
  std::string longest(127, 'n');
  ASSERT_EQ(pelora_env_init(longest.c_str()), 0);
  EXPECT_EQ(std::string(pelora_env_product_name()), longest);
  pelora_env_deinit();

  std::string too_long(128, 'n');
  LogCapture log;
  EXPECT_EQ(pelora_env_init(too_long.c_str()), -1);
  EXPECT_EQ(pelora_env_product_name(), nullptr);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, PELORA_LOG_ERR);
  EXPECT_NE(log.lines()[0].text.find("too long"), std::string::npos);
}

TEST(Env, DeinitOnAnotherThreadIsRefusedAndKeepsTheEnvironment) {
  ASSERT_EQ(pelora_env_init("alpha"), 0);
  {
    LogCapture log;
    // The main thread started the environment, so this new thread is not the primary one.
    std::thread([] { pelora_env_deinit(); }).join();
    EXPECT_TRUE(log.has(PELORA_LOG_ERR, "Calling pelora_env_deinit() in a non-primary thread!\n"));
  }
  EXPECT_STREQ(pelora_env_product_name(), "alpha");
  pelora_env_deinit();
  EXPECT_EQ(pelora_env_product_name(), nullptr);
}

TEST(Env, RestartsWithAnyNameAfterShutDown) {
  ASSERT_EQ(pelora_env_init("alpha"), 0);
  pelora_env_deinit();
  // Unlike a start while "alpha" is still up, this is no conflict.
  ASSERT_EQ(pelora_env_init("beta"), 0);
  EXPECT_STREQ(pelora_env_product_name(), "beta");
  pelora_env_deinit();
}

TEST(Env, DeinitWithoutEnvironmentIsHarmless) {
  pelora_env_deinit();
  EXPECT_EQ(pelora_env_product_name(), nullptr);
}

TEST(Identity, CoreNamesItselfAndCarriesTheRevision) {
  EXPECT_STREQ(__plugin_name(), "pelora_core");
  EXPECT_STREQ(pelora_core_version(), "1.5.14");
  std::string rev = pelora_core_revision();
  ASSERT_GE(rev.size(), 40u);
  // The first 40 characters must be lower-case hex digits; the length check before allows for text
  // after them.
  for (size_t i = 0; i < 40; ++i) EXPECT_TRUE(isxdigit(static_cast<unsigned char>(rev[i])) && !isupper(rev[i])) << rev;
  std::string meta = pelora_core_meta();
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(meta.rfind("PELORA 1.5.14\n", 0), 0u);
  EXPECT_NE(meta.find("pelora_core 1.5.14"), std::string::npos);
  EXPECT_NE(meta.find(rev), std::string::npos);
}

}  // namespace
