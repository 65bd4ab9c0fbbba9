// Built without a reference to fennel::BertTokenizer: its registration must reach the registry
// through the static library alone.
#include <gtest/gtest.h>

#include <memory>

#include "fennel/text_tokenizer.h"

namespace {

// Counts factory calls across this file's tests; with the null result it shows whether a lookup
// reached FakeFactory.
int fake_calls = 0;
fennel::TextTokenizer *FakeFactory() {
  ++fake_calls;
  return nullptr;
}

TEST(TextTokenizerRegistry, BertTokenizerRegisteredByName) {
  std::unique_ptr<fennel::TextTokenizer> tokenizer(
      fennel::CreateTextTokenizer("fennel::BertTokenizer"));
  ASSERT_NE(tokenizer, nullptr);
  EXPECT_EQ(tokenizer->GetVocabSize(), 0u);
  ASSERT_TRUE(tokenizer->LoadVocab("[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK]\nhi\n"));
  // hi is the sixth vocabulary line, id 5, and Hi is lower-cased to it.
  EXPECT_EQ(tokenizer->Encode("Hi hi"), (std::vector<int32_t>{5, 5}));
  // Each call makes a new object.
  std::unique_ptr<fennel::TextTokenizer> second(fennel::CreateTextTokenizer("fennel::BertTokenizer"));
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second.get(), tokenizer.get());
  EXPECT_EQ(second->GetVocabSize(), 0u);
}

TEST(TextTokenizerRegistry, FirstRegistrationWins) {
  // A taken name is refused and keeps its factory, so creation still yields the real tokenizer and
  // the fake is not called. Registering alone does not call the factory either: the single call
  // counted at the end comes from CreateTextTokenizer.
  EXPECT_FALSE(fennel::RegisterTextTokenizer("fennel::BertTokenizer", &FakeFactory));
  std::unique_ptr<fennel::TextTokenizer> tokenizer(
      fennel::CreateTextTokenizer("fennel::BertTokenizer"));
  EXPECT_NE(tokenizer, nullptr);
  EXPECT_EQ(fake_calls, 0);

  EXPECT_TRUE(fennel::RegisterTextTokenizer("test::Fake", &FakeFactory));
  EXPECT_FALSE(fennel::RegisterTextTokenizer("test::Fake", &FakeFactory));
  EXPECT_EQ(fennel::CreateTextTokenizer("test::Fake"), nullptr);
  EXPECT_EQ(fake_calls, 1);
}

TEST(TextTokenizerRegistry, UnknownNamesAndNullFactory) {
  // Lookup is by the exact string: a missing namespace, other case or a trailing space finds
  // nothing.
  for (const char *name : {"", "BertTokenizer", "fennel::berttokenizer", "fennel::BertTokenizer "}) {
    EXPECT_EQ(fennel::CreateTextTokenizer(name), nullptr) << '"' << name << '"';
  }
  EXPECT_FALSE(fennel::RegisterTextTokenizer("test::Null", nullptr));
  EXPECT_EQ(fennel::CreateTextTokenizer("test::Null"), nullptr);
}

}  // namespace
