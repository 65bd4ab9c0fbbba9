// The kernels' stream logger: buffering, sink choice, level letters and the line format.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "yew_common/log_message.h"

namespace {

using yew::common::LogMessage;

struct Piece {
  std::string tag, text;
  int level, line;
};
// Filled by the two sinks below and shared by the tests in this file, so a test that counts pieces
// has to clear them first.
std::vector<Piece> g_record_pieces, g_global_pieces;

// The text comes as a pointer and a count, so exactly n characters are copied; the stored piece
// then stays readable after the logger's buffer is gone.
void recordSink(const char *tag, int level, const char *, int line, const char *text, size_t n) {
  g_record_pieces.push_back({tag, std::string(text, n), level, line});
}
void globalSink(const char *tag, int level, const char *, int line, const char *text, size_t n) {
  g_global_pieces.push_back({tag, std::string(text, n), level, line});
}

TEST(LogMessage, FlushesEachFullBufferAndTheRestAtTheEnd) {
  g_record_pieces.clear();
  const std::string text(600, 'x');
  {
    LogMessage m("[YEW3Core]", 4, "equalizehist.cpp", 12, recordSink);
    m.append(text.data(), 256);  // exactly full: passed on at once
    ASSERT_EQ(g_record_pieces.size(), 1u);
    // 344 = 256 + 88: one more full buffer goes out, and the last 88 characters follow only when m
    // is destroyed at the closing brace. That is why the three pieces are counted after the block.
    m.append(text.data(), 344);
  }
  ASSERT_EQ(g_record_pieces.size(), 3u);
  EXPECT_EQ(g_record_pieces[1].text.size(), 256u);
  EXPECT_EQ(g_record_pieces[2].text.size(), 88u);
  EXPECT_EQ(g_record_pieces[0].tag, "[YEW3Core]");
  EXPECT_EQ(g_record_pieces[0].level, 4);
  EXPECT_EQ(g_record_pieces[0].line, 12);
}

TEST(LogMessage, RecordSinkThenProcessSinkThenStandardError) {
  g_record_pieces.clear();
  g_global_pieces.clear();
  yew::common::setLogSink(globalSink);
  {
    // This record brings its own sink, which must win over the process-wide one; the next record
    // names none and must fall back to globalSink.
    LogMessage own("t", 2, "f.cc", 1, recordSink);
    own.append("a", 1);
    LogMessage shared("t", 2, "f.cc", 2);
    shared.append("b", 1);
  }
  // Without this reset the last record below would go to globalSink, and nothing would be captured
  // from standard error.
  yew::common::setLogSink(nullptr);
  ASSERT_EQ(g_record_pieces.size(), 1u);
  ASSERT_EQ(g_global_pieces.size(), 1u);
  EXPECT_EQ(g_global_pieces[0].text, "b");

  ::testing::internal::CaptureStderr();
  {
    LogMessage m("[YEW3Core]", 4, "box.cpp", 33);
    m.append("Buffer pointer is NULL!", 23);
  }
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_search(
      out, std::regex(R"(\[YEW3Core\] E \[[0-9: .-]+ box\.cpp:33\]<t[0-9]+>Buffer pointer is NULL!)")))
      << out;
  EXPECT_EQ(out.back(), '\n');
}

TEST(LogMessage, LevelLettersAndMinimumLevel) {
  const char *letters[] = {"D", "V", "I", "W", "E", "F", "U", "U"};
  // 6 and -1 lie just outside the named levels 0 to 5, one on each side, and both must give "U".
  const int levels[] = {0, 1, 2, 3, 4, 5, 6, -1};
  for (int i = 0; i < 8; ++i) EXPECT_STREQ(yew::common::logLevelLetter(levels[i]), letters[i]);
  EXPECT_EQ(yew::common::logMinLevel(), 2);
}

}  // namespace
