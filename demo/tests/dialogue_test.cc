// The dialogue's input reading, request and time line, without the kit running.
#include "dialogue.h"

#include <gtest/gtest.h>

#include <sstream>

namespace wordguard_demo {
namespace {

using Lines = std::vector<std::string>;

TEST(Dialogue, ReadsLinesUpToTheFirstEmptyOne) {
  struct Row {
    const char *name;
    std::string input;
    Lines lines;
  };
  // The lone CR rows turn on whether getline stopped at an LF: for "\r" it runs into the end of
  // input, eof() is set and the CR stays as the line's only byte, while "\r\n" leaves eof() unset,
  // loses the CR and ends the reading as an empty line.
  const Row rows[] = {
      {"no input", "", {}},
      {"empty line at once", "\nx\n", {}},
      {"stops at the empty line", "a\nb\n\nc\n", {"a", "b"}},
      {"last line without a break", "a\nb", {"a", "b"}},
      {"CR LF ends a line", "a\r\nb\r\n\r\nc\r\n", {"a", "b"}},
      {"CR LF at once", "\r\nx\r\n", {}},
      {"CR inside a line stays", "a\rb\r\n", {"a\rb"}},
      {"last line without a break after CR LF", "a\r\nb", {"a", "b"}},
      {"lone CR at the end of input", "\r", {"\r"}},
      {"CR that ends the input", "ab\r", {"ab\r"}},
      {"CR after the last LF", "x\n\r", {"x", "\r"}},
      {"bytes as typed", "\xe5\x8a\xa0\xff\n", {"\xe5\x8a\xa0\xff"}},
  };
  for (const Row &row : rows) {
    std::istringstream in(row.input);
    EXPECT_EQ(read_lines(in), row.lines) << row.name;
  }
}

TEST(Dialogue, RequestHoldsEveryLineWithItsIndex) {
  EXPECT_EQ(build_request({}).Print(false), R"({"id":0,"targets":[]})");
  // Comparing the compact text also pins the member order, content before content_id.
  EXPECT_EQ(build_request({"a", "\xe4\xb8\xad"}).Print(false),
            "{\"id\":0,\"targets\":[{\"content\":\"a\",\"content_id\":0},"
            "{\"content\":\"\xe4\xb8\xad\",\"content_id\":1}]}");
}

TEST(Dialogue, TimeLineUsesTheStreamDefaultFormat) {
  // 12.3456 has exactly six significant digits and prints unchanged; 1234567.8 needs more, so the
  // default format rounds it and switches to exponent form.
  EXPECT_EQ(time_line("process", 12.3456), "process time is 12.3456 ms");
  EXPECT_EQ(time_line("process", 1234567.8), "process time is 1.23457e+06 ms");
  EXPECT_EQ(time_line("process", 0.0), "process time is 0 ms");
}

TEST(Dialogue, StopwatchCountsWallClockMilliseconds) {
  const double a = wall_clock_ms();
  const double b = wall_clock_ms();
  // Equality is allowed because both readings can fall within the same microsecond.
  EXPECT_GE(b, a);
  // Milliseconds since the epoch: past 2020 and with a microsecond fraction available.
  EXPECT_GT(a, 1.5e12);
}

}  // namespace
}  // namespace wordguard_demo
