// Token windows: the worked examples, refused parameters, and the properties that the windowed
// forward relies on over random lengths, steps and token counts.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "token_windowizer.h"

namespace {

using Pelora::TANSY::Token;
using Pelora::TANSY::TokenWindowizer;
using Pelora::TANSY::WindowRecord;
using pelora::testing::LogCapture;

// Real ids in these tests start at 1000, so a negative pad can't be mistaken for a token, and a
// block that was merely zeroed fails too.
constexpr int32_t kPad = -7;

// Token k has id 1000 + k, so every id tells where it came from.
std::vector<Token> Tokens(size_t n) {
  std::vector<Token> tokens;
  for (size_t k = 0; k < n; ++k) {
    tokens.push_back(Token{0, static_cast<int32_t>(k), static_cast<int32_t>(1000 + k)});
  }
  return tokens;
}

// Prints start, end, keep_begin and keep_end for each window in order. Both ranges are half-open:
// {0,510,0,383} holds tokens 0 to 509 and keeps 0 to 382.
std::string Show(const std::vector<WindowRecord> &windows) {
  std::string out;
  for (const WindowRecord &w : windows) {
    out += "{" + std::to_string(w.start) + "," + std::to_string(w.end) + "," +
           std::to_string(w.keep_begin) + "," + std::to_string(w.keep_end) + "}";
  }
  return out;
}

// What every windowing must hold: one block of L ids per window with only the last padded,
// window tokens that are the windows' spans, and keep ranges inside their windows.
void CheckLayout(const TokenWindowizer &w, const std::vector<Token> &tokens,
                 const std::vector<int32_t> &ids, unsigned length) {
  // The ASSERT macros return from this helper only, so after a failure the calling test runs on.
  const std::vector<WindowRecord> &windows = w.GetWindows();
  ASSERT_EQ(ids.size(), windows.size() * length);
  // The padding never fills a whole block. Without tokens there is no window at all, so both the
  // id count and the pad count are 0.
  ASSERT_LT(w.GetPadCount(), length);
  // One counter runs through window_tokens and ids together. Because it never skips between
  // windows, a pad anywhere but after the last token shifts the ids and fails the comparison.
  size_t at = 0;
  for (const WindowRecord &r : windows) {
    ASSERT_LE(r.start, r.keep_begin);
    ASSERT_LE(r.keep_begin, r.keep_end);
    ASSERT_LE(r.keep_end, r.end);
    for (int32_t k = r.start; k < r.end; ++k, ++at) {
      ASSERT_EQ(w.window_tokens[at].pos, k);
      ASSERT_EQ(ids[at], tokens[static_cast<size_t>(k)].id);
    }
  }
  ASSERT_EQ(at, w.window_tokens.size());
  ASSERT_EQ(ids.size() - at, w.GetPadCount());
  for (; at < ids.size(); ++at) ASSERT_EQ(ids[at], kPad);
}

TEST(TokenWindowizerTest, WorkedExamples) {
  struct Row {
    unsigned length, step;
    size_t n;
    std::string windows;
    size_t window_tokens;
    unsigned pad_count;
  };
  // In the first row neighbouring windows share 254 tokens and the cut falls in the middle: 383 is
  // 127 before the first window's end at 510 and 127 after the second one's start at 256. The
  // windows hold 510 + 510 + 488 = 1508 tokens, and three blocks of 510 make 1530 ids, hence 22
  // pads.
  const Row rows[] = {
      {510, 256, 1000, "{0,510,0,383}{256,766,383,639}{512,1000,639,1000}", 1508, 22},
      {510, 256, 300, "{0,300,0,300}", 300, 210},
      {510, 256, 510, "{0,510,0,510}", 510, 0},                     // exact fit
      {510, 256, 511, "{0,510,0,383}{256,511,383,511}", 765, 255},  // one past
      {510, 256, 0, "", 0, 0},
      {4, 4, 9, "{0,4,0,4}{4,8,4,8}{8,9,8,9}", 9, 3},  // step = length: no overlap
      {1, 1, 3, "{0,1,0,0}{1,2,1,1}{2,3,2,3}", 3, 0},  // odd: nothing kept before the last
      // An odd step leaves one token between keep ranges: 4, 7, 10, 13 and 16.
      {6, 3, 20,
       "{0,6,0,4}{3,9,5,7}{6,12,8,10}{9,15,11,13}{12,18,14,16}{15,20,17,20}", 35, 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.length) + "/" + std::to_string(r.step) + " n=" +
                 std::to_string(r.n));
    TokenWindowizer w(r.length, r.step);
    const std::vector<Token> tokens = Tokens(r.n);
    const std::vector<int32_t> &ids = w.Windowize(tokens, kPad);
    EXPECT_EQ(Show(w.GetWindows()), r.windows);
    EXPECT_EQ(w.window_tokens.size(), r.window_tokens);
    EXPECT_EQ(w.GetPadCount(), r.pad_count);
    // The result is a reference to the member, not a copy, so the next Windowize or Reset changes
    // what the caller holds.
    EXPECT_EQ(&ids, &w.ids);
    CheckLayout(w, tokens, ids, r.length);
  }
}

TEST(TokenWindowizerTest, RefusedParametersGiveNoWindows) {
  struct Row {
    unsigned length, step;
    std::string message;
  };
  // With size 0 and step 1 the message about the bigger step is expected, so that comparison comes
  // before the one against 0. Size 0 with step 0 passes it and gets the other message.
  const Row rows[] = {
      {5, 6, "window step 6 is bigger than window size 5\n"},  // one past
      {0, 1, "window step 1 is bigger than window size 0\n"},
      {0, 0, "window size 0 and step 0 must both be above 0\n"},
      {5, 0, "window size 5 and step 0 must both be above 0\n"},
  };
  for (const Row &r : rows) {
    LogCapture log;
    TokenWindowizer w(r.length, r.step);
    EXPECT_TRUE(log.has(PELORA_LOG_ERR, r.message)) << r.message;
    EXPECT_EQ(log.lines().at(0).tag, "");
    const std::vector<Token> tokens = Tokens(20);
    EXPECT_TRUE(w.Windowize(tokens, kPad).empty()) << r.message;
    EXPECT_TRUE(w.GetWindows().empty());
    EXPECT_TRUE(w.window_tokens.empty());
    EXPECT_EQ(w.GetPadCount(), 0u);
  }
  // The fields are public: a step set to 0 afterwards must not loop for ever.
  TokenWindowizer changed(4, 2);
  // The constructor accepted 4 and 2, so Windowize has to look at the fields again itself.
  changed.step = 0;
  EXPECT_TRUE(changed.Windowize(Tokens(20), kPad).empty());
  LogCapture log;
  TokenWindowizer exact(5, 5);  // exact fit
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(exact.Windowize(Tokens(20), kPad).size(), 20u);
}

TEST(TokenWindowizerTest, EachCallReplacesTheLastAndResetEmpties) {
  TokenWindowizer w(4, 2);
  LogCapture log;
  pelora_log_set_level(PELORA_LOG_DBG);
  w.Windowize(Tokens(9), kPad);
  EXPECT_TRUE(log.has(PELORA_LOG_DBG, "before windowize, origin tokens size: 9\n"));
  // Windows start at 0, 2, 4 and 6; the last holds tokens 6 to 8, so one of the 16 ids is a pad.
  EXPECT_EQ(w.GetPadCount(), 1u);
  const std::vector<Token> three = Tokens(3);
  // The ids must shrink from 16 to 4 here. The pad count is 1 after both calls and could not show
  // a leftover by itself.
  CheckLayout(w, three, w.Windowize(three, kPad), 4);
  EXPECT_EQ(Show(w.GetWindows()), "{0,3,0,3}");
  EXPECT_EQ(w.GetPadCount(), 1u);
  w.Reset();
  EXPECT_TRUE(w.GetWindows().empty());
  EXPECT_TRUE(w.window_tokens.empty());
  EXPECT_TRUE(w.ids.empty());
}

TEST(TokenWindowizerTest, EvenStepsPartitionTheTokensIntoKeepRanges) {
  std::mt19937 random(29);
  for (int round = 0; round < 400; ++round) {
    const unsigned length = std::uniform_int_distribution<unsigned>(2, 600)(random);
    // Doubling a draw from 1 to length / 2 gives an even step between 2 and length, never a
    // refused one. Length starts at 2 so that the draw's range isn't empty. Odd steps are left out
    // because they leave gaps between keep ranges, as the 6/3 row above shows.
    const unsigned step = 2 * std::uniform_int_distribution<unsigned>(1, length / 2)(random);
    const size_t n = std::uniform_int_distribution<size_t>(0, 3000)(random);
    SCOPED_TRACE(std::to_string(length) + "/" + std::to_string(step) + " n=" + std::to_string(n));
    TokenWindowizer w(length, step);
    const std::vector<Token> tokens = Tokens(n);
    const std::vector<int32_t> &ids = w.Windowize(tokens, kPad);
    ASSERT_EQ(ids.size() % length, 0u);
    CheckLayout(w, tokens, ids, length);
    // Each keep range must start where the one before ended and the last must end at n, so every
    // token is kept exactly once. With n = 0 the loop doesn't run and 0 equals 0.
    int32_t covered = 0;
    for (const WindowRecord &r : w.GetWindows()) {
      ASSERT_EQ(r.keep_begin, covered);
      covered = r.keep_end;
    }
    ASSERT_EQ(covered, static_cast<int32_t>(n));
  }
}

}  // namespace
