/*
 * Checks the logger from both ends: the text the default writer puts on stdout or stderr, and what
 * a replaced callback receives and returns. Tests set the configuration word, the level threshold
 * or the callback, send a message, and compare the captured output. Those three settings belong to
 * the whole process, so the fixture puts them back after each test.
 */
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "pelora.h"
#include "testing/log_capture.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// Restores the process-wide logging settings a test changes.
class Log : public ::testing::Test {
 protected:
  void TearDown() override {
    pelora_log_reset_config();
    pelora_log_set_level(PELORA_LOG_INF);
    pelora_log_reset_callback();
  }
  static int emit(int level, const char *tag, int line, const char *text) {
    pelora_log_meta_t meta;
    // The text is passed as an argument, not as the format, so a percent sign in it is printed as
    // it stands.
    return pelora_log(pelora_log_meta_make(&meta, level, tag, line), "%s", text);
  }
  // What the default writer prints for one message on the stream its level selects.
  static std::string printed(int level, const char *tag, int line, const char *text, int *ret = nullptr) {
    // Warnings and errors go to stderr, everything else to stdout. Capturing has to start before
    // the message is sent.
    bool err = level == PELORA_LOG_WRN || level == PELORA_LOG_ERR;
    err ? CaptureStderr() : CaptureStdout();
    int n = emit(level, tag, line, text);
    if (ret) *ret = n;
    return err ? GetCapturedStderr() : GetCapturedStdout();
  }
};

TEST_F(Log, ConfigZeroPrintsLevelAndMessageOnly) {
  pelora_log_set_config(0);
  int n = 0;
  EXPECT_EQ(printed(PELORA_LOG_INF, "tag", 42, "hello\n", &n), "[INF][pelora] hello\n");
  // The result counts the whole printed line, prefix and line feed included: 20 characters here.
  EXPECT_EQ(n, static_cast<int>(strlen("[INF][pelora] hello\n")));
}

TEST_F(Log, LineAndThreadIdWithoutTimeOrColour) {
  // 0x44 is 64 + 4, which turns on the thread id and the line number. The tag is passed but stays
  // out, as its bit is clear.
  pelora_log_set_config(0x44);
  std::string tid = std::to_string(static_cast<unsigned long>(syscall(SYS_gettid)));
  EXPECT_EQ(printed(PELORA_LOG_INF, "tag", 42, "hello\n"),
            "[INF][#" + tid + "][pelora][42] hello\n");
}

TEST_F(Log, DefaultConfigPrintsDateTimeAndTag) {
  // 27 is 16 + 8 + 2 + 1, where 8 and 16 are the date and time bits tried one by one in
  // TimeFormats. The line number 7 is not printed.
  ASSERT_EQ(pelora_log_get_config(), 27);
  std::string out = printed(PELORA_LOG_INF, "dorn", 7, "Load plug-in [host] OK!\n");
  // Not a terminal: no colour sequences even though the word asks for colours.
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\[INF\]\[\d\d/\d\d-\d\d:\d\d:\d\d\]\[pelora\]\[dorn\] Load plug-in \[host\] OK!\n)")))
      << out;
}

TEST_F(Log, TimeFormats) {
  // Bit 8 is the date, 16 the time and 32 a fraction of nine digits that ends in 00. The fraction
  // alone is printed with the seconds, but date plus fraction without the time (40) prints no
  // field at all.
  struct Case {
    int bits;
    const char *pattern;
  } cases[] = {
      {0, ""},
      {8, R"(\[\d\d/\d\d\])"},
      {16, R"(\[\d\d:\d\d:\d\d\])"},
      {24, R"(\[\d\d/\d\d-\d\d:\d\d:\d\d\])"},
      {32, R"(\[\d\d\.\d{7}00\])"},
      {40, ""},
      {48, R"(\[\d\d:\d\d:\d\d\.\d{7}00\])"},
      {56, R"(\[\d\d/\d\d-\d\d:\d\d:\d\d\.\d{7}00\])"},
  };
  for (const Case &c : cases) {
    pelora_log_set_config(c.bits);
    std::string out = printed(PELORA_LOG_INF, "", 1, "m\n");
    std::string re = std::string(R"(\[INF\])") + c.pattern + R"(\[pelora\] m\n)";
    EXPECT_TRUE(std::regex_match(out, std::regex(re))) << c.bits << ": " << out;
  }
}

TEST_F(Log, LevelsChooseNameAndStream) {
  pelora_log_set_config(0);
  // The threshold has to lie below -1, or the last case would be dropped before it reached the
  // writer.
  pelora_log_set_level(-5);
  struct Case {
    int level;
    const char *name;
    bool err;
  } cases[] = {{PELORA_LOG_TRC, "TRC", false}, {PELORA_LOG_DBG, "DBG", false},
               {PELORA_LOG_INF, "INF", false}, {PELORA_LOG_WRN, "WRN", true},
               {PELORA_LOG_ERR, "ERR", true},  {5, "MSG", false},
               {-1, "MSG", false}};
  for (const Case &c : cases) {
    // Both streams are captured, so the test also proves that the other one stays empty. Levels
    // outside the named range, 5 and -1, print as MSG on stdout.
    CaptureStdout();
    CaptureStderr();
    emit(c.level, "", 0, "x\n");
    std::string out = GetCapturedStdout(), err = GetCapturedStderr();
    std::string line = std::string("[") + c.name + "][pelora] x\n";
    EXPECT_EQ(c.err ? err : out, line) << c.level;
    EXPECT_EQ(c.err ? out : err, "") << c.level;
  }
}

TEST_F(Log, EmptyTagPrintsNoTagField) {
  pelora_log_set_config(PELORA_LOG_CFG_TAG);
  EXPECT_EQ(printed(PELORA_LOG_INF, "", 0, "x\n"), "[INF][pelora] x\n");
  EXPECT_EQ(printed(PELORA_LOG_INF, nullptr, 0, "x\n"), "[INF][pelora] x\n");
  EXPECT_EQ(printed(PELORA_LOG_INF, "core", 0, "x\n"), "[INF][pelora][core] x\n");
}

TEST_F(Log, ThresholdAndNullFormatDropBeforeTheCallback) {
  pelora::testing::LogCapture log;
  pelora_log_set_level(PELORA_LOG_WRN);
  pelora_log_meta_t meta;
  EXPECT_EQ(pelora_log(pelora_log_meta_make(&meta, PELORA_LOG_INF, "", 0), "dropped\n"), 0);
  EXPECT_EQ(pelora_log(pelora_log_meta_make(&meta, PELORA_LOG_ERR, "", 0), nullptr), 0);
  EXPECT_EQ(pelora_log(pelora_log_meta_make(&meta, -1, "", 0), "below\n"), 0);
  // Only this call passes both checks; its result 7 is the length of "kept 3\n".
  EXPECT_EQ(pelora_log(pelora_log_meta_make(&meta, PELORA_LOG_WRN, "", 0), "kept %d\n", 3), 7);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text, "kept 3\n");
  EXPECT_EQ(pelora_log_get_level(), PELORA_LOG_WRN);
}

// The callback is a plain function with no user pointer, so what it sees has to be kept in
// globals.
int g_calls = 0;
pelora_log_meta_t g_seen;
int counting(const pelora_log_meta_t *meta, const char *fmt, va_list) {
  ++g_calls;
  g_seen = *meta;
  // A value that cannot be mistaken for the length of the one-character message, so the test can
  // tell that pelora_log hands on the callback's own result.
  return 99;
}

TEST_F(Log, CallbackReceivesACopyAndItsResultIsReturned) {
  pelora_log_callback_t old = nullptr;
  pelora_log_set_callback(counting, &old);
  EXPECT_EQ(old, pelora_log_default);
  pelora_log_meta_t meta;
  pelora_log_meta_make(&meta, PELORA_LOG_ERR, "mod", 12);
  EXPECT_EQ(pelora_log(&meta, "x"), 99);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_seen.level, PELORA_LOG_ERR);
  EXPECT_STREQ(g_seen.tag, "mod");
  EXPECT_EQ(g_seen.line, 12);

  pelora_log_set_callback(nullptr, &old);  // silences everything
  EXPECT_EQ(old, counting);
  EXPECT_EQ(pelora_log(&meta, "x"), 0);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(pelora_log_reset_callback(), pelora_log_default);
  // rfind with position 0 tests for a prefix only, because the default configuration prints a
  // changing date and time after the level.
  EXPECT_EQ(printed(PELORA_LOG_ERR, "", 0, "back\n").rfind("[ERR][", 0), 0u);  // console again
}

TEST_F(Log, MetaMakeCutsLongTagsAndClearsOldOnes) {
  pelora_log_meta_t meta;
  // Filling the struct with junk first shows that the call sets each field it is checked for.
  memset(&meta, 'z', sizeof meta);
  pelora_log_meta_make(&meta, 3, "a-tag-longer-than-fifteen", 77);
  EXPECT_EQ(meta.level, 3);
  // The tag keeps 15 characters and a terminator.
  EXPECT_STREQ(meta.tag, "a-tag-longer-th");
  EXPECT_EQ(meta.line, 77);
  pelora_log_meta_make(&meta, 1, "", 5);
  // Every byte is checked, not just the first, so no remains of the longer tag may stay behind the
  // terminator.
  for (char c : meta.tag) EXPECT_EQ(c, '\0');
}

TEST_F(Log, ConfigAccessors) {
  pelora_log_set_config(0x7f);
  EXPECT_EQ(pelora_log_get_config(), 0x7f);
  pelora_log_reset_config();
  EXPECT_EQ(pelora_log_get_config(), 27);
}

}  // namespace
