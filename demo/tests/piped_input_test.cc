// The console dialogue with piped input: its texts, the lines it sends, the time line, the printed
// response and the exit status.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "demo_run.h"
#include "dialogue.h"
#include "pelora.h"
#include "pelora/pelpi.h"

namespace wordguard_demo::testing {
namespace {

// The three console texts as UTF-8 bytes.
const char kLoading[] = "\xe6\xad\xa3\xe5\x9c\xa8\xe5\x8a\xa0\xe8\xbd\xbd...\n";
const char kLoaded[] = "\xe5\x8a\xa0\xe8\xbd\xbd\xe6\x88\x90\xe5\x8a\x9f\xef\xbc\x81\n";
const char kPrompt[] =
    "\xe8\xaf\xb7\xe8\xbe\x93\xe5\x85\xa5\xe5\xbe\x85\xe6\xa3\x80\xe6\xb5\x8b\xe6\x96\x87\xe6\x9c"
    "\xac(\xe5\x8f\xaf\xe8\xbe\x93\xe5\x85\xa5\xe5\xa4\x9a\xe8\xa1\x8c\xef\xbc\x8c\xe8\xbf\x9e\xe7"
    "\xbb\xad\xe4\xb8\xa4\xe4\xb8\xaa\xe5\x9b\x9e\xe8\xbd\xa6\xe7\xbb\x93\xe6\x9d\x9f\xe8\xbe\x93"
    "\xe5\x85\xa5)\xef\xbc\x9a\n";

// Keywords of the default list (type 1 / 2, 2 / 1, 3 / 1 and 1 / 1).
const char kFree[] = "免费领取";
const char kBrushing[] = "刷单返利";
const char kInvoice[] = "代开发票";
// Three characters where the other keywords have four, so a hit on it ends at index 2 instead of
// 3.
const char kAddWechat[] = "加微信";

// The compact form of the printed response; "<unparsed>" when it is not JSON.
std::string compact(const std::string &printed) {
  // Parsing and printing again drops the indentation of the demo's formatted output. The
  // placeholders DemoRun::response() returns, such as "<no time line>", are not JSON, so they come
  // back inside the "<unparsed: ...>" text and show up in the failure message.
  const pelon::Document doc = pelon::Document::Parse(printed);
  return doc.IsValid() ? doc.Print(false) : "<unparsed: " + printed + ">";
}

// Builds one entry of a target's "data" for a keyword at the very start of its line, hence the
// fixed start of 0. The end is the index of the last character, inclusive: a four-character
// keyword gives 3. The text goes in without JSON escaping, so it must hold no quotes or
// backslashes.
std::string hit_json(const std::string &text, int type, int subtype, int end) {
  return "{\"text\":\"" + text + "\",\"type\":" + std::to_string(type) +
         ",\"subtype\":" + std::to_string(subtype) + ",\"start\":0,\"end\":" +
         std::to_string(end) + ",\"confidence\":1}";
}

// The response with each target's confidence left out (the scorer's figure is checked apart).
std::string without_confidence(const std::string &printed) {
  pelon::Document doc = pelon::Document::Parse(printed);
  // Removes only the target's own member; the hits nested in "data" keep their confidence, which
  // hit_json expects as 1. The target itself stays linked, so the loop can move on to its sibling.
  for (pelon::Node target : doc["targets"]) pelon_delete_item_from_object(target.item, "confidence");
  return doc.Print(false);
}

TEST(PipedInput, NoInputSendsNoTargetsAndExitsZero) {
  const DemoRun run = run_demo_in_build("");
  // With nothing typed the demo still sends a request, with an empty target array, and an empty
  // answer counts as success.
  EXPECT_EQ(compact(run.response()), R"({"id":0,"targets":[]})") << run.out << run.err;
  EXPECT_EQ(run.exit_status, 0);
}

TEST(PipedInput, LinesUpToTheFirstEmptyOneAreSent) {
  const std::string hits = R"({"id":0,"targets":[{"content_id":0,"data":[)" +
                           hit_json(kFree, 1, 2, 3) + R"(]},{"content_id":1,"data":[)" +
                           hit_json(kBrushing, 2, 1, 3) + "]}]}";
  struct Row {
    const char *name;
    std::string input;
    std::string response;
  };
  const Row rows[] = {
      {"stops at the empty line", std::string(kFree) + "\n" + kBrushing + "\n\n" + kInvoice + "\n",
       hits},
      {"last line without a break", std::string(kFree) + "\n" + kBrushing, hits},
      {"CR LF line ends", std::string(kFree) + "\r\n" + kBrushing + "\r\n\r\n" + kInvoice + "\r\n",
       hits},
      {"one CR LF line and a blank one", std::string(kAddWechat) + "\r\n\r\n",
       R"({"id":0,"targets":[{"content_id":0,"data":[)" + hit_json(kAddWechat, 1, 1, 2) + "]}]}"},
  };
  for (const Row &row : rows) {
    const DemoRun run = run_demo_in_build(row.input);
    EXPECT_EQ(without_confidence(run.response()), row.response) << row.name << "\n" << run.out;
    // Searches the whole output, trace line included: a keyword sent from beyond the empty line
    // would reappear there as the text of a hit.
    EXPECT_EQ(run.out.find(kInvoice), std::string::npos) << row.name;
    EXPECT_EQ(run.exit_status, 0) << row.name;
  }
}

TEST(PipedInput, ConsoleTextsAreUtf8AndInOrder) {
  const DemoRun run = run_demo_in_build("");
  // Each text ends a log line of its own.
  const std::vector<std::string> in_order = {std::string("] ") + kLoading, "] revision : ",
                                             "] version : 1.5.14\n", std::string("] ") + kLoaded,
                                             std::string("] ") + kPrompt, "process time is "};
  // Each search starts behind the previous match, so a text that appears only earlier in the
  // output counts as missing. This is what enforces the order.
  size_t at = 0;
  for (const std::string &text : in_order) {
    const size_t found = run.out.find(text, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text << "\n" << run.out;
    at = found + text.size();
  }
  // The revision is wordguard's: 40 hexadecimal digits.
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\\] revision : [0-9a-f]{40}\n"))) << run.out;
}

TEST(PipedInput, TimeLineAndTraceLine) {
  // The input has no line break, so this run also relies on an unterminated last line being sent.
  const DemoRun run = run_demo_in_build(kFree);
  std::smatch m;
  // The time line must start a line of its own; group 2 captures the number.
  const std::regex printed_time("(^|\n)process time is ([^ \n]+) ms\n");
  ASSERT_TRUE(std::regex_search(run.out, m, printed_time)) << run.out;
  // Printed as the stream prints a double by default.
  const std::string number = m[2];
  // Reading the number back and formatting it again must give the same text. A fixed format would
  // fail here: "12.345600" would come back as "12.3456".
  EXPECT_EQ(time_line("process", std::stod(number)), "process time is " + number + " ms");
  // The trace line repeats the printed response.
  const std::string response = run.response();
  // Rules out the placeholders of DemoRun::response() first, so that the next check compares a
  // real response.
  EXPECT_NE(response.find("\"targets\""), std::string::npos) << run.out;
  // The response spans several lines and is returned without its final line break, so it can be
  // matched whole between the trace prefix and the line break that ends the trace. The prefix must
  // be spelled exactly as the demo prints it.
  EXPECT_NE(run.out.find("] outout : " + response + "\n"), std::string::npos) << run.out;
}

TEST(PipedInput, MissingPackageGivesTheFrontEndErrorAndExitsOne) {
  pelora::testing::TempDir empty;
  // The demo names its package by a path relative to the working directory, so starting it in an
  // empty folder is enough to make the package missing.
  const DemoRun run = run_demo(empty.path(), std::string(kFree) + "\n");
  EXPECT_EQ(compact(run.response()),
            "{\"error\":{\"code\":" + std::to_string(PELPI_E_UNSUPPORTED_INVOKE) +
                ",\"message\":\"Invalid Request\"},\"id\":0}")
      << run.out;
  // The demo prints these texts without looking at whether the annotator opened, so they appear in
  // a failed run too and do not prove that loading worked.
  EXPECT_NE(run.out.find(std::string("] ") + kLoaded), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(std::string("] ") + kPrompt), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("Can not open model [./model/wordguard/PM_wordguard_yew_1.0.5.tar]!"),
            std::string::npos)
      << run.err;
  // The printed error is well-formed JSON, yet the exit status is 1: the demo returns 0 only when
  // the annotator also has a handle and a status of 0.
  EXPECT_EQ(run.exit_status, 1);
}

}  // namespace
}  // namespace wordguard_demo::testing
