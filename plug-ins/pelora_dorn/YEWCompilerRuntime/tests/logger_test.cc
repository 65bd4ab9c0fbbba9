// The runtime logger: record splitting at the 256-character buffer, value formats, sink choice,
// the time stamp under an injected clock and the default writer's colour bytes (child processes
// with standard error on a file).
#include "yew/common/logger.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>
#include "testing/read_file.h"

namespace {

using yew::common::LogMessage;

// The tag, file and text are copied into strings, so a record can still be compared after the
// message that produced it is gone.
struct Record {
  std::string tag;
  int32_t level;
  std::string file;
  int32_t line;
  std::string text;
};

class CaptureSink : public yew::common::LogSink {
 public:
  void write(const char *tag, int32_t level, const char *file, int32_t line, const char *text,
             uint64_t length) override {
    // The text must be terminated right after its length.
    EXPECT_EQ(text[length], '\0');
    // Building the string from the pointer and the length keeps what the logger counted, even if
    // the text held a zero byte.
    records.push_back({tag, level, file, line, std::string(text, length)});
  }
  std::vector<Record> records;
};

std::vector<std::string> texts(const CaptureSink &sink) {
  std::vector<std::string> out;
  for (const Record &r : sink.records) out.push_back(r.text);
  return out;
}

// Each row builds one message and lists the records the sink must receive. A full buffer goes out
// by itself and the rest goes out when the message ends, so an exact fit of 256 gives one record
// with no empty one after it, while a message with nothing in it still gives one empty record.
TEST(RuntimeLogger, RecordsSplitAtTheBufferAndValuesStayWhole) {
  const std::string x(600, 'x');
  struct Case {
    const char *name;
    std::function<void(LogMessage &)> build;
    std::vector<std::string> records;
  };
  // Text is cut at the buffer's end (600 = 256 + 256 + 88), but a number is kept whole by
  // reserving room for its type and not for its digits. An int32 needs 12 free characters: 12345
  // moves to a new record with 10 left, and even 7 moves with 11 left. A uint64 needs 21, so the
  // 20 digits of ULLONG_MAX move when exactly 20 are left.
  const Case cases[] = {
      {"600 characters", [&](LogMessage &m) { m << x.c_str(); },
       {x.substr(0, 256), x.substr(0, 256), x.substr(0, 88)}},
      {"256 characters, exact fit", [&](LogMessage &m) { m << x.substr(0, 256).c_str(); },
       {x.substr(0, 256)}},
      {"257 characters, one past", [&](LogMessage &m) { m << x.substr(0, 257).c_str(); },
       {x.substr(0, 256), "x"}},
      {"appends joined", [&](LogMessage &m) { m.append("ab", 2); m.append("cd", 2); },
       {"abcd"}},
      {"10 left, int32", [&](LogMessage &m) { m << x.substr(0, 246).c_str() << 12345; },
       {x.substr(0, 246), "12345"}},
      {"12 left, int32, exact fit",
       [&](LogMessage &m) { m << x.substr(0, 244).c_str() << INT_MIN; },
       {x.substr(0, 244) + "-2147483648"}},
      {"11 left, int32, one past", [&](LogMessage &m) { m << x.substr(0, 245).c_str() << 7; },
       {x.substr(0, 245), "7"}},
      {"1 left, char", [&](LogMessage &m) { m << x.substr(0, 255).c_str() << 'c'; },
       {x.substr(0, 255) + "c"}},
      {"0 left, char", [&](LogMessage &m) { m << x.substr(0, 256).c_str() << 'c'; },
       {x.substr(0, 256), "c"}},
      {"21 left, uint64", [&](LogMessage &m) { m << x.substr(0, 235).c_str() << ULLONG_MAX; },
       {x.substr(0, 235) + "18446744073709551615"}},
      {"20 left, uint64", [&](LogMessage &m) { m << x.substr(0, 236).c_str() << ULLONG_MAX; },
       {x.substr(0, 236), "18446744073709551615"}},
      {"null string", [](LogMessage &m) { m << static_cast<const char *>(nullptr); }, {"nil"}},
      {"nothing", [](LogMessage &) {}, {""}},
      {"explicit flush, then more", [](LogMessage &m) { m << "a"; m.flush(); m << "b"; },
       {"a", "b"}},
  };
  for (const Case &c : cases) {
    CaptureSink sink;
    {
      // The message lives in its own block because its last record reaches the sink only when it
      // is destroyed; comparing inside the block would miss that record.
      LogMessage m("[T]", 3, "f.cc", 9, &sink);
      c.build(m);
    }
    EXPECT_EQ(texts(sink), c.records) << c.name;
  }
}

TEST(RuntimeLogger, ValueFormats) {
  CaptureSink sink;
  int local = 0;
  {
    LogMessage m("[T]", 2, "f.cc", 1, &sink);
    // A plain char prints as a character but an unsigned char as a number, so 255 appears as
    // digits. Floating values keep six significant digits, and a null pointer prints as 0x0 where
    // a null string prints as nil.
    m << 'q' << ' ' << static_cast<unsigned char>(255) << ' ' << INT_MIN << ' ' << UINT_MAX
      << ' ' << LONG_MIN << ' ' << ULONG_MAX << ' ' << LLONG_MIN << ' ' << 0.5f << ' '
      << -1.17549435e-38f << ' ' << -2.2250738585072014e-308 << ' ' << 1e300 << ' '
      << static_cast<const void *>(nullptr);
  }
  EXPECT_EQ(texts(sink), std::vector<std::string>{
                             "q 255 -2147483648 4294967295 -9223372036854775808 "
                             "18446744073709551615 -9223372036854775808 0.5 -1.17549e-38 "
                             "-2.22507e-308 1e+300 0x0"});
  // The sink is used again, so the first record has to go or the comparison below would see two.
  sink.records.clear();
  { LogMessage("[T]", 2, "f.cc", 1, &sink) << static_cast<const void *>(&local); }
  char expected[32];
  // The expected form is lower-case hexadecimal without leading zeros. The cast to unsigned long
  // matches the %lx conversion.
  snprintf(expected, sizeof expected, "0x%lx", reinterpret_cast<unsigned long>(&local));
  EXPECT_EQ(texts(sink), std::vector<std::string>{expected});
}

TEST(RuntimeLogger, SinkChoiceAndTheLoggingStatement) {
  CaptureSink own, global;
  // setLogSink hands back the sink it replaces. It is kept so that the end of the test can
  // reinstall it, since the global one here is a local object that dies with the test.
  yew::common::LogSink *before = yew::common::setLogSink(&global);
  { LogMessage("[T]", 4, "a.cc", 5, &own) << "own"; }
  { LogMessage("[T]", 4, "a.cc", 6, nullptr) << "global"; }
  // A sink passed to the message wins over the global one, and a null sink falls back to the
  // global one, so each receives exactly one record.
  ASSERT_EQ(own.records.size(), 1u);
  ASSERT_EQ(global.records.size(), 1u);
  EXPECT_EQ(global.records[0].text, "global");
  EXPECT_EQ(global.records[0].line, 6);

  // Below minLogLevel the operands are not even evaluated.
  int evaluated = 0;
  auto count = [&] { return ++evaluated; };
  YEW_LOG(1, &own) << count();
  EXPECT_EQ(evaluated, 0);
  EXPECT_EQ(own.records.size(), 1u);
  // This must stay directly above the logging statement: the expected number is that of the next
  // line, and a line put between them would break the check on r.line.
  const int line = __LINE__ + 1;
  YEW_LOG(3, nullptr) << "n=" << count();
  EXPECT_EQ(evaluated, 1);
  ASSERT_EQ(global.records.size(), 2u);
  const Record &r = global.records[1];
  EXPECT_EQ(r.tag, "[YEW3Runtime]");
  EXPECT_EQ(r.level, 3);
  EXPECT_EQ(r.file, "logger_test.cc");
  EXPECT_EQ(r.line, line);
  EXPECT_EQ(r.text, "n=1");
  // The return value proves that the global sink was still installed up to here.
  EXPECT_EQ(yew::common::setLogSink(before), &global);
}

TEST(RuntimeLogger, FileNamesLettersAndColours) {
  EXPECT_STREQ(yew::common::logFileName("src/yew/common/a.cc"), "a.cc");
  EXPECT_STREQ(yew::common::logFileName("C:\\src\\b.cc"), "b.cc");
  EXPECT_STREQ(yew::common::logFileName("mixed\\x/c.cc"), "c.cc");
  EXPECT_STREQ(yew::common::logFileName("plain.cc"), "plain.cc");
  // Levels 0 to 5 have their own letter; numbers outside that range, negative ones included, give
  // U.
  const std::pair<int32_t, const char *> letters[] = {
      {0, "D"}, {1, "V"}, {2, "I"}, {3, "W"}, {4, "E"}, {5, "F"}, {6, "U"}, {7, "U"}, {-1, "U"}};
  for (const auto &l : letters) EXPECT_STREQ(yew::common::levelLetter(l.first), l.second);

  // Levels outside the known range take the colour of level 0, as the rows for 7 and -1 show.
  const std::pair<int32_t, const char *> colours[] = {
      {0, "\x1b[0;94m"}, {1, "\x1b[0;36m"}, {2, "\x1b[0;92m"}, {3, "\x1b[0;93m"},
      {4, "\x1b[0;91m"}, {5, "\x1b[0;35m"}, {7, "\x1b[0;94m"}, {-1, "\x1b[0;94m"}};
  for (const auto &c : colours) {
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    yew::common::writeAnsiColor(f, c.first);
    yew::common::resetAnsiColor(f);
    // The position after the last write is the number of bytes written, so it has to be read
    // before the rewind sets it back to zero.
    const long size = ftell(f);
    rewind(f);
    std::string bytes(static_cast<size_t>(size), '\0');
    ASSERT_EQ(fread(&bytes[0], 1, bytes.size(), f), bytes.size());
    fclose(f);
    EXPECT_EQ(bytes, std::string(c.second) + "\x1b[0m") << c.first;
  }
}

// The time that fixedClock returns, in milliseconds since 1970 UTC. It is a global because the
// clock is installed as a plain function, which can't carry a value of its own.
int64_t g_now = 0;
int64_t fixedClock() { return g_now; }

TEST(RuntimeLogger, TimeStampIsEightHoursAheadOfUtc) {
  // The first row is 20:30 UTC on 28 February; eight hours more is 04:30 on the 29th, so the date
  // must carry into a leap day.
  const std::pair<int64_t, const char *> cases[] = {
      {1709152200123, "2024-02-29 04:30:00.123"},  // 2024-02-28 20:30:00.123 UTC
      {1704038400000, "2024-01-01 00:00:00.000"},  // 2023-12-31 16:00 UTC: the year carries
      {1704038399999, "2023-12-31 23:59:59.999"},  // one millisecond before
      {0, "1970-01-01 08:00:00.000"},
  };
  yew::common::LogClock before = yew::common::setLogClock(fixedClock);
  for (const auto &c : cases) {
    g_now = c.first;
    char buffer[80];
    // The result is the length without the terminator: 10 for the date, 1 for the space and 12 for
    // the time with milliseconds.
    EXPECT_EQ(yew::common::formatLogTime(buffer), 23);
    EXPECT_STREQ(buffer, c.second);
  }
  yew::common::setLogClock(before);
}

// Runs one default-writer record in a child whose standard error is a file; returns the file.
std::string childRecord(int32_t mode, const char *term, int32_t level, pid_t *child) {
  // mkstemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char path[] = "/tmp/yew_logger_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "no temporary file";
  // Text still buffered here would be copied into the child by fork and could then end up in the
  // file as well.
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 2);
    if (term)
      setenv("TERM", term, 1);
    else
      unsetenv("TERM");
    // The clock, the colour mode and TERM are changed in the child's own memory, so the parent has
    // nothing to restore.
    g_now = 1709152200123;
    yew::common::setLogClock(fixedClock);
    yew::common::setLogColorMode(mode);
    yew::common::writeLogRecord("[YEW3Runtime]", level, "k.cc", 42, "text\x1b!", 6);
    // _exit does not flush stdio buffers, so without this a buffered record could be lost. It also
    // keeps the child from running the parent's exit handlers.
    fflush(stderr);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(fd);
  std::string bytes = pelora_testing::readFile(path);
  unlink(path);
  *child = pid;
  // A child that crashes or exits with another status yields a text that can't equal an expected
  // record, so the caller's comparison fails.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? bytes : "child failed";
}

TEST(RuntimeLogger, DefaultWriterColourOnAFile) {
  struct Case {
    int32_t mode;
    const char *term;
    int32_t level;
    const char *colour;  // null: no colour bytes
  };
  // Mode 1 colours only when TERM is set, and an empty value counts as set. Mode 2 colours even
  // without TERM, while 0 and the unknown mode 9 never do.
  const Case cases[] = {
      {1, nullptr, 3, nullptr}, {1, "xterm", 3, "\x1b[0;93m"}, {1, "", 4, "\x1b[0;91m"},
      {0, "xterm", 3, nullptr}, {2, nullptr, 7, "\x1b[0;94m"}, {9, "xterm", 3, nullptr},
  };
  for (const Case &c : cases) {
    pid_t pid = 0;
    const std::string bytes = childRecord(c.mode, c.term, c.level, &pid);
    // The forked child has a single thread, whose number on Linux equals its process number, so
    // the pid is expected after "<t".
    const std::string prefix = std::string("[YEW3Runtime] ") + yew::common::levelLetter(c.level) +
                               " [2024-02-29 04:30:00.123 k.cc:42]<t" + std::to_string(pid) + ">";
    // The colour covers the prefix only: the reset comes before the text. The escape byte inside
    // the text must pass through unchanged.
    const std::string expected = c.colour ? c.colour + prefix + "\x1b[0m" + "text\x1b!\n"
                                          : prefix + "text\x1b!\n";
    EXPECT_EQ(bytes, expected) << "mode " << c.mode << " TERM " << (c.term ? c.term : "unset");
  }
}

}  // namespace
