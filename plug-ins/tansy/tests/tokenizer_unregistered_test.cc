// A program that links the fennel archive plainly has no tokenizer classes: the facade's Init
// fails and the facade stays inert.
#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "tokenizer.h"
#include "tokens_test_support.h"

namespace {

TEST(TokenizerUnregisteredTest, InitFailsWithoutATokenizerClass) {
  Pelora::TANSY::Tokenizer tokenizer;
  EXPECT_FALSE(tokenizer.Init(tokens_test::kVocab, 0.66f));
  EXPECT_FALSE(tokenizer.Init(tokens_test::kVocab, 0.66f));
  EXPECT_EQ(tokenizer.GetClsId(), -1);
  EXPECT_EQ(tokenizer.GetPadId(), -1);
  EXPECT_EQ(tokenizer.GetSepId(), -1);
  EXPECT_TRUE(tokenizer.Encode("abc").empty());

  pelora::testing::LogCapture log;
  Pelora::TANSY::Tokenizer constructed(tokens_test::kVocab, 0.66f);
  EXPECT_TRUE(log.has(PELORA_LOG_WRN, "Tokenizer init fails, may vocab not found\n"));
  EXPECT_EQ(constructed.GetClsId(), -1);
}

}  // namespace
