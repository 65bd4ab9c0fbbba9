// UTF-8 / UTF-16 conversion: well-formedness, the caller's buffer and our own, exact input
// bounds, and agreement with Python's strict codecs over random inputs.
#include "pelora/pelora_utf.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Units = std::vector<uint16_t>;
using Bytes = std::string;

// The input in a heap block of exactly its size, so that a read past it is caught by the
// address sanitizer.
template <typename T>
std::unique_ptr<T[]> exact_copy(const T *data, size_t n) {
  // For n = 0 this is still a valid, non-null block with no readable element. The copy below is
  // skipped then, because an empty vector may hand out a null data pointer, which memcpy does not
  // accept.
  std::unique_ptr<T[]> copy(new T[n]);
  if (n) memcpy(copy.get(), data, n * sizeof(T));
  return copy;
}

// How the output buffer is offered.
// kInput: as many elements as the input has, which a UTF-8 input never outgrows as UTF-16.
enum class Dst { kNone, kEnough, kEmpty, kShort, kInput };
const Dst kAllDst[] = {Dst::kNone, Dst::kEnough, Dst::kEmpty, Dst::kShort, Dst::kInput};

const char *name(Dst d) {
  switch (d) {
    case Dst::kNone: return "no buffer";
    case Dst::kEnough: return "large enough";
    case Dst::kEmpty: return "capacity 0";
    case Dst::kShort: return "one short";
    case Dst::kInput:
      return "the input's length";
  }
  return "";
}

// Runs one conversion with every kind of output buffer; expected is nullptr for a failure.
template <typename In, typename Out, typename Expected>
void check_all(const In *input, size_t n, const Expected *expected,
               Out *(*convert)(const In *, size_t, Out *, size_t *)) {
  // Stays 0 for an expected failure, so expected is not dereferenced on that path.
  const size_t expected_n = expected ? expected->size() : 0;
  auto src = exact_copy(input, n);
  for (Dst d : kAllDst) {
    SCOPED_TRACE(name(d));
    size_t capacity = 0;
    // Exactly the expected length, so this kind also tests the boundary where the output just
    // fits. An input that must fail is offered 64 elements, so the refusal comes with room
    // available.
    if (d == Dst::kEnough) capacity = expected ? expected_n : 64;
    // An empty expected output cannot be one short; the capacity is 0 then and the output still
    // fits.
    if (d == Dst::kShort) capacity = expected_n > 0 ? expected_n - 1 : 0;
    // Towards UTF-8 this can be too small: the single unit 0x20AC needs three bytes, so a capacity
    // of 1 makes the converter allocate.
    if (d == Dst::kInput) capacity = n;
    std::unique_ptr<Out[]> buffer(new Out[capacity]);  // exactly the capacity claimed
    Out *dst = d == Dst::kNone ? nullptr : buffer.get();
    // In and out parameter: the capacity goes in, the number of elements produced comes back.
    size_t count = capacity;
    Out *result = convert(src.get(), n, dst, &count);
    // For a rejected input only the null result is checked, not what is left in count. Nothing was
    // returned, so there is nothing to free.
    if (!expected) {
      EXPECT_EQ(result, nullptr);
      continue;
    }
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(count, expected_n);
    EXPECT_EQ(std::vector<Out>(result, result + count),
              std::vector<Out>(expected->begin(), expected->end()));
    // The caller's buffer must be used whenever the output fits, even at capacity 0 with empty
    // output: 0 <= 0 holds, and the zero-length buffer has a non-null address to compare with.
    // Without a buffer dst is null, so a valid result can never equal it.
    const bool fits = d != Dst::kNone && expected_n <= capacity;
    EXPECT_EQ(result == dst, fits);
    // A result other than dst was allocated by the converter with malloc and belongs to the
    // caller. dst itself belongs to buffer, which releases it with delete[].
    if (result != dst) free(result);
  }
}

// A null out means that the input must be rejected. The trace prints the input with any failure
// reported inside check_all.
void check_u8(const Bytes &in, const Units *out) {
  SCOPED_TRACE(testing::PrintToString(in));
  check_all(in.data(), in.size(), out, pelora_u8_to_wstring);
}

void check_u16(const Units &in, const Bytes *out) {
  SCOPED_TRACE(testing::PrintToString(in));
  check_all(in.data(), in.size(), out, pelora_wsting_to_u8);
}

// Accepted cases sit at the edges of each sequence length (0x80, 0x7FF, 0x800, 0xFFFF, 0x10FFFF)
// and of the surrogate gap (0xD7FF, 0xE000). A pair worked through: U+1F600 - 0x10000 = 0xF600;
// its upper ten bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
TEST(Utf, Utf8ToUtf16Table) {
  struct Case {
    Bytes in;
    bool ok;
    Units out;
  };
  const std::vector<Case> cases = {
      {"", true, {}},
      {"A", true, {0x41}},
      {Bytes("A\0", 2), true, {0x41, 0}},  // a counted terminator is converted like the rest
      {"\xC2\x80", true, {0x80}},
      {"\xDF\xBF", true, {0x7FF}},
      {"\xE0\xA0\x80", true, {0x800}},
      {"\xE2\x82\xAC", true, {0x20AC}},
      {"\xE4\xB8\x80\xE9\xBE\xA5", true, {0x4E00, 0x9FA5}},
      {"\xED\x9F\xBF", true, {0xD7FF}},
      {"\xEE\x80\x80", true, {0xE000}},
      {"\xEF\xBF\xBF", true, {0xFFFF}},
      {"\xF0\x90\x80\x80", true, {0xD800, 0xDC00}},
      {"\xF0\x9F\x98\x80", true, {0xD83D, 0xDE00}},
      {"\xF4\x8F\xBF\xBF", true, {0xDBFF, 0xDFFF}},  // U+10FFFF
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", true, {0x61, 0xE9, 0x20AC, 0xD83D, 0xDE00, 0x7A}},
      // overlong forms
      {"\xC0\x80", false, {}},
      {"\xC1\xBF", false, {}},
      {"\xE0\x80\x80", false, {}},
      {"\xE0\x9F\xBF", false, {}},
      {"\xF0\x80\x80\x80", false, {}},
      {"\xF0\x8F\xBF\xBF", false, {}},
      // surrogates and values above U+10FFFF
      {"\xED\xA0\x80", false, {}},
      {"\xED\xBF\xBF", false, {}},
      {"\xED\xA0\xBD\xED\xB8\x80", false, {}},
      {"\xF4\x90\x80\x80", false, {}},
      {"\xF5\x80\x80\x80", false, {}},
      {"\xF8\x88\x80\x80\x80", false, {}},
      {"\xFE", false, {}},
      {"\xFF", false, {}},
      // stray continuation bytes and bad continuations
      {"\x80", false, {}},
      {"a\xBF", false, {}},
      {"\xC2\x41", false, {}},
      {"\xE2\x28\xA1", false, {}},
      {"\xE4\xB8\x41", false, {}},
      {"\xF0\x9F\x41\x80", false, {}},
      // cut short by the end of the input
      {"\xC2", false, {}},
      {"\xE2\x82", false, {}},
      {"\xF0\x9F\x98", false, {}},
      {"abc\xE2", false, {}},
  };
  // ok is a separate flag because an empty out is also the right answer for empty input.
  for (const Case &c : cases) check_u8(c.in, c.ok ? &c.out : nullptr);
}

// The reverse direction. Rejected are a low half without a high one before it, and a high half
// followed by the end, by an ordinary unit or by another high half; in D83D D83D DE00 the valid
// pair at the end does not rescue the first unit.
TEST(Utf, Utf16ToUtf8Table) {
  struct Case {
    Units in;
    bool ok;
    Bytes out;
  };
  const std::vector<Case> cases = {
      {{}, true, ""},
      {{0x41}, true, "A"},
      {{0x41, 0x42, 0}, true, Bytes("AB\0", 3)},  // ready to use as a C string
      {{0x80}, true, "\xC2\x80"},
      {{0x7FF}, true, "\xDF\xBF"},
      {{0x800}, true, "\xE0\xA0\x80"},
      {{0x20AC}, true, "\xE2\x82\xAC"},
      {{0xD7FF}, true, "\xED\x9F\xBF"},
      {{0xE000}, true, "\xEE\x80\x80"},
      {{0xFFFF}, true, "\xEF\xBF\xBF"},
      {{0xD800, 0xDC00}, true, "\xF0\x90\x80\x80"},
      {{0xD83D, 0xDE00}, true, "\xF0\x9F\x98\x80"},
      {{0xDBFF, 0xDFFF}, true, "\xF4\x8F\xBF\xBF"},
      {{0xDE00}, false, ""},
      {{0xD83D}, false, ""},
      {{0x41, 0xD83D}, false, ""},
      {{0xD83D, 0x41}, false, ""},
      {{0xD83D, 0xD83D, 0xDE00}, false, ""},
      {{0x41, 0xDC00, 0x41}, false, ""},
      {{0xD83D, 0xDE00, 0xDE00}, false, ""},
  };
  for (const Case &c : cases) check_u16(c.in, c.ok ? &c.out : nullptr);
}

TEST(Utf, GrowthLeavesTheCallersBufferAsItWasBeforeTheUnitsThatDidNotFit) {
  // The pair does not fit one unit: the caller's buffer keeps what it had.
  uint16_t one[1] = {0x7777};
  size_t count = 1;
  uint16_t *out = pelora_u8_to_wstring("\xF0\x9F\x98\x80", 4, one, &count);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(out, one);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(Units(out, out + 2), (Units{0xD83D, 0xDE00}));
  // A pair is written whole or not at all; a lone 0xD83D here would mean half of it had been
  // stored.
  EXPECT_EQ(one[0], 0x7777);
  free(out);

  // What fitted stays in the caller's buffer and is carried over.
  count = 1;
  // count was put back to 1 because the previous call left 2 in it, which would claim more room
  // than one has.
  out = pelora_u8_to_wstring("A\xF0\x9F\x98\x80", 5, one, &count);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(Units(out, out + 3), (Units{0x41, 0xD83D, 0xDE00}));
  EXPECT_EQ(one[0], 0x41);
  free(out);

  // UTF-8 side: the second three-byte character does not fit three bytes.
  char three[3] = {'x', 'x', 'x'};
  const uint16_t euros[] = {0x20AC, 0x20AC};
  size_t length = 3;
  char *bytes = pelora_wsting_to_u8(euros, 2, three, &length);
  ASSERT_NE(bytes, nullptr);
  EXPECT_NE(bytes, three);
  // Three bytes fill the buffer exactly, so the first character is written in place and the second
  // forces the move to a new block.
  EXPECT_EQ(Bytes(bytes, length), "\xE2\x82\xAC\xE2\x82\xAC");
  EXPECT_EQ(Bytes(three, 3), "\xE2\x82\xAC");
  free(bytes);

  // Long output grows our buffer several times over.
  Bytes long_text;
  // Each round adds 7 bytes that become 4 units (1 + 1 + 2), hence 7000 bytes in and 4000 units
  // out.
  for (int i = 0; i < 1000; ++i) long_text += "a\xC3\xA9\xF0\x9F\x98\x80";
  count = 0;
  out = pelora_u8_to_wstring(long_text.data(), long_text.size(), nullptr, &count);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(count, 4000u);
  EXPECT_EQ(Units(out + 3996, out + 4000), (Units{0x61, 0xE9, 0xD83D, 0xDE00}));
  length = 0;
  // Converting back must reproduce the input byte for byte, which also checks the units between
  // the first and the last four.
  bytes = pelora_wsting_to_u8(out, count, nullptr, &length);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(Bytes(bytes, length), long_text);
  free(bytes);
  free(out);
}

TEST(Utf, EmptyInputAndMissingArguments) {
  // Without a buffer, empty input still gives one the caller may terminate.
  size_t count = 5;
  uint16_t *units = pelora_u8_to_wstring("", 0, nullptr, &count);
  ASSERT_NE(units, nullptr);
  EXPECT_EQ(count, 0u);
  // The write is the point of the test: a block of zero elements would be caught here by the
  // address sanitizer.
  units[0] = 0;
  free(units);
  size_t length = 5;
  // A null input is accepted when its length is 0; with a length of 1, further down, it must be
  // refused.
  char *bytes = pelora_wsting_to_u8(nullptr, 0, nullptr, &length);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(length, 0u);
  bytes[0] = 0;
  free(bytes);

  uint16_t buffer[4];
  // The count pointer is required even when a buffer is passed, since it carries the capacity.
  EXPECT_EQ(pelora_u8_to_wstring("abc", 3, buffer, nullptr), nullptr);
  count = 4;
  EXPECT_EQ(pelora_u8_to_wstring(nullptr, 3, buffer, &count), nullptr);
  char text[4];
  EXPECT_EQ(pelora_wsting_to_u8(buffer, 1, text, nullptr), nullptr);
  length = 4;
  EXPECT_EQ(pelora_wsting_to_u8(nullptr, 1, text, &length), nullptr);
}

// The length is in units, not characters: 0x41 and one surrogate pair make 3. In the first two
// texts the zero is the last element of an exact block, so reading on past it would be caught.
// Null counts as length 0.
TEST(Utf, StrlenStopsAtTheFirstZeroUnit) {
  const Units texts[] = {{0}, {0x41, 0}, {0x41, 0xD83D, 0xDE00, 0, 0x42, 0}};
  const size_t lengths[] = {0, 1, 3};
  for (size_t i = 0; i < 3; ++i) {
    auto copy = exact_copy(texts[i].data(), texts[i].size());
    EXPECT_EQ(pelora_wstring_strlen(copy.get()), lengths[i]);
  }
  EXPECT_EQ(pelora_wstring_strlen(nullptr), 0u);
}

// Lines of hex digits into bytes / units; "-" is empty.
Bytes parse_bytes(const std::string &hex) {
  Bytes out;
  if (hex == "-") return out;
  // Writing the bound as i + 1 < size() avoids the unsigned wrap of size() - 1 on an empty string;
  // an odd last digit is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  return out;
}
// Four digits make one unit, most significant first: "d83dde00" gives 0xD83D, 0xDE00.
Units parse_units(const std::string &hex) {
  Units out;
  if (hex == "-") return out;
  for (size_t i = 0; i + 3 < hex.size(); i += 4)
    out.push_back(static_cast<uint16_t>(strtoul(hex.substr(i, 4).c_str(), nullptr, 16)));
  return out;
}

TEST(Utf, AgreesWithPythonCodecsOnRandomInputs) {
  ASSERT_EQ(access(PELORA_TEST_PYTHON, X_OK), 0)
      << PELORA_TEST_PYTHON << " is needed for this test and is missing";
  const std::string command =
      std::string(PELORA_TEST_PYTHON) + " " + UTF_CASES_SCRIPT + " 20240611 4000";
  FILE *pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr) << command;
  std::string output;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  // The pipe was read to its end first, so the script cannot block on a full pipe while pclose
  // waits for it.
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << " failed";

  std::istringstream lines(output);
  std::string line;
  size_t u8_cases = 0, u16_cases = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string form, input, verdict, expected;
    // If a line has no fourth field, expected stays empty and parses to an empty value, which a
    // "fail" line does not use.
    fields >> form >> input >> verdict >> expected;
    ASSERT_TRUE(verdict == "ok" || verdict == "fail") << line;
    const bool ok = verdict == "ok";
    if (form == "u8") {
      const Units out = parse_units(expected);
      check_u8(parse_bytes(input), ok ? &out : nullptr);
      ++u8_cases;
    } else {
      ASSERT_EQ(form, "u16") << line;
      const Bytes out = parse_bytes(expected);
      check_u16(parse_units(input), ok ? &out : nullptr);
      ++u16_cases;
    }
    // A failed ASSERT inside the check functions returns only from them, so the loop has to ask.
    // Stopping here reports one bad line instead of repeating similar failures for thousands.
    if (HasFailure()) FAIL() << "first disagreement: " << line;
  }
  // Without these counts, a script that printed nothing and exited with 0 would pass. They must
  // agree with the 4000 passed on the command line.
  EXPECT_EQ(u8_cases, 4000u);
  EXPECT_EQ(u16_cases, 4000u);
}

}  // namespace
