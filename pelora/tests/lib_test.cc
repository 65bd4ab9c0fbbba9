// Library start-up and shut-down, the error table and pelora's identity.
#include <ctype.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>

#include <string>
#include <thread>
#include <vector>

#include "pelora.h"
#include "testing/log_capture.h"

namespace {

using pelora::testing::LogCapture;
using Strings = std::vector<std::string>;

// Checks the library's process-wide face: error texts, start-up and shut-down with their log
// lines, the type registry, and the name, version and revision it reports. The start-up tests
// share one product name and registry inside the library, so each pairs a successful init with a
// deinit on the same thread, leaving the next test a library that is not started.
TEST(ErrorInfo, EveryCodeOfTheTableHasItsText) {
  struct Case {
    int code;
    const char *text;
  };
  // Codes above INT_MAX need the cast, as braces refuse a narrowing constant; 0x84B10001 becomes
  // -2068774911. The unknown codes include gaps such as -9 and the value just past the last high
  // code.
  const Case cases[] = {
      {0, "OK"},
      {-1, "Invalid arguments"},
      {-2, "Invaild handle"},
      {-3, "Out of memory"},
      {-4, "Fail"},
      {-5, "Declearation not found"},
      {-6, "Invalid pixel format"},
      {-7, "File not found"},
      {-8, "Malformed file"},
      {-10, "Failed to read file"},
      {-25, "Fail to upzip file"},
      {-26, "Sub model not exist"},
      {-31, "Unrecognized file"},
      {-39, "Library no exist"},
      {-1000, "Not supported"},
      {static_cast<int>(0x84B10001u), "Resource temporarily unavailable"},
      {static_cast<int>(0x84B10002u), "End of file"},
      {static_cast<int>(0x84B10003u), "Plugin internal error"},
      // Outside the table.
      {1, "Unknown error code"},
      {-9, "Unknown error code"},
      {-12, "Unknown error code"},
      {-32600, "Unknown error code"},
      {static_cast<int>(0x84B10004u), "Unknown error code"},
      {INT_MIN, "Unknown error code"},
      {INT_MAX, "Unknown error code"},
  };
  for (const Case &c : cases) EXPECT_STREQ(pelora_error_info(c.code), c.text) << c.code;
  // Static texts: the same pointer every time.
  EXPECT_EQ(pelora_error_info(-4), pelora_error_info(-4));
}

// Keeps the logged order while dropping other levels, so callers can check lines by index.
Strings texts_at(const LogCapture &log, int level) {
  Strings out;
  for (const auto &l : log.lines()) {
    if (l.level == level) out.push_back(l.text);
  }
  return out;
}

TEST(LibInit, LogsBothVersionsThenStartsTheEnvironment) {
  LogCapture log;
  ASSERT_EQ(pelora_init("frontend"), 0);
  Strings info = texts_at(log, PELORA_LOG_INF);
  // Fatal, because the next checks index the first three entries; further lines are allowed.
  ASSERT_GE(info.size(), 3u);
  EXPECT_EQ(info[0], "Pelora Core  Version: 1.5.14\n");
  EXPECT_EQ(info[1], "Pelora Basal Version: 1.5.14\n");
  EXPECT_EQ(info[2], "Initialized for product [frontend]!\n");
  EXPECT_STREQ(pelora_product_name(), "frontend");
  // Compares pointers, not text: both calls must return the same string.
  EXPECT_EQ(pelora_product_name(), pelora_env_product_name());
  pelora_deinit();
  EXPECT_EQ(pelora_product_name(), nullptr);
  EXPECT_TRUE(log.has(PELORA_LOG_INF, "Deinitialized for product [frontend]!\n"));
}

TEST(LibInit, PassesOnTheEnvironmentsRefusal) {
  {
    LogCapture log;
    EXPECT_EQ(pelora_init(nullptr), -1);
    // The whole log is compared, so a refused start still prints both versions, then the reason,
    // and nothing else.
    EXPECT_EQ(log.texts(), (Strings{"Pelora Core  Version: 1.5.14\n", "Pelora Basal Version: 1.5.14\n",
                                    "Product name not specified!\n"}));
    EXPECT_EQ(pelora_product_name(), nullptr);
  }
  ASSERT_EQ(pelora_init("frontend"), 0);
  // Repeating the current name succeeds, while a different one is refused and leaves the first in
  // place.
  EXPECT_EQ(pelora_init("frontend"), 0);
  EXPECT_EQ(pelora_init("another"), -1);
  EXPECT_STREQ(pelora_product_name(), "frontend");
  pelora_deinit();
}

// Placeholder callbacks to fill the handle; they report failure if called.
pelon_t *no_create(void *) { return nullptr; }
int no_get(const pelon_t *, void **) { return -1; }
int no_to(const pelon_t *, pelon_t **) { return -1; }
int no_from(const pelon_t *, pelon_t **) { return -1; }

TEST(LibInit, DeinitEmptiesTheTypeRegistryAlsoWhereTheEnvironmentStays) {
  const pelon_extend_handle_t app = {200, "app", no_create, no_get, nullptr, nullptr, no_to, no_from};
  ASSERT_EQ(pelora_init("frontend"), 0);
  ASSERT_EQ(pelon_register_extend_type(app), 0);
  // Refused on this thread for the environment, not for the types.
  std::thread([] { pelora_deinit(); }).join();
  // Code 0 is how a look-up shows that no type is registered.
  EXPECT_EQ(pelon_get_extend_handle(200).code, 0);
  EXPECT_STREQ(pelora_product_name(), "frontend");

  // Registered again because the refused deinit emptied the registry; without this the last
  // look-up would pass whatever the second deinit did.
  ASSERT_EQ(pelon_register_extend_type(app), 0);
  pelora_deinit();
  EXPECT_EQ(pelon_get_extend_handle(200).code, 0);
  EXPECT_EQ(pelora_product_name(), nullptr);
}

TEST(LibIdentity, NamesItselfPeloraAndCarriesTheBuild) {
  // RTLD_NOLOAD yields a handle only if the library is already loaded, so the symbol comes from
  // the copy under test.
  void *lib = dlopen("libpelora.so.1", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  auto name = reinterpret_cast<const char *(*)()>(dlsym(lib, "__plugin_name"));
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name(), "pelora");
  dlclose(lib);
  EXPECT_STREQ(pelora_version(), "1.5.14");
  std::string rev = pelora_revision();
  // The loop reads 40 characters; a longer revision may carry a suffix, which is not checked for
  // hex digits.
  ASSERT_GE(rev.size(), 40u);
  for (size_t i = 0; i < 40; ++i) {
    EXPECT_TRUE(isxdigit(static_cast<unsigned char>(rev[i])) && !isupper(rev[i])) << rev;
  }
  std::string meta = pelora_meta();
  EXPECT_NE(meta.find("pelora 1.5.14"), std::string::npos);
  EXPECT_NE(meta.find(rev), std::string::npos);
}

}  // namespace
